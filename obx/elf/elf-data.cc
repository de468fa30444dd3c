// The ELF per-file data and the small services around it: string tables,
// bulk symbol reading, symbol names, version records, symbol hashes and
// the group test.
//
// Everything here reads sizes, counts and indices that come from the file.
// A count is checked against the bytes the file can supply before memory is
// allocated for it, so a small damaged file cannot ask for gigabytes, and an
// index is checked against the section count before it is used.
#include "obx/elf/elf-data.h"

#include <libintl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

// These four go through the target's header accessors, so the byte order is that of the file's
// headers and not of the host. Values are widened to 64 bits, and callers narrow them to their
// field.
uint64_t get16(const obx* aobx, const void* p) { return aobx->target->header_get16(p); }
uint64_t get32(const obx* aobx, const void* p) { return aobx->target->header_get32(p); }
void put16(const obx* aobx, uint64_t v, void* p) { aobx->target->header_put16(v, p); }
void put32(const obx* aobx, uint64_t v, void* p) { aobx->target->header_put32(v, p); }

// Yields null for a missing table and for an index out of range. The slot itself may hold null as
// well, so callers test the result in every case.
elf_internal_section_header* header_at(const elf_file_data* tdata, uint32_t index) {
  if (tdata == nullptr || tdata->section_headers == nullptr || index >= tdata->section_count)
    return nullptr;
  return tdata->section_headers[index];
}

}  // namespace

ufile_ptr _obx_elf_readable_size(obx* aobx) {
  // An archive member ends where its own data ends, so its parsed size is the limit and not that
  // of the whole archive.
  if (aobx->member_data != nullptr)
    return static_cast<const obx_archive_member_data*>(aobx->member_data)->parsed_size;
  return obx_get_size(aobx);
}

bool _obx_elf_fits_in_file(obx* aobx, file_ptr offset, uint64_t size) {
  if (offset < 0) return false;
  ufile_ptr filesize = _obx_elf_readable_size(aobx);
  // Zero means the size is not known. Nothing can be ruled out then, and the read itself has to
  // find the end.
  if (filesize == 0) return true;
  auto pos = static_cast<uint64_t>(offset);
  // Subtracting instead of adding keeps a huge size from wrapping. In a file of 100 bytes at
  // offset 90, a size of 10 fits and 11 does not, and a size near 2^64 is refused too.
  return pos <= filesize && size <= filesize - pos;
}

bool _obx_elf_read_at(obx* aobx, file_ptr offset, void* buf, uint64_t size) {
  // A short read counts as failure, so on success the buffer holds all size bytes.
  return obx_seek(aobx, offset, SEEK_SET) == 0 &&
         obx_bread(buf, static_cast<file_ptr>(size), aobx) == static_cast<file_ptr>(size);
}

bool obx_elf_allocate_object(obx* aobx, size_t size, uint32_t object_id) {
  // A back end's record begins with the generic one; a smaller one would
  // be written beyond its end.
  if (size < sizeof(elf_file_data)) {
    obx_assert(elf_source_name, __LINE__);
    size = sizeof(elf_file_data);
  }
  auto* tdata = static_cast<elf_file_data*>(obx_zalloc(aobx, size));
  if (tdata == nullptr) return false;
  tdata->object_id = object_id;
  // All bits set, unlike the zeros from obx_zalloc, so that a size not settled yet differs from a
  // real size of zero.
  tdata->program_header_size = ~obx_size_type{0};
  aobx->private_data = tdata;
  return true;
}

bool obx_elf_make_object(obx* aobx) {
  // Without a back end the object id is 0 and the generic record size is still used.
  const elf_backend_record* bed = elf_backend_of(aobx);
  return obx_elf_allocate_object(aobx, sizeof(elf_file_data),
                                 bed != nullptr ? bed->private_data_id : 0);
}

// Goes through the target's own object entry, so a back end that allocates a larger record gets it
// for core files too.
bool obx_elf_mkcorefile(obx* aobx) { return aobx->target->set_format[OBX_FORMAT_OBJECT](aobx); }

