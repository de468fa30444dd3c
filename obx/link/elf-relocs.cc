// Relocation reading for the link, the output relocation helpers, the
// per-section dynamic relocation sections, and two small hooks of the
// records and vectors (the GOT entry size and the copy of a symbol's type).
#include "obx/link/elf-relocs.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/section.h"

namespace {

using reloc_reader = void (*)(obx*, const void*, elf_internal_reloc*);
using reloc_writer = void (*)(obx*, const elf_internal_reloc*, void*);

// Whole entries of a relocation section; a trailing part entry is no
// entry.
uint64_t entry_count(const elf_internal_section_header* hdr) {
  // An entry size of zero would make the division below undefined, so such a header counts as
  // having no entries. With 12-byte entries, a size of 30 gives 2.
  if (hdr == nullptr || hdr->sh_entsize == 0) return 0;
  return hdr->sh_size / hdr->sh_entsize;
}

// A missing header counts as zero bytes, so the two sizes can be summed, and the REL size used as
// the offset of the RELA bytes, without testing either pointer.
uint64_t header_size(const elf_internal_section_header* hdr) {
  return hdr != nullptr ? hdr->sh_size : 0;
}

// Null when the object has no back-end record; callers test for that before they use a size or a
// swap routine.
const elf_class_info* class_of(const obx* aobx) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  return bed != nullptr ? bed->class_info : nullptr;
}

}  // namespace

// Reads the raw section into external, then swaps each entry into internal and checks its symbol
// index. The caller must provide sh_size bytes in external and relocs_per_external_reloc records
// per whole entry in internal. A failure part way leaves the earlier records written, so the array
// must not be used after false.
bool elf_link_read_relocs_from_section(obx* input, obx_section* section,
                                       elf_internal_section_header* rel_hdr, void* external,
                                       elf_internal_reloc* internal) {
  const elf_class_info* cls = class_of(input);
  if (cls == nullptr || !is_elf_descriptor(input)) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  if (!_obx_elf_read_at(input, rel_hdr->sh_offset, external, rel_hdr->sh_size)) return false;

  const elf_internal_section_header* symtab_hdr = &elf_file_data_of(input)->symtab_header;
  // Stays 0 when the symbol table header has no entry size, which the loop treats as an object
  // without symbols.
  const uint64_t nsyms =
      symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;

  reloc_reader read;
  // The entry size alone picks the format; the section type is not consulted. A size that matches
  // neither layout is refused, since the loop would step through the bytes wrongly.
  if (rel_hdr->sh_entsize == cls->rel_size) {
    read = cls->swap_reloc_in;
  } else if (rel_hdr->sh_entsize == cls->rela_size) {
    read = cls->swap_reloca_in;
  } else {
    obx_set_error(obx_error_wrong_format);
    return false;
  }

  // The symbol index sits above the type in r_info. For a 32-bit class, 0x0901 is symbol 9 with
  // type 1.
  const unsigned sym_shift = cls->address_bits == 64 ? 32 : 8;
  const uint64_t count = entry_count(rel_hdr);
  const auto* erel = static_cast<const uint8_t*>(external);
  for (uint64_t i = 0; i < count; ++i) {
    read(input, erel, internal);
    const uint64_t r_symndx = internal->r_info >> sym_shift;
    // Indices start at 0, so an index equal to nsyms is already out of range: with 10 symbols the
    // last valid one is 9.
    if (nsyms != 0 && r_symndx >= nsyms) {
      _obx_error_handler(_obx_msg("%B: bad reloc symbol index (0x%lx >= 0x%lx)"
                                  " for offset 0x%lx in section `%A'"),
                         input, section, static_cast<unsigned long>(r_symndx),
                         static_cast<unsigned long>(nsyms),
                         static_cast<unsigned long>(internal->r_offset));
      obx_set_error(obx_error_bad_value);
      return false;
    }
    // Index 0 means no symbol, so it is the one value that makes sense without a symbol table.
    if (nsyms == 0 && r_symndx != 0) {
      _obx_error_handler(_obx_msg("%B: non-zero symbol index (0x%lx) for offset 0x%lx in section"
                                  " `%A' when the object file has no symbol table"),
                         input, section, static_cast<unsigned long>(r_symndx),
                         static_cast<unsigned long>(internal->r_offset));
      obx_set_error(obx_error_bad_value);
      return false;
    }
    // The cursors move by different units: internal by records, of which one file entry may fill
    // several, and erel by the bytes of one file entry.
    internal += cls->relocs_per_external_reloc;
    erel += rel_hdr->sh_entsize;
  }
  return true;
}

