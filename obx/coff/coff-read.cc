// Reading COFF objects: recognition, sections from the section headers, the
// raw and the normalised symbol table, the string table and relocations.
//
// Everything a header says is checked before it is followed: the symbol
// table and the string table must lie inside the file, a name's offset
// inside the string table (which gets a NUL after its end, so a last name
// without one ends there), auxiliary entries inside the symbol table, and
// the entries that tag and end indices name as well. A refusal is error 16;
// during recognition the descriptor is left as it was found.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "obx/coff/coff.h"
#include "obx/core/format.h"
#include "obx/obx.h"

namespace {

using host_buffer = obx_host_ptr<uint8_t[]>;

// The bytes a descriptor can be read from: its member's inside an archive,
// else the file's; 0 when that is not known.
ufile_ptr readable_size(obx* aobx) {
  // A member is measured by its parsed size and not by the whole archive, so a bounds check cannot
  // let a table run on into the next member.
  if (aobx->member_data != nullptr) return obx_arelt(aobx)->parsed_size;
  return obx_get_size(aobx);
}

// A short read that the host did not explain leaves error 17.
bool read_at(obx* aobx, file_ptr pos, void* buf, uint64_t size) {
  if (obx_seek(aobx, pos, SEEK_SET) != 0) return false;
  // A negative count means the read itself failed, and its error is left in force. A count from 0
  // to size - 1 means the bytes ran out.
  const file_ptr got = obx_bread(buf, static_cast<file_ptr>(size), aobx);
  if (got == static_cast<file_ptr>(size)) return true;
  if (got >= 0) obx_set_error(obx_error_file_truncated);
  return false;
}

bool is_tag_class(uint8_t sclass) {
  return sclass == C_STRTAG || sclass == C_UNTAG || sclass == C_ENTAG;
}

// Frees the host memory that a failed recognition attempt read.
void drop_host_tables(coff_file_data* cf) {
  // cf is null when the back end's file-data hook failed. Unlike _obx_coff_free_symbols, this
  // ignores keep_syms and keep_strings, because nothing from a failed attempt stays in use.
  if (cf == nullptr) return;
  std::free(cf->raw_syments);
  cf->raw_syments = nullptr;
  std::free(cf->strings);
  cf->strings = nullptr;
  cf->strings_size = 0;
}

// The string-table name at offset; none (error 16) when the offset lies at
// or past the table's end. Offsets below 4 point at the table's own size,
// which holds no name.
const char* string_table_name(obx* aobx, coff_file_data* cf, uint64_t offset) {
  // The table is read on first use, so this call can move the file position. It also has to come
  // before the comparison with strings_size, which is 0 until the table is loaded.
  if (_obx_coff_read_string_table(aobx) == nullptr) return nullptr;
  if (offset >= cf->strings_size) {
    obx_set_error(obx_error_bad_value);
    return nullptr;
  }
  if (offset < coff_string_size_size) return "";
  return cf->strings + offset;
}

// "/" and up to seven decimal digits: a string-table offset.
bool long_section_name_offset(const char (&s_name)[coff_symbol_name_length], uint64_t* offset) {
  if (s_name[0] != '/') return false;
  uint64_t value = 0;
  size_t i = 1;
  // The field has no NUL when all its bytes are used, so the length bounds the loop too. "/123"
  // gives 123 and "/1234567" gives 1234567, while "/" and "/12a" are refused and stay literal
  // names. Seven digits cannot overflow the value.
  for (; i < coff_symbol_name_length && s_name[i] != '\0'; ++i) {
    if (s_name[i] < '0' || s_name[i] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(s_name[i] - '0');
  }
  if (i == 1) return false;
  *offset = value;
  return true;
}

}  // namespace

// Tells whether size bytes from pos lie inside the readable bytes; callers use it before they
// allocate a buffer of a size taken from the file. It sets no error, so each caller picks its own.
bool coff_fits_in_file(obx* aobx, file_ptr pos, uint64_t size) {
  if (pos < 0) return false;
  const ufile_ptr filesize = readable_size(aobx);
  // With an unknown size only the arithmetic is checked: pos + size must still be a valid file
  // position. The read that follows then finds the real end.
  if (filesize == 0) return static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(pos) >= size;
  const auto at = static_cast<uint64_t>(pos);
  // Subtracting after the first test avoids the overflow that at + size could have. In a file of
  // 100 bytes, position 90 with size 10 passes and size 11 fails.
  return at <= filesize && size <= filesize - at;
}

// Returns the per-file data, or null without setting an error when the descriptor is not a COFF
// object. The format test matters during recognition as well: make_a_section_from_file gets its
// data here, so the format must already be set to object by then.
coff_file_data* coff_file_data_of(const obx* aobx) {
  if (aobx == nullptr || aobx->target == nullptr ||
      aobx->target->flavour != obx_target_coff_flavour || aobx->format != OBX_FORMAT_OBJECT)
    return nullptr;
  return static_cast<coff_file_data*>(aobx->private_data);
}

// Null can mean that the owner is not COFF, that there is no data yet and make is false, or that
// the allocation failed. New data is zeroed and belongs to the owner's arena.
coff_section_data* coff_section_data_of(obx_section* section, bool make) {
  obx* owner = section->owner;
  if (owner == nullptr || owner->target == nullptr ||
      owner->target->flavour != obx_target_coff_flavour)
    return nullptr;
  if (section->format_data == nullptr && make)
    section->format_data = obx_zalloc(owner, sizeof(coff_section_data));
  return static_cast<coff_section_data*>(section->format_data);
}

// The cast relies on a COFF descriptor's symbols being the symbol part of a coff_symbol_record, as
// those handed out by coff_canonicalize_symtab are. A plain obx_symbol with a COFF owner would
// break it.
coff_symbol_record* coff_symbol_of(obx_symbol* symbol) {
  if (symbol == nullptr || coff_file_data_of(symbol->owner) == nullptr) return nullptr;
  return reinterpret_cast<coff_symbol_record*>(symbol);
}

// Looks only at the first derived-type field, using the file's own mask and shift when there is
// file data and the usual COFF ones otherwise. With mask 0x30 and shift 4, type 0x20 is a function
// and type 0 is not.
bool coff_is_function_type(const obx* aobx, uint16_t type) {
  const coff_file_data* cf = coff_file_data_of(aobx);
  const uint32_t mask = cf != nullptr ? cf->type_mask : N_TMASK;
  const uint32_t shift = cf != nullptr ? cf->type_shift : N_BTSHFT;
  if (mask == 0 || shift >= 16) return false;
  return (type & mask) == (uint32_t{DT_FCN} << shift);
}

// Allocates zeroed per-file data in the arena. A back end may pass a larger size for a structure
// that begins with coff_file_data; a smaller size is raised to the base structure. The caller
// stores the result in private_data.
coff_file_data* coff_new_file_data(obx* aobx, const coff_internal_filehdr* filehdr, size_t size) {
  auto* cf = static_cast<coff_file_data*>(
      obx_zalloc(aobx, size > sizeof(coff_file_data) ? size : sizeof(coff_file_data)));
  if (cf == nullptr) return nullptr;
  cf->type_mask = N_TMASK;
  cf->type_shift = N_BTSHFT;
  if (filehdr != nullptr) {
    cf->sym_filepos = filehdr->f_symptr;
    cf->raw_syment_count = filehdr->f_nsyms;
  }
  return cf;
}

// Without a file header the symbol position and count stay 0, so a later request for the string
// table ends in the no-symbols error and not in a read at offset 0.
bool coff_set_object_format(obx* aobx) {
  coff_file_data* cf = coff_new_file_data(aobx, nullptr, sizeof(coff_file_data));
  if (cf == nullptr) return false;
  aobx->private_data = cf;
  return true;
}

// Reads the file header and the optional header from the current position, lets the back end judge
// them, and hands over to coff_real_object_p. Up to that point it changes no descriptor field
// itself, so the early returns have nothing to undo.
const obx_target* coff_object_p(obx* aobx) {
  const coff_backend_record* bed = coff_backend_of(aobx);
  if (bed == nullptr || bed->filehdr_size == 0) {
    obx_set_error(obx_error_wrong_format);
    return nullptr;
  }

  host_buffer filehdr(static_cast<uint8_t*>(obx_malloc(bed->filehdr_size)));
  if (filehdr == nullptr) return nullptr;
  const file_ptr got = obx_bread(filehdr.get(), bed->filehdr_size, aobx);
  if (got != static_cast<file_ptr>(bed->filehdr_size)) {
    // A file too short for the header is simply not this format. Only a system-call failure keeps
    // its own error, so that an I/O problem is not reported as a wrong format.
    if (got >= 0 || obx_get_error() != obx_error_system_call) obx_set_error(obx_error_wrong_format);
    return nullptr;
  }
  coff_internal_filehdr internal_f{};
  bed->swap_filehdr_in(aobx, filehdr.get(), &internal_f);
  if (!bed->bad_format_hook(aobx, &internal_f)) {
    obx_set_error(obx_error_wrong_format);
    return nullptr;
  }

  // An optional header larger than the back end knows is skipped unread.
  coff_internal_aouthdr internal_a{};
  bool have_aouthdr = false;
  if (internal_f.f_opthdr != 0 && internal_f.f_opthdr <= bed->aouthdr_size) {
    // The buffer has the back end's full size and is zeroed, since the header in the file may be
    // shorter. With an aouthdr_size of 96 and an f_opthdr of 28, the swap routine sees zeros in
    // the last 68 bytes.
    host_buffer opthdr(static_cast<uint8_t*>(obx_zmalloc(bed->aouthdr_size)));
    if (opthdr == nullptr) return nullptr;
    const file_ptr n = obx_bread(opthdr.get(), internal_f.f_opthdr, aobx);
    if (n != internal_f.f_opthdr) {
      if (n >= 0 || obx_get_error() != obx_error_system_call) obx_set_error(obx_error_wrong_format);
      return nullptr;
    }
    bed->swap_aouthdr_in(aobx, opthdr.get(), &internal_a);
    have_aouthdr = true;
  }
  return coff_real_object_p(aobx, internal_f.f_nscns, &internal_f,
                            have_aouthdr ? &internal_a : nullptr);
}

// Fills the descriptor from the swapped headers and makes its sections. The descriptor's state is
// saved first; each later failure goes through the single exit below, which puts it back.
const obx_target* coff_real_object_p(obx* aobx, uint32_t nscns,
                                     const coff_internal_filehdr* filehdr,
                                     const coff_internal_aouthdr* aouthdr) {
  const coff_backend_record* bed = coff_backend_of(aobx);
  const obx_vma old_start = aobx->start_address;
  const uint32_t old_symbol_count = aobx->symbol_count;
  obx_preserve preserve{};
  if (!obx_preserve_save(aobx, &preserve)) return nullptr;

  // The COFF bits for relocations, line numbers and local symbols say that the information was
  // stripped, so a clear bit sets the descriptor's flag. F_EXEC alone is a positive statement.
  if ((filehdr->f_flags & F_RELFLG) == 0) aobx->flags |= OBX_HAS_RELOCS;
  if ((filehdr->f_flags & F_EXEC) != 0) aobx->flags |= OBX_EXECUTABLE | OBX_DEMAND_PAGED;
  if ((filehdr->f_flags & F_LNNO) == 0) aobx->flags |= OBX_HAS_LINENO;
  if ((filehdr->f_flags & F_LSYMS) == 0) aobx->flags |= OBX_HAS_LOCALS;
  aobx->symbol_count = static_cast<uint32_t>(filehdr->f_nsyms);
  if (aobx->symbol_count != 0) aobx->flags |= OBX_HAS_SYMBOLS;
  aobx->start_address = aouthdr != nullptr ? aouthdr->entry : 0;

  coff_file_data* cf = nullptr;
  void* tdata = bed->make_file_data_hook(aobx, filehdr, aouthdr);
  bool ok = tdata != nullptr;
  if (ok) {
    // The per-file data is the attempt's first block of the arena.
    preserve.marker = tdata;
    // This must be in place before the section loop, because make_a_section_from_file and the
    // string-table reader find their data through the descriptor.
    aobx->private_data = tdata;
    cf = static_cast<coff_file_data*>(tdata);
  }

  if (ok && nscns != 0) {
    uint64_t size;
    // Section headers follow the optional header, whose size in the file counts here even when
    // coff_object_p skipped its contents.
    const file_ptr pos = static_cast<file_ptr>(bed->filehdr_size) + filehdr->f_opthdr;
    ok = !obx_mul_overflows(nscns, bed->scnhdr_size, &size);
    if (ok && !coff_fits_in_file(aobx, pos, size)) {
      obx_set_error(obx_error_wrong_format);
      ok = false;
    }
    // All the headers are read in one go before any section is made. A long section name can load
    // the string table during the loop, which moves the file position.
    host_buffer headers(ok ? static_cast<uint8_t*>(obx_malloc(size)) : nullptr);
    ok = ok && headers != nullptr && read_at(aobx, pos, headers.get(), size);
    if (!ok && obx_get_error() == obx_error_file_truncated) obx_set_error(obx_error_wrong_format);
    if (ok) {
      // Section numbers in COFF start at 1, so the table has one slot more than there are sections
      // and slot 0 stays null.
      cf->sections_by_index =
          static_cast<obx_section**>(obx_zalloc2(aobx, uint64_t{nscns} + 1, sizeof(obx_section*)));
      ok = cf->sections_by_index != nullptr;
      if (ok) cf->section_index_count = nscns + 1;
    }
    for (uint32_t i = 0; ok && i < nscns; ++i) {
      coff_internal_scnhdr hdr{};
      bed->swap_scnhdr_in(aobx, headers.get() + uint64_t{i} * bed->scnhdr_size, &hdr);
      ok = make_a_section_from_file(aobx, &hdr, i + 1);
    }
  }

  if (!ok) {
    // The host tables hang off cf, so they are freed before the restore takes the per-file data
    // away. They may exist already, because a long section name loads the string table.
    drop_host_tables(cf);
    aobx->start_address = old_start;
    aobx->symbol_count = old_symbol_count;
    obx_preserve_restore(aobx, &preserve);
    return nullptr;
  }
  obx_preserve_finish(aobx, &preserve);
  return aobx->target;
}

// Makes one section from a swapped header; target_index is its number counted from 1. The name is
// copied into the arena because hdr is the caller's temporary and the string table can be freed
// later.
bool make_a_section_from_file(obx* aobx, const coff_internal_scnhdr* hdr, uint32_t target_index) {
  const coff_backend_record* bed = coff_backend_of(aobx);
  coff_file_data* cf = coff_file_data_of(aobx);
  if (cf == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }

  char* name = nullptr;
  uint64_t offset;
  // A back end without long names keeps "/4" as the literal name. For the others, a number that
  // points outside the string table fails the section, and with it the recognition.
  if (bed->long_section_names && long_section_name_offset(hdr->s_name, &offset)) {
    const char* text = string_table_name(aobx, cf, offset);
    if (text == nullptr) return false;
    // The offset is below strings_size here, so the limit is at least 1 and the copy stops at the
    // table's end at the latest.
    name = copy_name(aobx, text, cf->strings_size - offset);
  } else {
    name = copy_name(aobx, hdr->s_name, coff_symbol_name_length);
  }
  if (name == nullptr) return false;

  obx_section* sec = obx_make_section_anyway(aobx, name);
  if (sec == nullptr) return false;
  sec->vma = hdr->s_vaddr;
  sec->lma = hdr->s_paddr;
  sec->size = hdr->s_size;
  sec->file_pos = hdr->s_scnptr;
  sec->reloc_file_pos = hdr->s_relptr;
  sec->line_file_pos = hdr->s_lnnoptr;
  sec->reloc_count = hdr->s_nreloc;
  sec->line_number_count = hdr->s_nlnno;
  sec->line_numbers = nullptr;
  sec->alignment_power = 0;
  sec->target_index = static_cast<int32_t>(target_index);
  if (target_index < cf->section_index_count) cf->sections_by_index[target_index] = sec;
  bed->section_alignment_hook(aobx, sec, hdr);

  uint32_t flags = 0;
  const bool result = bed->section_flags_hook(aobx, hdr, name, sec, &flags);
  // This assignment replaces whatever flags the section had, so the bits drawn from the header's
  // own fields are added after it.
  sec->flags = flags;
  if (hdr->s_nreloc != 0) sec->flags |= SEC_RELOC;
  if (hdr->s_scnptr != 0) sec->flags |= SEC_HAS_CONTENTS;
  // Shared-library sections of the COFF variants that have them.
  if ((sec->flags & SEC_FLAVOUR_SPECIAL) != 0) sec->line_number_count = 0;
  // When the flags hook fails, the section is already linked in and filled. The caller has to undo
  // that, as coff_real_object_p does by restoring the descriptor.
  return result;
}

// Maps a symbol's section number to a section and never returns null for a COFF object: absolute
// and debug numbers both give the absolute section, and a number that matches nothing gives the
// undefined one.
obx_section* coff_section_from_obx_index(obx* aobx, int index) {
  if (index == N_UNDEF) return obx_und_section_ptr;
  if (index == N_ABS || index == N_DEBUG) return obx_abs_section_ptr;
  if (index > 0) {
    const coff_file_data* cf = coff_file_data_of(aobx);
    if (cf != nullptr && static_cast<uint32_t>(index) < cf->section_index_count &&
        cf->sections_by_index[index] != nullptr)
      return cf->sections_by_index[index];
    // The list is searched for sections the table does not hold, such as those of a descriptor set
    // up by coff_set_object_format, whose table is empty.
    for (obx_section* s = aobx->sections; s != nullptr; s = s->next)
      if (s->target_index == index) return s;
  }
  return obx_und_section_ptr;
}

// Returns the bytes a caller must provide for coff_canonicalize_symtab, with room for the closing
// null: 3 symbols need 4 pointers, or 32 bytes with 8-byte pointers. The symbol count is used only
// after the hook has read the table.
int64_t coff_get_symtab_upper_bound(obx* aobx) {
  if (coff_file_data_of(aobx) == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return -1;
  }
  if (!coff_backend_of(aobx)->read_symbol_table_hook(aobx)) return -1;
  return static_cast<int64_t>((uint64_t{aobx->symbol_count} + 1) * sizeof(obx_symbol*));
}

// Fills location with pointers into the descriptor's own symbol array and ends it with null, so
// the array must have room for one more than the returned count. The symbols stay the descriptor's
// and must not be freed by the caller.
int64_t coff_canonicalize_symtab(obx* aobx, obx_symbol** location) {
  coff_file_data* cf = coff_file_data_of(aobx);
  if (cf == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return -1;
  }
  if (!coff_backend_of(aobx)->read_symbol_table_hook(aobx)) return -1;
  for (uint32_t i = 0; i < aobx->symbol_count; ++i) location[i] = &cf->symbols[i].symbol;
  location[aobx->symbol_count] = nullptr;
  return aobx->symbol_count;
}

// Loads the raw symbol table into host memory, once. For an object with no symbols it succeeds and
// leaves raw_syments null, so success alone does not mean there is a buffer.
bool _obx_coff_get_external_symbols(obx* aobx) {
  coff_file_data* cf = coff_file_data_of(aobx);
  if (cf == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  if (cf->raw_syments != nullptr || cf->raw_syment_count == 0) return true;
  uint64_t size;
  if (obx_mul_overflows(cf->raw_syment_count, coff_backend_of(aobx)->syment_size, &size) ||
      !coff_fits_in_file(aobx, cf->sym_filepos, size)) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  host_buffer raw(static_cast<uint8_t*>(obx_malloc(size)));
  if (raw == nullptr || !read_at(aobx, cf->sym_filepos, raw.get(), size)) return false;
  // Ownership passes to the per-file data only after a complete read; an earlier return frees the
  // buffer and the next call tries again.
  cf->raw_syments = raw.release();
  return true;
}

// Loads the string table and caches it. The pointer is valid until _obx_coff_free_symbols frees
// the table, which keep_strings prevents.
const char* _obx_coff_read_string_table(obx* aobx) {
  coff_file_data* cf = coff_file_data_of(aobx);
  if (cf == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  if (cf->strings != nullptr) return cf->strings;
  if (cf->sym_filepos == 0) {
    obx_set_error(obx_error_no_symbols);
    return nullptr;
  }

  uint64_t table_size;
  if (obx_mul_overflows(cf->raw_syment_count, coff_backend_of(aobx)->syment_size, &table_size) ||
      !coff_fits_in_file(aobx, cf->sym_filepos, table_size)) {
    obx_set_error(obx_error_bad_value);
    return nullptr;
  }
  // The string table has no position of its own in the header: it starts right after the last
  // symbol entry. Ten entries of 18 bytes at 1000 put it at 1180.
  const file_ptr pos = cf->sym_filepos + static_cast<file_ptr>(table_size);

  uint8_t size_field[coff_string_size_size] = {};
  uint64_t strsize = coff_string_size_size;
  if (obx_seek(aobx, pos, SEEK_SET) != 0) return nullptr;
  const file_ptr got = obx_bread(size_field, sizeof size_field, aobx);
  if (got < 0) return nullptr;
  // A table that is missing at the end of the file is an empty one.
  if (got == static_cast<file_ptr>(sizeof size_field))
    strsize = aobx->target->header_get32(size_field);
  else
    std::memset(size_field, 0, sizeof size_field);

  // The stored size counts its own four bytes, so 4 is an empty table and anything smaller is
  // malformed.
  if (strsize < coff_string_size_size) {
    _obx_error_handler(_obx_msg("%B: bad string table size %lu"), aobx,
                       static_cast<unsigned long>(strsize));
    obx_set_error(obx_error_bad_value);
    return nullptr;
  }
  if (!coff_fits_in_file(aobx, pos, strsize)) {
    obx_set_error(obx_error_bad_value);
    return nullptr;
  }

  host_buffer strings(static_cast<uint8_t*>(obx_malloc(strsize + 1)));
  if (strings == nullptr) return nullptr;
  // The size field is kept at the front of the buffer because name offsets count from there, which
  // lets string_table_name add them directly.
  std::memcpy(strings.get(), size_field, sizeof size_field);
  if (strsize > coff_string_size_size &&
      !read_at(aobx, pos + static_cast<file_ptr>(coff_string_size_size),
               strings.get() + coff_string_size_size, strsize - coff_string_size_size))
    return nullptr;
  strings[strsize] = 0;
  cf->strings = reinterpret_cast<char*>(strings.release());
  cf->strings_size = strsize;
  return cf->strings;
}

// Frees the raw symbols and the strings unless their keep flag is set. Pointers are cleared with
// the memory, so a second call does nothing and the readers load the tables again when asked.
bool _obx_coff_free_symbols(obx* aobx) {
  coff_file_data* cf = coff_file_data_of(aobx);
  if (cf == nullptr) return true;
  if (cf->raw_syments != nullptr && !cf->keep_syms) {
    std::free(cf->raw_syments);
    cf->raw_syments = nullptr;
  }
  if (cf->strings != nullptr && !cf->keep_strings) {
    std::free(cf->strings);
    cf->strings = nullptr;
    cf->strings_size = 0;
  }
  return true;
}

// Copies at most maxlen bytes into the arena and adds a NUL. The source needs no terminator, which
// matters for fixed-width COFF fields: an eight-character name fills its field completely.
char* copy_name(obx* aobx, const char* name, size_t maxlen) {
  const size_t len = strnlen(name, maxlen);
  auto* newname = static_cast<char*>(obx_alloc(aobx, uint64_t{len} + 1));
  if (newname == nullptr) return nullptr;
  std::memcpy(newname, name, len);
  newname[len] = '\0';
  return newname;
}

// Returns the contents of ".debug" in the arena with a NUL added, so that a last name without one
// still ends. sect_return is written only on success.
uint8_t* build_debug_section(obx* aobx, obx_section** sect_return) {
  obx_section* sect = obx_get_section_by_name(aobx, ".debug");
  if (sect == nullptr) {
    obx_set_error(obx_error_no_debug_section);
    return nullptr;
  }
  const obx_size_type size = sect->size;
  if ((sect->flags & SEC_HAS_CONTENTS) != 0 && !coff_fits_in_file(aobx, sect->file_pos, size)) {
    obx_set_error(obx_error_bad_value);
    return nullptr;
  }
  auto* contents = static_cast<uint8_t*>(obx_alloc(aobx, size + 1));
  if (contents == nullptr) return nullptr;
  if (size != 0 && !obx_get_section_contents(aobx, sect, contents, 0, size)) return nullptr;
  contents[size] = 0;
  if (sect_return != nullptr) *sect_return = sect;
  return contents;
}

// Finds the name of a symbol entry. buf needs coff_symbol_name_length + 1 bytes and is used only
// for short names; a long name's pointer leads elsewhere, so callers must use the returned pointer
// and not buf.
const char* _obx_coff_internal_syment_name(obx* aobx, const coff_internal_syment* sym, char* buf) {
  if (!sym->n_long) {
    std::memcpy(buf, sym->n_name, coff_symbol_name_length);
    buf[coff_symbol_name_length] = '\0';
    return buf;
  }
  if (sym->n_ptr != nullptr) return sym->n_ptr;
  if (sym->n_offset < coff_string_size_size)
    obx_assert("/amiga/Morlane/tarvik/repo/obx/coff", __LINE__);
  coff_file_data* cf = coff_file_data_of(aobx);
  if (cf == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  return string_table_name(aobx, cf, sym->n_offset);
}

// Turns the entry indices in an auxiliary entry into pointers into table, after giving the back
// end the first chance to handle the entry. The caller must have swapped in the owning symbol,
// whose class and type decide what the fields mean.
bool coff_pointerize_aux(obx* aobx, coff_native_entry* table, coff_native_entry* symbol,
                         unsigned indaux, coff_native_entry* aux) {
  if (coff_backend_of(aobx)->pointerize_aux_hook(aobx, table, symbol, indaux, aux)) return true;

  const uint8_t sclass = symbol->u.syment.n_sclass;
  const uint16_t type = symbol->u.syment.n_type;
  // File entries hold a name, section definitions no index.
  if (sclass == C_FILE || (sclass == C_STAT && type == T_NULL)) return true;

  const uint64_t count = coff_file_data_of(aobx)->raw_syment_count;
  auto& x = aux->u.auxent.x_sym;
  // Only functions, tags, blocks and function markers have an end index; for other classes those
  // bytes may hold something else. Index 0 means none. With 7 raw entries, index 2 becomes table +
  // 2 and index 7 is refused.
  if ((coff_is_function_type(aobx, type) || is_tag_class(sclass) || sclass == C_BLOCK ||
       sclass == C_FCN) &&
      x.endndx.index > 0) {
    if (x.endndx.index >= count) {
      obx_set_error(obx_error_bad_value);
      return false;
    }
    x.endndx.entry = table + x.endndx.index;
    // The mark tells later readers that the field now holds a pointer. Without it they would take
    // the pointer for an index.
    aux->fix_end = 1;
  }
  if (x.tagndx.index > 0) {
    if (x.tagndx.index >= count) {
      obx_set_error(obx_error_bad_value);
      return false;
    }
    x.tagndx.entry = table + x.tagndx.index;
    aux->fix_tag = 1;
  }
  return true;
}

// Builds the native table in two passes: the first swaps in symbols and auxiliary entries and
// links them, the second gives each symbol its name. The table keeps one slot per raw entry, so
// indices from the file remain usable. It is cached only when complete.
coff_native_entry* coff_get_normalized_symtab(obx* aobx) {
  coff_file_data* cf = coff_file_data_of(aobx);
  if (cf == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  if (cf->raw_native != nullptr) return cf->raw_native;
  if (!_obx_coff_get_external_symbols(aobx)) return nullptr;

  const coff_backend_record* bed = coff_backend_of(aobx);
  const uint64_t count = cf->raw_syment_count;
  const uint64_t symesz = bed->syment_size;
  auto* table = static_cast<coff_native_entry*>(
      obx_zalloc2(aobx, count != 0 ? count : 1, sizeof(coff_native_entry)));
  if (table == nullptr) return nullptr;
  const uint8_t* raw = cf->raw_syments;

  for (uint64_t i = 0; i < count;) {
    coff_native_entry* sym = &table[i];
    bed->swap_sym_in(aobx, raw + i * symesz, &sym->u.syment);
    sym->is_sym = 1;
    const unsigned numaux = sym->u.syment.n_numaux;
    // The entries left after this one are count - 1 - i, which cannot wrap because i is below
    // count. With 5 entries and i at 3, one auxiliary entry fits and two are refused.
    if (numaux > count - 1 - i) {
      obx_set_error(obx_error_bad_value);
      return nullptr;
    }
    for (unsigned j = 0; j < numaux; ++j) {
      coff_native_entry* aux = &table[i + 1 + j];
      bed->swap_aux_in(aobx, raw + (i + 1 + j) * symesz, sym->u.syment.n_type,
                       sym->u.syment.n_sclass, j, numaux, &aux->u.auxent);
      if (!coff_pointerize_aux(aobx, table, sym, j, aux)) return nullptr;
    }
    i += 1 + numaux;
  }

  // Stepping over the auxiliary entries is required, since their slots hold no symbol fields. The
  // first pass has already proved that these steps stay inside the table.
  for (uint64_t i = 0; i < count; i += 1 + table[i].u.syment.n_numaux) {
    coff_internal_syment& s = table[i].u.syment;
    const char* name = nullptr;
    if (s.n_sclass == C_FILE && s.n_numaux > 0) {
      const auto& file = table[i + 1].u.auxent.x_file;
      if (file.x_long) {
        name = string_table_name(aobx, cf, file.x_offset);
      } else if (s.n_numaux > 1) {
        // A name too long for one entry goes on in the entries after it.
        name = copy_name(aobx, reinterpret_cast<const char*>(raw + (i + 1) * symesz),
                         s.n_numaux * symesz);
      } else {
        name = copy_name(aobx, file.x_fname, bed->filename_length);
      }
    } else if (!s.n_long) {
      name = copy_name(aobx, s.n_name, coff_symbol_name_length);
    } else if (bed->name_in_debug_hook(aobx, &s)) {
      // The debug section is loaded once, for the first name that lives there. Later names point
      // into the same arena block, so they need no copies.
      if (cf->debug_names == nullptr) {
        obx_section* debug = nullptr;
        cf->debug_names = build_debug_section(aobx, &debug);
        if (cf->debug_names == nullptr) return nullptr;
        cf->debug_names_size = debug->size;
      }
      if (s.n_offset >= cf->debug_names_size) {
        obx_set_error(obx_error_bad_value);
        return nullptr;
      }
      name = reinterpret_cast<const char*>(cf->debug_names + s.n_offset);
    } else {
      name = string_table_name(aobx, cf, s.n_offset);
    }
    if (name == nullptr) return nullptr;
    s.n_ptr = name;
  }

  cf->raw_native = table;
  // Names point into the string table, which therefore stays.
  cf->keep_strings = true;
  // The raw entries can go only now: the second pass still reads multi-entry file names from them.
  _obx_coff_free_symbols(aobx);
  return table;
}

// Returns the section's relocations in internal form, from the cache when there is one. A cached
// result leaves external_relocs unfilled. With require_internal the caller wants them in its own
// array, so internal_relocs must then have room for reloc_count entries.
coff_internal_reloc* _obx_coff_read_internal_relocs(obx* aobx, obx_section* section, bool cache,
                                                    uint8_t* external_relocs, bool require_internal,
                                                    coff_internal_reloc* internal_relocs) {
  if (coff_file_data_of(aobx) == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  const uint64_t count = section->reloc_count;
  coff_section_data* sdata = coff_section_data_of(section, false);
  if (sdata != nullptr && sdata->relocs != nullptr) {
    if (!require_internal) return sdata->relocs;
    if (count != 0)
      std::memcpy(internal_relocs, sdata->relocs, count * sizeof(coff_internal_reloc));
    return internal_relocs;
  }

  const coff_backend_record* bed = coff_backend_of(aobx);
  const uint64_t size = count * bed->reloc_size;
  if (count != 0 && !coff_fits_in_file(aobx, section->reloc_file_pos, size)) {
    obx_set_error(obx_error_bad_value);
    return nullptr;
  }
  host_buffer own_external;
  if (external_relocs == nullptr && count != 0) {
    own_external.reset(static_cast<uint8_t*>(obx_malloc(size)));
    if (own_external == nullptr) return nullptr;
    external_relocs = own_external.get();
  }
  if (count != 0 && !read_at(aobx, section->reloc_file_pos, external_relocs, size)) return nullptr;

  coff_internal_reloc* result = internal_relocs;
  const uint64_t slots = count != 0 ? count : 1;
  // Who frees the result depends on the arguments: a caller's array stays the caller's, a cached
  // result lives in the arena, and otherwise the caller must free it. At least one slot is
  // requested, so a section without relocations does not look like a failed allocation.
  if (result == nullptr) {
    result = static_cast<coff_internal_reloc*>(
        cache ? obx_alloc2(aobx, slots, sizeof(coff_internal_reloc))
              : obx_malloc2(slots, sizeof(coff_internal_reloc)));
    if (result == nullptr) return nullptr;
  }
  for (uint64_t i = 0; i < count; ++i)
    bed->swap_reloc_in(aobx, external_relocs + i * bed->reloc_size, &result[i]);

  // A caller's array is never cached, because the section data could outlive it.
  if (cache && internal_relocs == nullptr) {
    sdata = coff_section_data_of(section, true);
    if (sdata != nullptr) sdata->relocs = result;
  }
  return result;
}

bool coff_close_and_cleanup(obx* aobx) {
  coff_file_data* cf = coff_file_data_of(aobx);
  if (cf == nullptr) return true;
  // The keep flags are cleared first, or the free routine would leave the string table behind once
  // the symbols had been normalised.
  cf->keep_syms = false;
  cf->keep_strings = false;
  _obx_coff_free_symbols(aobx);
  _obx_dwarf2_cleanup_debug_info(aobx, &cf->dwarf2_find_line_info);
  return true;
}

// The COFF cleanup goes first because it reaches its host memory through the per-file data.
bool coff_free_cached_info(obx* aobx) {
  return coff_close_and_cleanup(aobx) && _obx_free_cached_info(aobx);
}