char* obx_elf_get_str_section(obx* aobx, uint32_t shindex) {
  elf_internal_section_header* hdr = header_at(elf_file_data_of(aobx), shindex);
  if (hdr == nullptr) return nullptr;
  // The table is read once and then kept in the header, so the strings handed out point into this
  // one buffer.
  if (hdr->contents != nullptr) return reinterpret_cast<char*>(hdr->contents);

  // A table that cannot be read whole is not tried again: it becomes empty.
  auto unreadable = [&] {
    // A system error already set says more than "truncated" and is kept.
    if (obx_get_error() != obx_error_system_call) obx_set_error(obx_error_file_truncated);
    // With size zero later calls skip the reading branch and return null straight away. A failed
    // allocation or seek leaves the size alone, so those can be tried again.
    hdr->sh_size = 0;
    return nullptr;
  };

  uint64_t size = hdr->sh_size;
  uint8_t* contents = nullptr;
  // The second test catches a size of all ones, where the extra byte for the terminator would wrap
  // the allocation to zero.
  if (size != 0 && size + 1 != 0) {
    // One that cannot lie inside the file fails as its read would, before
    // any memory is spent on it.
    if (!_obx_elf_fits_in_file(aobx, hdr->sh_offset, size))
      contents = unreadable();
    else if ((contents = static_cast<uint8_t*>(obx_alloc(aobx, size + 1))) == nullptr ||
             obx_seek(aobx, hdr->sh_offset, SEEK_SET) != 0)
      contents = nullptr;
    else if (obx_bread(contents, static_cast<file_ptr>(size), aobx) != static_cast<file_ptr>(size))
      contents = unreadable();
    else
      contents[size] = '\0';
  }
  hdr->contents = contents;
  return reinterpret_cast<char*>(contents);
}

const char* obx_elf_string_from_elf_section(obx* aobx, uint32_t shindex, uint32_t strindex) {
  // Index 0 is the empty name in an ELF string table, so it is answered without loading or even
  // checking the section.
  if (strindex == 0) return "";
  elf_file_data* tdata = elf_file_data_of(aobx);
  elf_internal_section_header* hdr = header_at(tdata, shindex);
  if (hdr == nullptr) return nullptr;
  if (hdr->contents == nullptr && obx_elf_get_str_section(aobx, shindex) == nullptr) return nullptr;

  // An index equal to the size is refused too: the terminator added after the table is not part of
  // it.
  if (strindex >= hdr->sh_size) {
    // The lookup for the message can fail in turn. If a section's sh_name is out of range, the
    // nested call looks up the name of the name table itself; if that is out of range as well, the
    // third level matches both conditions and uses the fixed name.
    uint32_t shstrndx = tdata->header.e_shstrndx;
    // The name of the section-name table is looked up in itself; naming it
    // directly ends the recursion when that lookup is the failing one.
    const char* name = shindex == shstrndx && strindex == hdr->sh_name
                           ? ".shstrtab"
                           : obx_elf_string_from_elf_section(aobx, shstrndx, hdr->sh_name);
    _obx_error_handler(_obx_msg("%B: invalid string offset %u >= %lu for section `%s'"), aobx,
                       strindex, static_cast<unsigned long>(hdr->sh_size),
                       name != nullptr ? name : "(null)");
    return nullptr;
  }
  // Points into the cached table, so the caller must not free it.
  return reinterpret_cast<const char*>(hdr->contents) + strindex;
}