// Returns the section's relocations as one array, REL entries first and RELA entries after them.
// Null buffers are allocated here. With keep the result is cached in the section's data and
// belongs to input; without it, an array allocated here passes to the caller, who frees it.
elf_internal_reloc* _obx_elf_link_read_relocs(obx* input, obx_section* section, void* external,
                                              elf_internal_reloc* internal, bool keep) {
  elf_section_info* esdo = elf_section_info_of(section);
  const elf_class_info* cls = class_of(input);
  if (esdo == nullptr || cls == nullptr || !is_elf_descriptor(input)) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  // A cached array is returned even if the caller passed its own buffer, which then stays
  // unfilled. The caller must not free a result that equals esdo->relocs.
  if (esdo->relocs != nullptr) return esdo->relocs;
  // Null here means no relocations and sets no error, so callers should look at reloc_count before
  // they take null for a failure.
  if (section->reloc_count == 0) return nullptr;

  elf_internal_section_header* rel_hdr = esdo->rel.header;
  elf_internal_section_header* rela_hdr = esdo->rela.header;
  const uint64_t per_external = cls->relocs_per_external_reloc;
  // Multiplied in 64 bits. With 3 records per file entry, 4 relocations need 12 records.
  const uint64_t records = uint64_t{section->reloc_count} * per_external;

  // The array holds reloc_count entries: relocation sections with more
  // entries than that would be read past it.
  const uint64_t rel_entries = entry_count(rel_hdr);
  const uint64_t rela_entries = entry_count(rela_hdr);
  if (rel_entries + rela_entries > section->reloc_count) {
    obx_set_error(obx_error_bad_value);
    return nullptr;
  }
  // A size the file cannot hold is refused before anything is allocated
  // for it.
  for (const elf_internal_section_header* hdr : {rel_hdr, rela_hdr}) {
    if (hdr != nullptr && !_obx_elf_fits_in_file(input, hdr->sh_offset, hdr->sh_size)) {
      obx_set_error(obx_error_file_truncated);
      return nullptr;
    }
  }

  elf_internal_reloc* alloc_internal = nullptr;
  if (internal == nullptr) {
    obx_size_type size;
    if (obx_mul_overflows(records, sizeof(elf_internal_reloc), &size)) {
      obx_set_error(obx_error_no_memory);
      return nullptr;
    }
    // The two allocators need different releases: obx_release for memory taken from input,
    // std::free for the heap. The fail lambda below makes the same choice by keep.
    alloc_internal =
        static_cast<elf_internal_reloc*>(keep ? obx_alloc(input, size) : obx_malloc(size));
    if (alloc_internal == nullptr) return nullptr;
    internal = alloc_internal;
  }

  void* alloc_external = nullptr;
  // Frees only what this call allocated, which is why the alloc_ pointers are kept apart from
  // external and internal. Buffers of the caller are left alone.
  auto fail = [&]() -> elf_internal_reloc* {
    std::free(alloc_external);
    if (alloc_internal != nullptr) {
      if (keep)
        obx_release(input, alloc_internal);
      else
        std::free(alloc_internal);
    }
    return nullptr;
  };

  if (external == nullptr) {
    // One buffer takes both sections, REL bytes first. A total of zero is raised to 1 so that a
    // null result can only mean a failed allocation.
    const uint64_t size = header_size(rel_hdr) + header_size(rela_hdr);
    alloc_external = obx_malloc(size != 0 ? size : 1);
    if (alloc_external == nullptr) return fail();
    external = alloc_external;
  }

  // Entries no relocation section supplies (a count the headers do not
  // back) read as none rather than as stale memory.
  const uint64_t filled = (rel_entries + rela_entries) * per_external;
  // The check against reloc_count keeps filled at or below records, so the subtraction cannot
  // wrap. With reloc_count 5, 3 entries in the file and one record each, records 3 and 4 are
  // zeroed.
  if (filled < records)
    std::memset(static_cast<void*>(internal + filled), 0,
                (records - filled) * sizeof(elf_internal_reloc));

  if (rel_hdr != nullptr &&
      !elf_link_read_relocs_from_section(input, section, rel_hdr, external, internal))
    return fail();
  // RELA continues where REL ended in both buffers. After two 8-byte REL entries with one record
  // each, it starts at byte 16 of external and at record 2 of internal.
  if (rela_hdr != nullptr &&
      !elf_link_read_relocs_from_section(input, section, rela_hdr,
                                         static_cast<uint8_t*>(external) + header_size(rel_hdr),
                                         internal + rel_entries * per_external))
    return fail();

  // Cached only after both sections were read and checked, so a failed read never leaves a partial
  // array behind. A buffer supplied by the caller is stored as it is and must then outlive the
  // cache.
  if (keep) esdo->relocs = internal;
  std::free(alloc_external);
  return internal;
}