elf_internal_symbol* obx_elf_get_elf_syms(obx* iobx, elf_internal_section_header* symtab_hdr,
                                          size_t symcount, size_t symoffset,
                                          elf_internal_symbol* intsym_buf, void* extsym_buf,
                                          elf_external_sym_shndx* extshndx_buf) {
  const elf_backend_record* bed = elf_backend_of(iobx);
  // Calling this for a descriptor that is not ELF is a programming error and not bad input, hence
  // the abort.
  if (iobx->target->flavour != obx_target_elf_flavour || bed == nullptr ||
      bed->class_info == nullptr)
    obx_abort();
  // Returns the caller's buffer as it is, possibly null, so for a count of zero a null result is
  // not a failure.
  if (symcount == 0) return intsym_buf;

  elf_file_data* tdata = elf_file_data_of(iobx);
  const elf_class_info* cls = bed->class_info;
  const elf_internal_section_header* shndx_hdr = nullptr;
  // The extended indices belong to the file's own symbol table. The header is compared by address,
  // so another table, such as the dynamic one, is read without them.
  if (symtab_hdr == &tdata->symtab_header && tdata->symtab_shndx_header.sh_size != 0)
    shndx_hdr = &tdata->symtab_shndx_header;

  // Where the symbols and their extended indices lie; a range that cannot
  // be inside the file is a truncated file, refused before allocating.
  file_ptr sym_pos = 0, shndx_pos = 0;
  obx_size_type sym_bytes = 0, shndx_bytes = 0;
  auto locate = [&](const elf_internal_section_header* hdr, size_t entry_size, file_ptr* pos,
                    obx_size_type* bytes) {
    obx_size_type skip;
    // Both products and the final sum are tested before use. With 16-byte entries, 10 symbols from
    // number 3 give 160 bytes at 48 past sh_offset; a count that would wrap the product is refused
    // instead of looking small.
    if (obx_mul_overflows(symcount, entry_size, bytes) ||
        obx_mul_overflows(symoffset, entry_size, &skip) || hdr->sh_offset < 0 ||
        skip > static_cast<uint64_t>(INT64_MAX - hdr->sh_offset))
      return false;
    *pos = hdr->sh_offset + static_cast<file_ptr>(skip);
    return _obx_elf_fits_in_file(iobx, *pos, *bytes);
  };
  // Both ranges are checked before the first allocation, so its size is bounded by the file
  // whenever the file size is known.
  if (!locate(symtab_hdr, cls->symbol_size, &sym_pos, &sym_bytes) ||
      (shndx_hdr != nullptr &&
       !locate(shndx_hdr, sizeof(elf_external_sym_shndx), &shndx_pos, &shndx_bytes))) {
    obx_set_error(obx_error_file_truncated);
    return nullptr;
  }

  // The external buffers serve only this call. Those allocated here are freed on every return,
  // while the caller's are never given to an owner.
  std::unique_ptr<void, decltype(&free)> ext_owner(nullptr, free);
  if (extsym_buf == nullptr) {
    ext_owner.reset(obx_malloc2(symcount, cls->symbol_size));
    extsym_buf = ext_owner.get();
    if (extsym_buf == nullptr) return nullptr;
  }
  if (!_obx_elf_read_at(iobx, sym_pos, extsym_buf, sym_bytes)) return nullptr;

  std::unique_ptr<void, decltype(&free)> shndx_owner(nullptr, free);
  if (shndx_hdr != nullptr) {
    if (extshndx_buf == nullptr) {
      shndx_owner.reset(obx_malloc2(symcount, sizeof(elf_external_sym_shndx)));
      extshndx_buf = static_cast<elf_external_sym_shndx*>(shndx_owner.get());
      if (extshndx_buf == nullptr) return nullptr;
    }
    if (!_obx_elf_read_at(iobx, shndx_pos, extshndx_buf, shndx_bytes)) return nullptr;
  }

  std::unique_ptr<void, decltype(&free)> int_owner(nullptr, free);
  if (intsym_buf == nullptr) {
    int_owner.reset(obx_malloc2(symcount, sizeof(elf_internal_symbol)));
    intsym_buf = static_cast<elf_internal_symbol*>(int_owner.get());
    if (intsym_buf == nullptr) return nullptr;
  }

  const auto* esym = static_cast<const uint8_t*>(extsym_buf);
  for (size_t i = 0; i < symcount; ++i, esym += cls->symbol_size) {
    const elf_external_sym_shndx* shndx = shndx_hdr != nullptr ? &extshndx_buf[i] : nullptr;
    // A symbol can say that its index is in the extended table when there is none. The whole read
    // then fails, and a buffer supplied by the caller may already be partly filled.
    if (!cls->swap_symbol_in(iobx, esym, shndx, &intsym_buf[i])) {
      _obx_error_handler(
          _obx_msg("%B symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section"), iobx,
          static_cast<unsigned long>(symoffset + i));
      return nullptr;
    }
  }
  // A buffer allocated here now belongs to the caller, who frees it with free. If the caller
  // supplied one, the owner is empty and this does nothing.
  int_owner.release();
  return intsym_buf;
}

const char* obx_elf_sym_name(obx* aobx, const elf_internal_section_header* symtab_hdr,
                             const elf_internal_symbol* isym, const obx_section* sym_sec) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  uint64_t iname = isym->st_name;
  uint32_t shindex = symtab_hdr->sh_link;
  // An unnamed section symbol is called after its section.
  if (iname == 0 && elf_st_type(isym->st_info) == STT_SECTION) {
    // A section index out of range finds no header, so the name stays empty and the section
    // fallback below applies.
    if (const elf_internal_section_header* hdr = header_at(tdata, isym->st_shndx)) {
      iname = hdr->sh_name;
      shindex = tdata->header.e_shstrndx;
    }
  }

  // The test comes before the narrowing, because 0x100000001 would otherwise turn into index 1 and
  // yield an unrelated name.
  const char* name = iname > UINT32_MAX ? nullptr
                                        : obx_elf_string_from_elf_section(
                                              aobx, shindex, static_cast<uint32_t>(iname));
  // A failed lookup gives a printable text instead of null, so callers can pass the result to a
  // message directly.
  if (name == nullptr) return "(null)";
  if (sym_sec != nullptr && *name == '\0') return sym_sec->name;
  return name;
}

// Holds for a group section as well as for its members, because both are linked through
// next_in_group.
bool obx_elf_is_group_section(obx*, const obx_section* sec) {
  const elf_section_info* info = elf_section_info_of(sec);
  return info != nullptr && info->next_in_group != nullptr;
}

uint32_t obx_elf_hash(const char* name) {
  uint32_t h = 0;
  // Bytes are read as unsigned, since a sign-extended character above 0x7f would change the hash
  // and lookups would miss.
  for (const auto* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p) {
    h = (h << 4) + *p;
    // The top four bits are folded into bits 4 to 7 and then cleared, so h stays below 2^28 and
    // the next shift loses nothing. For example, 0xabcdef00 has the top 0xa0000000, is combined
    // with 0xa0 and becomes 0x0bcdefa0.
    uint32_t top = h & 0xf0000000;
    if (top != 0) h ^= top >> 24;
    h &= ~top;
  }
  return h;
}

uint32_t obx_elf_gnu_hash(const char* name) {
  // An empty name hashes to this start value, and "a" gives 5381 * 33 + 97 = 177670. Overflow
  // wraps modulo 2^32, which is part of the hash.
  uint32_t h = 5381;
  for (const auto* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p)
    h = h * 33 + *p;
  return h;
}

// Only converts byte order and width; src must point at a complete record. vd_aux and vd_next are
// distances taken from the file as they stand, so code that follows them has to check them against
// the section.
void _obx_elf_swap_verdef_in(obx* aobx, const elf_external_verdef* src, elf_internal_verdef* dst) {
  dst->vd_version = static_cast<uint16_t>(get16(aobx, src->vd_version));
  dst->vd_flags = static_cast<uint16_t>(get16(aobx, src->vd_flags));
  dst->vd_ndx = static_cast<uint16_t>(get16(aobx, src->vd_ndx));
  dst->vd_cnt = static_cast<uint16_t>(get16(aobx, src->vd_cnt));
  dst->vd_hash = get32(aobx, src->vd_hash);
  dst->vd_aux = get32(aobx, src->vd_aux);
  dst->vd_next = get32(aobx, src->vd_next);
}