// Reserves zeroed contents and symbol slots for data->count entries. Here count is the number to
// make room for, whereas _obx_elf_link_output_relocs takes it as the number already written, so it
// must be set back to zero between the two.
bool _obx_elf_link_size_reloc_section(obx* output, elf_reloc_header_record* data) {
  elf_internal_section_header* hdr = data->header;
  if (hdr == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  hdr->sh_size = hdr->sh_entsize * data->count;
  hdr->contents = static_cast<uint8_t*>(obx_zalloc(output, hdr->sh_size));
  // A null result is accepted for a part of size zero, which needs no contents.
  if (hdr->contents == nullptr && hdr->sh_size != 0) return false;

  if (data->link_symbols == nullptr && data->count != 0) {
    // The slots start as null, which elf_link_adjust_relocs reads as an entry whose symbol index
    // stays as it is. An array already present is kept.
    data->link_symbols = static_cast<elf_link_hash_symbol**>(
        obx_zmalloc2(data->count, sizeof(elf_link_hash_symbol*)));
    if (data->link_symbols == nullptr) return false;
  }
  return true;
}

// Appends the relocations of one input section to the REL or RELA part of its output section. The
// part's count serves as the fill position, so successive input sections land one after another.
bool _obx_elf_link_output_relocs(obx* output, obx_section* input_section,
                                 elf_internal_section_header* input_rel_hdr,
                                 elf_internal_reloc* internal_relocs, elf_link_hash_symbol**) {
  const elf_class_info* cls = class_of(output);
  obx_section* output_section = input_section->output_section;
  elf_section_info* esdo =
      output_section != nullptr ? elf_section_info_of(output_section) : nullptr;
  if (cls == nullptr || esdo == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }

  const uint64_t entsize = input_rel_hdr->sh_entsize;
  reloc_writer write = nullptr;
  elf_reloc_header_record* part = nullptr;
  // The part is picked by equal entry size, and no entry is converted between the two formats.
  // Zero is excluded because entsize is a divisor further down.
  if (entsize != 0 && esdo->rel.header != nullptr && esdo->rel.header->sh_entsize == entsize) {
    write = cls->swap_reloc_out;
    part = &esdo->rel;
  } else if (entsize != 0 && esdo->rela.header != nullptr &&
             esdo->rela.header->sh_entsize == entsize) {
    write = cls->swap_reloca_out;
    part = &esdo->rela;
  } else {
    _obx_error_handler(_obx_msg("%B: relocation size mismatch in %B section %A"), output,
                       input_section->owner, input_section);
    obx_set_error(obx_error_wrong_format);
    return false;
  }

  // The part was sized for the relocations the link counted; more would
  // be written past its contents.
  const uint64_t count = entry_count(input_rel_hdr);
  const elf_internal_section_header* out_hdr = part->header;
  const uint64_t room = out_hdr->contents != nullptr ? out_hdr->sh_size / entsize : 0;
  // Tested in two steps so that the subtraction cannot wrap. With room for 10 entries and 8
  // written, 2 more pass and 3 are refused before anything is written.
  if (part->count > room || count > room - part->count) {
    OBX_FAIL();
    obx_set_error(obx_error_bad_value);
    return false;
  }

  uint8_t* erel = out_hdr->contents + part->count * entsize;
  const elf_internal_reloc* irela = internal_relocs;
  for (uint64_t i = 0; i < count; ++i) {
    write(output, irela, erel);
    irela += cls->relocs_per_external_reloc;
    erel += entsize;
  }
  // Advanced once the whole batch is written; the next call starts at this entry.
  part->count += static_cast<uint32_t>(count);
  return true;
}

namespace {

// Uses the section's reloc_count as the index of the next free slot, so it must be zero before the
// first append. Failure goes through OBX_FAIL and the false result, without setting an error code
// here.
bool append_reloc(obx* output, obx_section* section, const elf_internal_reloc* rel, bool rela) {
  const elf_class_info* cls = class_of(output);
  if (cls == nullptr || section == nullptr) {
    OBX_FAIL();
    return false;
  }
  const uint64_t size = rela ? cls->rela_size : cls->rel_size;
  // With 12-byte entries and 3 already written the slot is byte 36. A section of 40 bytes has only
  // 4 left there, so the check below refuses the entry.
  const uint64_t slot = uint64_t{section->reloc_count} * size;
  // The caller sized the section; an entry past its end is its fault and
  // is neither written nor counted, so the count never claims more
  // entries than the section holds.
  if (section->contents == nullptr || slot > section->size || size > section->size - slot) {
    OBX_FAIL();
    return false;
  }
  (rela ? cls->swap_reloca_out : cls->swap_reloc_out)(output, rel, section->contents + slot);
  ++section->reloc_count;
  return true;
}

}  // namespace

bool elf_append_rela(obx* output, obx_section* section, const elf_internal_reloc* rel) {
  return append_reloc(output, section, rel, true);
}

bool elf_append_rel(obx* output, obx_section* section, const elf_internal_reloc* rel) {
  return append_reloc(output, section, rel, false);
}

// The prefix has no trailing dot because the section name brings its own: ".text" becomes
// ".rela.text" or ".rel.text". The string is allocated from owner, so callers do not free it.
const char* get_dynamic_reloc_section_name(obx* owner, obx_section* section, bool rela) {
  if (section->name == nullptr) return nullptr;
  const char* prefix = rela ? ".rela" : ".rel";
  const size_t plen = std::strlen(prefix);
  const size_t nlen = std::strlen(section->name);
  auto* name = static_cast<char*>(obx_alloc(owner, plen + nlen + 1));
  if (name == nullptr) return nullptr;
  std::memcpy(name, prefix, plen);
  // The extra byte copies the terminating zero.
  std::memcpy(name + plen, section->name, nlen + 1);
  return name;
}

// Only looks up, never creates. A miss is not remembered, so a later call can still find a section
// made in the meantime.
obx_section* _obx_elf_get_dynamic_reloc_section(obx* owner, obx_section* section, bool rela) {
  elf_section_info* esd = elf_section_info_of(section);
  if (esd == nullptr) return nullptr;
  if (esd->dynamic_reloc_section != nullptr) return esd->dynamic_reloc_section;
  const char* name = get_dynamic_reloc_section_name(owner, section, rela);
  if (name == nullptr) return nullptr;
  obx_section* reloc_sec = obx_get_linker_section(owner, name);
  if (reloc_sec != nullptr) esd->dynamic_reloc_section = reloc_sec;
  return reloc_sec;
}

obx_section* _obx_elf_make_dynamic_reloc_section(obx_section* section, obx* dynobj,
                                                 uint32_t alignment_power, obx* owner, bool rela) {
  elf_section_info* esd = elf_section_info_of(section);
  if (esd == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  // The first answer is final: later calls for this section ignore the other arguments.
  if (esd->dynamic_reloc_section != nullptr) return esd->dynamic_reloc_section;
  const char* name = get_dynamic_reloc_section_name(owner, section, rela);
  if (name == nullptr) return nullptr;

  // The lookup is by name, so input sections of the same name share one relocation section in
  // dynobj, and only the first of them creates it.
  obx_section* reloc_sec = obx_get_linker_section(dynobj, name);
  if (reloc_sec == nullptr) {
    uint32_t flags = SEC_HAS_CONTENTS | SEC_READONLY | SEC_IN_MEMORY | SEC_LINKER_CREATED;
    // Relocations for a section that takes no memory at run time need not be loaded either.
    if ((section->flags & SEC_ALLOC) != 0) flags |= SEC_ALLOC | SEC_LOAD;
    reloc_sec = obx_make_section_anyway_with_flags(dynobj, name, flags);
    // Applies to a new section only; one found by name keeps the alignment it has.
    if (reloc_sec != nullptr) reloc_sec->alignment_power = alignment_power;
  }
  // After a failed creation this stores null, the same as unset, so the next call tries again.
  esd->dynamic_reloc_section = reloc_sec;
  return reloc_sec;
}

void _obx_elf_copy_link_hash_symbol_type(obx* output, obx_link_hash_symbol* dst,
                                         obx_link_hash_symbol* src) {
  // The generic ELF vectors link with a generic table, whose entries have
  // no ELF fields.
  if (output == nullptr || output->link_table == nullptr ||
      output->link_table->kind != obx_elf_link_hash_table)
    return;
  // The casts are valid only because the table kind was checked above: entries of an ELF table are
  // elf_link_hash_symbol objects. Just the two type fields are copied; the rest of dst stays.
  auto* d = reinterpret_cast<elf_link_hash_symbol*>(dst);
  const auto* s = reinterpret_cast<const elf_link_hash_symbol*>(src);
  d->elf_type = s->elf_type;
  d->target_internal = s->target_internal;
}

// One address per GOT entry, whatever the symbol: 64 address bits give 8 bytes and 32 give 4.
// Without a back-end record the answer is 4.
obx_vma _obx_elf_default_got_elt_size(obx* output, obx_link_info*, elf_link_hash_symbol*, obx*,
                                      uint64_t) {
  const elf_class_info* cls = class_of(output);
  return cls != nullptr ? cls->address_bits / 8 : 4;
}