// The exact reverse of the reader, field by field. A field added to one has to be added to the
// other, or a copied file would lose it.
void _obx_elf_swap_verdef_out(obx* aobx, const elf_internal_verdef* src, elf_external_verdef* dst) {
  put16(aobx, src->vd_version, dst->vd_version);
  put16(aobx, src->vd_flags, dst->vd_flags);
  put16(aobx, src->vd_ndx, dst->vd_ndx);
  put16(aobx, src->vd_cnt, dst->vd_cnt);
  put32(aobx, src->vd_hash, dst->vd_hash);
  put32(aobx, src->vd_aux, dst->vd_aux);
  put32(aobx, src->vd_next, dst->vd_next);
}

void _obx_elf_swap_verdaux_in(obx* aobx, const elf_external_verdaux* src,
                              elf_internal_verdaux* dst) {
  dst->vda_name = get32(aobx, src->vda_name);
  dst->vda_next = get32(aobx, src->vda_next);
}

void _obx_elf_swap_verdaux_out(obx* aobx, const elf_internal_verdaux* src,
                               elf_external_verdaux* dst) {
  put32(aobx, src->vda_name, dst->vda_name);
  put32(aobx, src->vda_next, dst->vda_next);
}

// vn_cnt and the two distances are passed on unchecked, as for definitions, so the walk over the
// auxiliary entries needs its own limits.
void _obx_elf_swap_verneed_in(obx* aobx, const elf_external_verneed* src,
                              elf_internal_verneed* dst) {
  dst->vn_version = static_cast<uint16_t>(get16(aobx, src->vn_version));
  dst->vn_cnt = static_cast<uint16_t>(get16(aobx, src->vn_cnt));
  dst->vn_file = get32(aobx, src->vn_file);
  dst->vn_aux = get32(aobx, src->vn_aux);
  dst->vn_next = get32(aobx, src->vn_next);
}

void _obx_elf_swap_verneed_out(obx* aobx, const elf_internal_verneed* src,
                               elf_external_verneed* dst) {
  put16(aobx, src->vn_version, dst->vn_version);
  put16(aobx, src->vn_cnt, dst->vn_cnt);
  put32(aobx, src->vn_file, dst->vn_file);
  put32(aobx, src->vn_aux, dst->vn_aux);
  put32(aobx, src->vn_next, dst->vn_next);
}

// vna_other holds the version number that the symbol version table refers to, so it has to survive
// a round trip unchanged.
void _obx_elf_swap_vernaux_in(obx* aobx, const elf_external_vernaux* src,
                              elf_internal_vernaux* dst) {
  dst->vna_hash = get32(aobx, src->vna_hash);
  dst->vna_flags = static_cast<uint16_t>(get16(aobx, src->vna_flags));
  dst->vna_other = static_cast<uint16_t>(get16(aobx, src->vna_other));
  dst->vna_name = get32(aobx, src->vna_name);
  dst->vna_next = get32(aobx, src->vna_next);
}

void _obx_elf_swap_vernaux_out(obx* aobx, const elf_internal_vernaux* src,
                               elf_external_vernaux* dst) {
  put32(aobx, src->vna_hash, dst->vna_hash);
  put16(aobx, src->vna_flags, dst->vna_flags);
  put16(aobx, src->vna_other, dst->vna_other);
  put32(aobx, src->vna_name, dst->vna_name);
  put32(aobx, src->vna_next, dst->vna_next);
}

// The whole 16-bit value is kept, including the top bit that marks a hidden version. Callers that
// want the bare index mask it off.
void _obx_elf_swap_versym_in(obx* aobx, const elf_external_versym* src, elf_internal_versym* dst) {
  dst->vs_vers = static_cast<uint16_t>(get16(aobx, src->vs_vers));
}

void _obx_elf_swap_versym_out(obx* aobx, const elf_internal_versym* src, elf_external_versym* dst) {
  put16(aobx, src->vs_vers, dst->vs_vers);
}
