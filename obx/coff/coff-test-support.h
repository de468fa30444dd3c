// A COFF back end for the tests and the fuzzer: the 32-bit little-endian
// COFF object layout that clang writes for i686 Windows (20-byte file
// header, 40-byte section headers, 18-byte symbols and auxiliary entries,
// 10-byte relocations, 6-byte line numbers), with long section names.
//
// It is made only of what the COFF helpers define: swap routines, external
// sizes and the hooks of a coff_backend_record, a read-symbol-table hook
// that makes the canonical symbols from the native table and reads each
// section's line numbers, and a writer that lays an object out and writes
// its header and section table around what the helpers write. Its vector
// applies no relocations: i386 COFF objects keep their addends in place and
// every section starts at 0, so debug sections read as they are. A second
// record keeps the long names of debugging symbols in ".debug" behind a
// 2-byte length. Header-only and free of the test framework, so that the
// fuzz target can use it too.
#pragma once

#include <cstdlib>
#include <cstring>

#include "obx/coff/coff.h"
#include "obx/link.h"
#include "obx/reloc.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace coff_testing {

// Tested by bad_format_hook when reading and stored by write_object, so both directions agree on
// one value.
constexpr uint16_t i386_magic = 0x14c;

// Section characteristics.
constexpr uint32_t scn_cnt_code = 0x20;
constexpr uint32_t scn_cnt_initialized_data = 0x40;
constexpr uint32_t scn_cnt_uninitialized_data = 0x80;
// Sections with this flag or scn_lnk_remove become SEC_EXCLUDE when read.
constexpr uint32_t scn_lnk_info = 0x200;
constexpr uint32_t scn_lnk_remove = 0x800;
constexpr uint32_t scn_lnk_comdat = 0x1000;
// Four bits holding the alignment power plus one. section_alignment_hook decodes them and
// characteristics_of encodes them.
constexpr uint32_t scn_align_mask = 0x00f00000;
constexpr uint32_t scn_mem_discardable = 0x02000000;
constexpr uint32_t scn_mem_execute = 0x20000000;
constexpr uint32_t scn_mem_read = 0x40000000;
constexpr uint32_t scn_mem_write = 0x80000000;

// COMDAT selections.
constexpr uint8_t select_nodup = 1;
// Selections without a constant here end in the default case of section_flags_hook, which discards
// duplicates.
constexpr uint8_t select_same_size = 3;
constexpr uint8_t select_exact_match = 4;

// Field offsets of the external records.
namespace filehdr {
// Offsets and sizes are kept by hand and must agree: the last field, flags, starts at 18 and takes
// 2 bytes, which gives the size of 20.
constexpr size_t magic = 0, nscns = 2, timdat = 4, symptr = 8, nsyms = 12, opthdr = 16, flags = 18;
constexpr size_t size = 20;
}  // namespace filehdr
namespace aouthdr {
constexpr size_t magic = 0, vstamp = 2, tsize = 4, dsize = 8, bsize = 12, entry = 16,
                 text_start = 20, data_start = 24;
constexpr size_t size = 28;
}  // namespace aouthdr
namespace scnhdr {
// The section size is called size_field because size is the length of the whole record: flags at
// 36 plus 4 bytes makes 40.
constexpr size_t name = 0, paddr = 8, vaddr = 12, size_field = 16, scnptr = 20, relptr = 24,
                 lnnoptr = 28, nreloc = 32, nlnno = 34, flags = 36;
constexpr size_t size = 40;
}  // namespace scnhdr
namespace syment {
// The record is 18 bytes long, so consecutive entries do not stay 4-byte aligned. Fields are
// therefore reached by byte offset and not through a struct laid over the data.
constexpr size_t name = 0, value = 8, scnum = 12, type = 14, sclass = 16, numaux = 17;
constexpr size_t size = 18;
}  // namespace syment
namespace auxent {
// Symbol entries.
constexpr size_t tagndx = 0, misc = 4, fcnary = 8, endndx = 12, tvndx = 16;
// Section definitions.
constexpr size_t scnlen = 0, nreloc = 4, nlinno = 6, checksum = 8, associated = 12, comdat = 14;
}  // namespace auxent
namespace reloc {
constexpr size_t vaddr = 0, symndx = 4, type = 8;
constexpr size_t size = 10;
}  // namespace reloc
namespace lineno {
constexpr size_t addr = 0, lnno = 4;
constexpr size_t size = 6;
}  // namespace lineno

// Reads through the target's header byte order. The result is 64 bits wide whatever the field's
// width, which is why callers cast it down.
inline uint64_t get16(obx* aobx, const void* p, size_t at) {
  return aobx->target->header_get16(static_cast<const uint8_t*>(p) + at);
}
inline uint64_t get32(obx* aobx, const void* p, size_t at) {
  return aobx->target->header_get32(static_cast<const uint8_t*>(p) + at);
}
inline void put16(obx* aobx, uint64_t v, void* p, size_t at) {
  aobx->target->header_put16(v, static_cast<uint8_t*>(p) + at);
}
inline void put32(obx* aobx, uint64_t v, void* p, size_t at) {
  aobx->target->header_put32(v, static_cast<uint8_t*>(p) + at);
}

// Both swap directions and find_comdat share this test. If they disagreed, an auxiliary entry
// would be written in one form and read back in another.
inline bool is_section_definition(uint16_t type, uint8_t sclass) {
  return sclass == C_STAT && type == T_NULL;
}

// Entries whose second and third words are a line-number pointer and an
// end index rather than array dimensions.
inline bool has_function_words(obx* aobx, uint16_t type, uint8_t sclass) {
  // Only swap_aux_out needs this choice. swap_aux_in fills both readings of the shared bytes and
  // leaves it to the user of the entry to pick one.
  return coff_is_function_type(aobx, type) || sclass == C_BLOCK || sclass == C_FCN ||
         sclass == C_STRTAG || sclass == C_UNTAG || sclass == C_ENTAG;
}

inline void swap_filehdr_in(obx* aobx, const void* ext, coff_internal_filehdr* in) {
  in->f_magic = static_cast<uint16_t>(get16(aobx, ext, filehdr::magic));
  in->f_nscns = static_cast<uint32_t>(get16(aobx, ext, filehdr::nscns));
  in->f_timdat = static_cast<uint32_t>(get32(aobx, ext, filehdr::timdat));
  in->f_symptr = static_cast<file_ptr>(get32(aobx, ext, filehdr::symptr));
  in->f_nsyms = get32(aobx, ext, filehdr::nsyms);
  in->f_opthdr = static_cast<uint16_t>(get16(aobx, ext, filehdr::opthdr));
  in->f_flags = static_cast<uint16_t>(get16(aobx, ext, filehdr::flags));
}

inline void swap_aouthdr_in(obx* aobx, const void* ext, coff_internal_aouthdr* in) {
  in->magic = static_cast<uint16_t>(get16(aobx, ext, aouthdr::magic));
  in->vstamp = static_cast<uint16_t>(get16(aobx, ext, aouthdr::vstamp));
  in->tsize = get32(aobx, ext, aouthdr::tsize);
  in->dsize = get32(aobx, ext, aouthdr::dsize);
  in->bsize = get32(aobx, ext, aouthdr::bsize);
  in->entry = get32(aobx, ext, aouthdr::entry);
  in->text_start = get32(aobx, ext, aouthdr::text_start);
  in->data_start = get32(aobx, ext, aouthdr::data_start);
}

inline void swap_scnhdr_in(obx* aobx, const void* ext, coff_internal_scnhdr* in) {
  std::memcpy(in->s_name, static_cast<const uint8_t*>(ext) + scnhdr::name, sizeof in->s_name);
  in->s_paddr = get32(aobx, ext, scnhdr::paddr);
  in->s_vaddr = get32(aobx, ext, scnhdr::vaddr);
  in->s_size = get32(aobx, ext, scnhdr::size_field);
  in->s_scnptr = static_cast<file_ptr>(get32(aobx, ext, scnhdr::scnptr));
  in->s_relptr = static_cast<file_ptr>(get32(aobx, ext, scnhdr::relptr));
  in->s_lnnoptr = static_cast<file_ptr>(get32(aobx, ext, scnhdr::lnnoptr));
  // The two counts are 16-bit fields in the file, so neither can exceed 65535 here.
  in->s_nreloc = static_cast<uint32_t>(get16(aobx, ext, scnhdr::nreloc));
  in->s_nlnno = static_cast<uint32_t>(get16(aobx, ext, scnhdr::nlnno));
  in->s_flags = static_cast<uint32_t>(get32(aobx, ext, scnhdr::flags));
}

// Eight inline characters, or four zero bytes and a string-table offset.
inline void swap_name_in(obx* aobx, const uint8_t* ext, char (&name)[coff_symbol_name_length + 1],
                         bool* is_long, uint64_t* offset) {
  // The buffer is one byte longer than the field. Clearing all of it leaves a terminator after a
  // name that uses all eight characters.
  std::memset(name, 0, sizeof name);
  *is_long = false;
  *offset = 0;
  // A first word of zero marks the long form: the bytes 00 00 00 00 04 00 00 00 mean offset 4. If
  // the second word is zero too, the result is an empty short name and not a reference to offset
  // 0.
  if (get32(aobx, ext, 0) == 0) {
    *offset = get32(aobx, ext, 4);
    *is_long = *offset != 0;
    return;
  }
  std::memcpy(name, ext, coff_symbol_name_length);
}

inline void swap_sym_in(obx* aobx, const void* ext_, coff_internal_syment* in) {
  const auto* ext = static_cast<const uint8_t*>(ext_);
  *in = {};
  swap_name_in(aobx, ext + syment::name, in->n_name, &in->n_long, &in->n_offset);
  in->n_value = get32(aobx, ext, syment::value);
  // The field is signed: 0xfffe must come back as -2, because make_canonical takes only numbers
  // above zero for real sections.
  in->n_scnum = static_cast<int16_t>(aobx->target->header_get_signed16(ext + syment::scnum));
  in->n_type = static_cast<uint16_t>(get16(aobx, ext, syment::type));
  in->n_sclass = ext[syment::sclass];
  in->n_numaux = ext[syment::numaux];
}

// An auxiliary record does not say what it contains, so the caller passes the type and class of
// the symbol that owns it. The two unnamed parameters are not needed for this layout.
inline void swap_aux_in(obx* aobx, const void* ext_, uint16_t type, uint8_t sclass, unsigned,
                        unsigned, coff_internal_auxent* in) {
  const auto* ext = static_cast<const uint8_t*>(ext_);
  *in = {};
  if (sclass == C_FILE) {
    // The long form needs a zero word followed by a nonzero offset. A record that starts with
    // eight zero bytes is therefore read as an inline name.
    if (get32(aobx, ext, 0) == 0 && get32(aobx, ext, 4) != 0) {
      in->x_file.x_long = true;
      in->x_file.x_offset = get32(aobx, ext, 4);
    } else {
      std::memcpy(in->x_file.x_fname, ext, coff_max_file_name_length);
    }
    return;
  }
  if (is_section_definition(type, sclass)) {
    in->x_scn.x_scnlen = get32(aobx, ext, auxent::scnlen);
    in->x_scn.x_nreloc = static_cast<uint32_t>(get16(aobx, ext, auxent::nreloc));
    in->x_scn.x_nlinno = static_cast<uint32_t>(get16(aobx, ext, auxent::nlinno));
    in->x_scn.x_checksum = static_cast<uint32_t>(get32(aobx, ext, auxent::checksum));
    in->x_scn.x_associated = static_cast<uint16_t>(get16(aobx, ext, auxent::associated));
    in->x_scn.x_comdat = ext[auxent::comdat];
    return;
  }
  in->x_sym.tagndx.index = get32(aobx, ext, auxent::tagndx);
  in->x_sym.lnno = static_cast<uint32_t>(get16(aobx, ext, auxent::misc));
  in->x_sym.size = static_cast<uint32_t>(get16(aobx, ext, auxent::misc + 2));
  // The same four bytes are read both ways. The bytes 10 00 20 00 give lnno 0x10 and size 0x20,
  // and also fsize 0x200010; which reading counts depends on the symbol's type.
  in->x_sym.fsize = get32(aobx, ext, auxent::misc);
  in->x_sym.lnnoptr = static_cast<file_ptr>(get32(aobx, ext, auxent::fcnary));
  in->x_sym.endndx.index = get32(aobx, ext, auxent::endndx);
  // The four dimensions cover bytes 8 to 15, the same bytes as the line pointer and the end index
  // read above.
  for (size_t i = 0; i < 4; ++i)
    in->x_sym.dimen[i] = static_cast<uint16_t>(get16(aobx, ext, auxent::fcnary + 2 * i));
  in->x_sym.tvndx = static_cast<uint16_t>(get16(aobx, ext, auxent::tvndx));
}

inline void swap_reloc_in(obx* aobx, const void* ext, coff_internal_reloc* in) {
  in->r_vaddr = get32(aobx, ext, reloc::vaddr);
  in->r_symndx = get32(aobx, ext, reloc::symndx);
  in->r_type = static_cast<uint16_t>(get16(aobx, ext, reloc::type));
}

inline unsigned swap_sym_out(obx* aobx, const coff_internal_syment* in, void* ext_) {
  auto* ext = static_cast<uint8_t*>(ext_);
  // Clearing the record first matters for long names: the first four name bytes must stay zero, or
  // swap_name_in would take them for an inline name.
  std::memset(ext, 0, syment::size);
  if (in->n_long)
    put32(aobx, in->n_offset, ext, syment::name + 4);
  else
    std::memcpy(ext + syment::name, in->n_name, coff_symbol_name_length);
  put32(aobx, in->n_value, ext, syment::value);
  put16(aobx, static_cast<uint16_t>(in->n_scnum), ext, syment::scnum);
  put16(aobx, in->n_type, ext, syment::type);
  ext[syment::sclass] = in->n_sclass;
  ext[syment::numaux] = in->n_numaux;
  return syment::size;
}

inline unsigned swap_aux_out(obx* aobx, const coff_internal_auxent* in, uint16_t type,
                             uint8_t sclass, unsigned, unsigned, void* ext_) {
  auto* ext = static_cast<uint8_t*>(ext_);
  // Auxiliary records have the same 18 bytes as symbols, so the symbol size serves here too.
  // Fields that the chosen form does not set are left zero.
  std::memset(ext, 0, syment::size);
  if (sclass == C_FILE) {
    if (in->x_file.x_long)
      put32(aobx, in->x_file.x_offset, ext, 4);
    else
      std::memcpy(ext, in->x_file.x_fname, coff_max_file_name_length);
    return syment::size;
  }
  if (is_section_definition(type, sclass)) {
    put32(aobx, in->x_scn.x_scnlen, ext, auxent::scnlen);
    put16(aobx, in->x_scn.x_nreloc, ext, auxent::nreloc);
    put16(aobx, in->x_scn.x_nlinno, ext, auxent::nlinno);
    put32(aobx, in->x_scn.x_checksum, ext, auxent::checksum);
    put16(aobx, in->x_scn.x_associated, ext, auxent::associated);
    ext[auxent::comdat] = in->x_scn.x_comdat;
    return syment::size;
  }
  put32(aobx, in->x_sym.tagndx.index, ext, auxent::tagndx);
  // Only one reading of bytes 4 to 7 can be stored: the full function size for function types,
  // otherwise line number and size as two halves.
  if (coff_is_function_type(aobx, type)) {
    put32(aobx, in->x_sym.fsize, ext, auxent::misc);
  } else {
    put16(aobx, in->x_sym.lnno, ext, auxent::misc);
    put16(aobx, in->x_sym.size, ext, auxent::misc + 2);
  }
  // This choice is separate from the one above. A C_BLOCK entry whose type is not a function keeps
  // lnno and size in bytes 4 to 7, but a line pointer and end index in bytes 8 to 15.
  if (has_function_words(aobx, type, sclass)) {
    put32(aobx, static_cast<uint64_t>(in->x_sym.lnnoptr), ext, auxent::fcnary);
    put32(aobx, in->x_sym.endndx.index, ext, auxent::endndx);
  } else {
    for (size_t i = 0; i < 4; ++i) put16(aobx, in->x_sym.dimen[i], ext, auxent::fcnary + 2 * i);
  }
  put16(aobx, in->x_sym.tvndx, ext, auxent::tvndx);
  return syment::size;
}

inline unsigned swap_lineno_out(obx* aobx, const coff_internal_lineno* in, void* ext) {
  // When l_lnno is 0 this word is a symbol index and not an address, as read_section_lines
  // expects.
  put32(aobx, in->l_addr, ext, lineno::addr);
  put16(aobx, in->l_lnno, ext, lineno::lnno);
  return lineno::size;
}

// The change is made in the back-end record itself, not in the descriptor, so it also affects
// other descriptors that use the same record. A test that turns the names off has to turn them on
// again.
inline bool set_long_section_names(obx* aobx, bool enable) {
  // The test records live in writable memory.
  const_cast<coff_backend_record*>(coff_backend_of(aobx))->long_section_names = enable;
  return true;
}

inline bool bad_format_hook(obx*, const coff_internal_filehdr* filehdr) {
  // True means that the magic number matches, in spite of the hook's name.
  return filehdr->f_magic == i386_magic;
}

// The layout is PE's object layout.
inline void* make_file_data_hook(obx* aobx, const coff_internal_filehdr* filehdr,
                                 const coff_internal_aouthdr*) {
  coff_file_data* cf = coff_new_file_data(aobx, filehdr, sizeof(coff_file_data));
  // Among other things, this flag makes obx_coff_set_symbol_class keep the section address out of
  // symbol values.
  if (cf != nullptr) cf->pe = true;
  return cf;
}

inline bool set_object_format(obx* aobx) {
  // This call has to come first: the file data marked on the next line is expected to exist once
  // it succeeds.
  if (!coff_set_object_format(aobx)) return false;
  coff_file_data_of(aobx)->pe = true;
  return true;
}

inline bool starts_with(const char* name, const char* prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The selection of a COMDAT section and its key: the section's definition
// (the first static symbol of the section with an auxiliary entry), and
// the symbol right after that entry when it is in the same section.
inline bool find_comdat(obx* aobx, obx_section* section, uint8_t* selection,
                        coff_comdat_info** comdat) {
  *selection = 0;
  *comdat = nullptr;
  // The search works on the raw records, so it needs neither the normalized table nor the
  // canonical symbols. Both outputs were cleared before this call, so the caller can read them
  // even after a failure.
  if (!_obx_coff_get_external_symbols(aobx)) return false;
  const coff_file_data* cf = coff_file_data_of(aobx);
  const uint8_t* raw = cf->raw_syments;
  const uint64_t count = cf->raw_syment_count;
  for (uint64_t i = 0; i < count; ++i) {
    coff_internal_syment sym;
    swap_sym_in(aobx, raw + i * syment::size, &sym);
    // An auxiliary count that runs past the table ends the search without an error. The last slot,
    // for instance, has no entries after it, so any count above 0 there stops the loop.
    if (sym.n_numaux > count - 1 - i) return true;
    // Entries that do not define this section are passed over together with their auxiliary
    // entries. The loop's own increment then steps past the symbol itself.
    if (sym.n_scnum != section->target_index || !is_section_definition(sym.n_type, sym.n_sclass) ||
        sym.n_numaux == 0) {
      i += sym.n_numaux;
      continue;
    }
    coff_internal_auxent aux;
    swap_aux_in(aobx, raw + (i + 1) * syment::size, sym.n_type, sym.n_sclass, 0, sym.n_numaux,
                &aux);
    *selection = aux.x_scn.x_comdat;
    // A definition at index 4 with one auxiliary entry puts the key at index 6.
    const uint64_t next = i + 1 + sym.n_numaux;
    // A definition without a following key is no error: the selection is kept and comdat stays
    // null.
    if (next >= count) return true;
    coff_internal_syment key;
    swap_sym_in(aobx, raw + next * syment::size, &key);
    if (key.n_scnum != section->target_index) return true;
    char buf[coff_symbol_name_length + 1];
    // The name may sit in buf, which is gone after the return, so copy_name below makes a copy for
    // the descriptor to keep.
    const char* name = _obx_coff_internal_syment_name(aobx, &key, buf);
    if (name == nullptr) return false;
    auto* info = static_cast<coff_comdat_info*>(obx_zalloc(aobx, sizeof(coff_comdat_info)));
    if (info == nullptr) return false;
    info->name = copy_name(aobx, name, std::strlen(name));
    if (info->name == nullptr) return false;
    // This is an index into the raw table, auxiliary entries included, not a position among the
    // canonical symbols.
    info->symbol = static_cast<int64_t>(next);
    *comdat = info;
    return true;
  }
  // No definition was found. The selection is still 0, which section_flags_hook treats as
  // discarding duplicates.
  return true;
}

inline bool section_flags_hook(obx* aobx, const coff_internal_scnhdr* hdr, const char* name,
                               obx_section* section, uint32_t* flags_out) {
  const uint32_t c = hdr->s_flags;
  uint32_t flags = 0;
  // A code section with characteristics 0x60000020 ends up as code, allocated, loaded and, because
  // the write bit is missing, read-only.
  if ((c & scn_cnt_code) != 0) flags |= SEC_CODE | SEC_ALLOC | SEC_LOAD;
  if ((c & scn_cnt_initialized_data) != 0) flags |= SEC_DATA | SEC_ALLOC | SEC_LOAD;
  // Uninitialized data takes up memory but has nothing to load, so SEC_LOAD is left out.
  if ((c & scn_cnt_uninitialized_data) != 0) flags |= SEC_ALLOC;
  // This depends on the flags gathered above, so it must stay after the three content tests.
  // Sections that are not allocated are not marked read-only.
  if ((flags & SEC_ALLOC) != 0 && (c & scn_mem_write) == 0) flags |= SEC_READONLY;
  if ((c & (scn_lnk_remove | scn_lnk_info)) != 0) flags |= SEC_EXCLUDE;
  // Debug information is not loaded, whatever its characteristics say.
  if (starts_with(name, ".debug") || starts_with(name, ".stab") || starts_with(name, ".zdebug"))
    flags = (flags & SEC_EXCLUDE) | SEC_DEBUGGING;
  if (starts_with(name, ".gnu.linkonce.")) flags |= SEC_LINK_ONCE;

  bool ok = true;
  // The COMDAT flags are added after the debug step, which replaces nearly all flags. A COMDAT
  // debug section therefore keeps its link-once rules.
  if ((c & scn_lnk_comdat) != 0) {
    uint8_t selection;
    coff_comdat_info* comdat;
    // A failure does not return at once. The flags are completed and stored, and the false result
    // is passed on at the end.
    ok = find_comdat(aobx, section, &selection, &comdat);
    flags |= SEC_LINK_ONCE;
    switch (selection) {
      case select_nodup:
        flags |= SEC_LINK_DUPLICATES_ONE_ONLY;
        break;
      case select_same_size:
        flags |= SEC_LINK_DUPLICATES_SAME_SIZE;
        break;
      case select_exact_match:
        flags |= SEC_LINK_DUPLICATES_SAME_CONTENTS;
        break;
      default:
        flags |= SEC_LINK_DUPLICATES_DISCARD;
        break;
    }
    if (ok && comdat != nullptr) {
      coff_section_data* sdata = coff_section_data_of(section, true);
      // This failure, unlike the one above, returns before flags_out is written.
      if (sdata == nullptr) return false;
      sdata->comdat = comdat;
    }
  }
  *flags_out = flags;
  return ok;
}

inline void section_alignment_hook(obx*, obx_section* section, const coff_internal_scnhdr* hdr) {
  // Characteristics of 0x00500000 give field 5 and so power 4, a 16-byte alignment. A field of 0
  // or 15 falls outside the range and gives power 0.
  const uint32_t field = (hdr->s_flags & scn_align_mask) >> 20;
  section->alignment_power = field >= 1 && field <= 14 ? field - 1 : 0;
}

// The canonical symbol of a native entry: flags and section by class.
inline void make_canonical(obx* aobx, coff_native_entry* native, coff_symbol_record* rec) {
  const coff_internal_syment& s = native->u.syment;
  obx_symbol& sym = rec->symbol;
  sym.owner = aobx;
  // The name is shared with the native entry and not copied, so that entry's string has to stay
  // valid as long as the symbol.
  sym.name = s.n_ptr;
  rec->native = native;
  obx_section* sec = coff_section_from_obx_index(aobx, s.n_scnum);
  sym.section = sec;
  sym.value = s.n_value;
  const bool in_section = s.n_scnum > 0;
  const bool function = coff_is_function_type(aobx, s.n_type);

  // Debugging symbols belong to no real section, so they leave before the class is looked at and
  // keep their raw value.
  if (s.n_scnum == N_DEBUG) {
    sym.flags = SYM_DEBUGGING;
    if (s.n_sclass == C_FILE) sym.flags |= SYM_FILE;
    return;
  }
  switch (s.n_sclass) {
    case C_EXT:
    case C_NT_WEAK:
    case C_WEAKEXT: {
      const bool weak = s.n_sclass != C_EXT;
      if (s.n_scnum == N_UNDEF) {
        // An undefined external with a nonzero value is common, and the value is its size: 64
        // means a 64-byte common symbol. A weak symbol is never made common here; its value is set
        // to zero.
        if (s.n_value != 0 && !weak) {
          sym.section = obx_com_section_ptr;
          sym.flags = 0;
        } else {
          sym.value = 0;
          sym.flags = weak ? SYM_WEAK : 0;
        }
        // Leaving here skips the function flag and the address adjustment at the end, neither of
        // which is applied to undefined or common symbols.
        return;
      }
      sym.flags = weak ? SYM_WEAK : SYM_GLOBAL;
      break;
    }
    case C_STAT:
    case C_LABEL:
    case C_HIDDEN:
    case C_STATLAB:
      sym.flags = SYM_LOCAL;
      // A section symbol must meet every condition: a static ".text" with value 0 and an auxiliary
      // entry, in the section named ".text". The test uses the native value, before the section
      // address is taken off.
      if (in_section && is_section_definition(s.n_type, s.n_sclass) && s.n_numaux != 0 &&
          s.n_value == 0 && std::strcmp(sym.name, sec->name) == 0)
        sym.flags |= SYM_SECTION_SYM;
      break;
    case C_FILE:
      sym.flags = SYM_DEBUGGING | SYM_FILE;
      return;
    default:
      sym.flags = SYM_DEBUGGING | SYM_LOCAL;
      break;
  }
  if (function) sym.flags |= SYM_FUNCTION;
  // Canonical values are relative to the section: native 0x1010 in a section at 0x1000 becomes
  // 0x10. Sections at address 0 see no change.
  if (in_section) sym.value -= sec->vma;
}

// Line numbers of a section: function entries name their symbol by index.
inline bool read_section_lines(obx* aobx, obx_section* sec, const uint32_t* canonical_of,
                               uint64_t entry_count) {
  coff_file_data* cf = coff_file_data_of(aobx);
  const uint64_t count = sec->line_number_count;
  // A section without line numbers is a success and leaves its line list unset.
  if (count == 0 || sec->line_file_pos == 0) return true;
  const uint64_t size = count * lineno::size;
  // The table's extent is checked against the file before memory is taken for it, so a wrong count
  // or position fails early.
  if (!coff_fits_in_file(aobx, sec->line_file_pos, size)) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  auto* ext = static_cast<uint8_t*>(obx_malloc(size));
  if (ext == nullptr) return false;
  bool ok = obx_seek(aobx, sec->line_file_pos, SEEK_SET) == 0 &&
            obx_bread(ext, static_cast<file_ptr>(size), aobx) == static_cast<file_ptr>(size);
  // One entry more than the table holds is allocated and zeroed. Its line number of 0 ends the
  // list for coff_print_symbol, which has no count to go by.
  auto* lines =
      ok ? static_cast<coff_line_entry*>(obx_zalloc2(aobx, count + 1, sizeof(coff_line_entry)))
         : nullptr;
  ok = ok && lines != nullptr;
  for (uint64_t i = 0; ok && i < count; ++i) {
    const uint64_t addr = get32(aobx, ext, i * lineno::size + lineno::addr);
    const auto line = static_cast<uint32_t>(get16(aobx, ext, i * lineno::size + lineno::lnno));
    lines[i].line_number = line;
    if (line != 0) {
      // Stored relative to the section; coff_print_symbol adds the address back.
      lines[i].offset = addr - sec->vma;
      continue;
    }
    // The bounds test must come first because it guards the lookup. UINT32_MAX marks a slot that
    // holds an auxiliary entry, which a line table may not name as a function.
    if (addr >= entry_count || canonical_of[addr] == UINT32_MAX) {
      obx_set_error(obx_error_bad_value);
      ok = false;
      break;
    }
    coff_symbol_record* function = &cf->symbols[canonical_of[addr]];
    lines[i].sym = &function->symbol;
    // If several entries name the same function, the symbol keeps the first one.
    if (function->lineno == nullptr) function->lineno = &lines[i];
  }
  std::free(ext);
  if (!ok) return false;
  sec->line_numbers = lines;
  return true;
}

inline bool read_symbol_table_hook(obx* aobx) {
  coff_file_data* cf = coff_file_data_of(aobx);
  if (cf == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  // A second call does nothing, so pointers to symbols already handed out stay valid.
  if (cf->symbols != nullptr) return true;
  coff_native_entry* table = coff_get_normalized_symtab(aobx);
  if (table == nullptr) return false;

  const uint64_t entries = cf->raw_syment_count;
  uint64_t count = 0;
  // The step passes over auxiliary entries. With auxiliary counts 1, 0 and 2 the table has six
  // slots but three symbols, at slots 0, 2 and 3.
  for (uint64_t i = 0; i < entries; i += 1 + table[i].u.syment.n_numaux) ++count;
  // At least one record is requested, so an empty table still gives a non-null array and the early
  // return above works for it too.
  auto* symbols = static_cast<coff_symbol_record*>(
      obx_zalloc2(aobx, count != 0 ? count : 1, sizeof(coff_symbol_record)));
  auto* canonical_of =
      static_cast<uint32_t*>(obx_malloc2(entries != 0 ? entries : 1, sizeof(uint32_t)));
  if (symbols == nullptr || canonical_of == nullptr) {
    std::free(canonical_of);
    return false;
  }
  // For the table with symbols at slots 0, 2 and 3, those slots get 0, 1 and 2, and slots 1, 4 and
  // 5 keep the marker for auxiliary entries.
  for (uint64_t i = 0; i < entries; ++i) canonical_of[i] = UINT32_MAX;
  uint32_t k = 0;
  for (uint64_t i = 0; i < entries; i += 1 + table[i].u.syment.n_numaux) {
    make_canonical(aobx, &table[i], &symbols[k]);
    canonical_of[i] = k++;
  }
  // Must be set before the line numbers are read, since read_section_lines reaches the function
  // symbols through cf->symbols.
  cf->symbols = symbols;
  aobx->symbol_count = k;

  bool ok = true;
  for (obx_section* s = aobx->sections; ok && s != nullptr; s = s->next)
    ok = read_section_lines(aobx, s, canonical_of, entries);
  std::free(canonical_of);
  // Without this reset, the next call would return true at the top with symbols whose line numbers
  // were only partly read.
  if (!ok) {
    cf->symbols = nullptr;
    aobx->symbol_count = 0;
  }
  return ok;
}

inline bool no_names_in_debug(obx*, const coff_internal_syment*) { return false; }

// The second record: long names of debugging symbols go to ".debug".
inline bool debugging_names_in_debug(obx*, const coff_internal_syment* sym) {
  // A C_FILE symbol is left out even though it can carry the same section number.
  return sym->n_scnum == N_DEBUG && sym->n_sclass != C_FILE;
}

inline bool no_pointerize_aux(obx*, coff_native_entry*, coff_native_entry*, unsigned,
                              coff_native_entry*) {
  return false;
}

inline bool no_print_aux(obx*, FILE*, coff_native_entry*, coff_native_entry*, coff_native_entry*,
                         unsigned) {
  // False leaves the printing to the general code in print_aux.
  return false;
}

inline coff_symbol_classification classify_symbol_hook(obx*, coff_internal_syment* sym) {
  switch (sym->n_sclass) {
    case C_EXT:
    case C_NT_WEAK:
    case C_WEAKEXT:
      // Value 0 in N_UNDEF is a plain reference; a nonzero value is the size of a common symbol.
      if (sym->n_scnum == N_UNDEF)
        return sym->n_value != 0 ? coff_symbol_common : coff_symbol_undefined;
      return coff_symbol_global;
    default:
      return coff_symbol_local;
  }
}

// The two records differ only in the length prefix and the hook that chooses which names go to
// ".debug". The designated initializers must stay in the order in which the record declares its
// members.
constexpr coff_backend_record make_backend(uint32_t debug_name_prefix_length,
                                           bool (*name_in_debug)(obx*,
                                                                 const coff_internal_syment*)) {
  return {
      .swap_filehdr_in = swap_filehdr_in,
      .swap_aouthdr_in = swap_aouthdr_in,
      .swap_scnhdr_in = swap_scnhdr_in,
      .swap_sym_in = swap_sym_in,
      .swap_aux_in = swap_aux_in,
      .swap_reloc_in = swap_reloc_in,
      .swap_sym_out = swap_sym_out,
      .swap_aux_out = swap_aux_out,
      .swap_lineno_out = swap_lineno_out,
      .filehdr_size = filehdr::size,
      .aouthdr_size = aouthdr::size,
      .scnhdr_size = scnhdr::size,
      .syment_size = syment::size,
      .auxent_size = syment::size,
      .reloc_size = reloc::size,
      .lineno_size = lineno::size,
      .filename_length = coff_max_file_name_length,
      .long_filenames = true,
      .long_section_names = true,
      .debug_name_prefix_length = debug_name_prefix_length,
      .set_long_section_names = set_long_section_names,
      .bad_format_hook = bad_format_hook,
      .make_file_data_hook = make_file_data_hook,
      .section_flags_hook = section_flags_hook,
      .section_alignment_hook = section_alignment_hook,
      .read_symbol_table_hook = read_symbol_table_hook,
      .name_in_debug_hook = name_in_debug,
      .pointerize_aux_hook = no_pointerize_aux,
      .print_aux_hook = no_print_aux,
      .classify_symbol_hook = classify_symbol_hook,
  };
}
// Checked at compile time, so a record that fails coff_backend_filled breaks the build and not a
// test run.
static_assert(coff_backend_filled(make_backend(4, no_names_in_debug)) &&
              coff_backend_filled(make_backend(2, debugging_names_in_debug)));

// Writable, for set_long_section_names.
inline coff_backend_record i386_backend = make_backend(4, no_names_in_debug);
inline coff_backend_record i386_debug_names_backend = make_backend(2, debugging_names_in_debug);

// Section characteristics for the flags of a section being written.
inline uint32_t characteristics_of(const obx_section* sec) {
  uint32_t c = scn_mem_read;
  // The first match wins, so code is never marked as discardable, and a debug section gets its own
  // flags even when it has contents.
  if ((sec->flags & SEC_CODE) != 0)
    c |= scn_cnt_code | scn_mem_execute;
  else if ((sec->flags & SEC_DEBUGGING) != 0)
    c |= scn_cnt_initialized_data | scn_mem_discardable;
  else if ((sec->flags & SEC_HAS_CONTENTS) != 0)
    c |= scn_cnt_initialized_data;
  else if ((sec->flags & SEC_ALLOC) != 0)
    c |= scn_cnt_uninitialized_data;
  // Code and debug sections are not writable even when SEC_READONLY is missing.
  if ((sec->flags & (SEC_READONLY | SEC_CODE | SEC_DEBUGGING)) == 0) c |= scn_mem_write;
  // The reverse of section_alignment_hook: power 4 is stored as 5 << 20, which makes a code
  // section 0x60500020. Powers above 13 leave the field at 0 and read back as power 0.
  if (sec->alignment_power <= 13) c |= (sec->alignment_power + 1) << 20;
  return c;
}

// The write_contents slot for objects: the file header and section table,
// contents kept in memory, then the helpers' line numbers, symbols and
// string table. Sections get their numbers in list order; no relocations
// are written.
inline bool write_object(obx* aobx) {
  coff_file_data* cf = coff_file_data_of(aobx);
  const coff_backend_record* bed = coff_backend_of(aobx);
  if (cf == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }

  // Numbers start at 1 because a symbol's section number counts as a real section only above zero.
  // They are set before the symbols and the section table are written, which both depend on them.
  int32_t number = 1;
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) s->target_index = number++;

  // Comes before the layout, which reads line_number_count to reserve room for the line tables.
  coff_count_linenumbers(aobx);
  // Contents begin right after the section table: with two sections at 20 + 2 * 40 = 100.
  uint64_t pos = filehdr::size + uint64_t{aobx->section_count} * scnhdr::size;
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    s->file_pos = 0;
    // Sections without contents keep position 0. It cannot be mistaken for a real position, since
    // the file header is there, and the writing loop below uses it to skip them.
    if ((s->flags & SEC_HAS_CONTENTS) != 0 && s->size != 0) {
      s->file_pos = static_cast<file_ptr>(pos);
      pos += s->size;
    }
  }
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    s->line_file_pos = 0;
    if (s->line_number_count != 0) {
      s->line_file_pos = static_cast<file_ptr>(pos);
      pos += uint64_t{s->line_number_count} * lineno::size;
    }
    s->moving_line_file_pos = s->line_file_pos;
  }
  // The symbol table follows the last line table, or the contents when there are no line numbers.
  cf->sym_filepos = static_cast<file_ptr>(pos);

  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    // A section whose contents are not in memory keeps its reserved range, but nothing is written
    // to it here.
    if (s->file_pos == 0 || s->contents == nullptr) continue;
    if (obx_seek(aobx, s->file_pos, SEEK_SET) != 0 ||
        obx_bwrite(s->contents, static_cast<file_ptr>(s->size), aobx) !=
            static_cast<file_ptr>(s->size))
      return false;
  }

  uint32_t first_global;
  // The helpers run after the layout, when the section numbers, line positions and symbol table
  // position are all set.
  if (!coff_renumber_symbols(aobx, &first_global)) return false;
  coff_mangle_symbols(aobx);
  if (!coff_write_symbols(aobx) || !coff_write_linenumbers(aobx)) return false;

  uint8_t hdr[scnhdr::size];
  // Offsets count from the start of the string table, whose first bytes are its own size. They are
  // right only if the long section names come first in that table, in list order.
  uint64_t strtab_offset = coff_string_size_size;
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    std::memset(hdr, 0, sizeof hdr);
    const size_t len = std::strlen(s->name);
    // Exactly eight characters still fit in the field, without a terminator. Only longer names go
    // through the string table.
    if (len > coff_symbol_name_length && bed->long_section_names) {
      char field[coff_symbol_name_length + 1];
      std::snprintf(field, sizeof field, "/%u", static_cast<unsigned>(strtab_offset));
      std::memcpy(hdr + scnhdr::name, field, std::strlen(field));
      // The extra 1 is the terminator. After a 4-byte size field, ".debug_abbrev" is stored as
      // "/4", and its 13 characters plus terminator put the next long name at "/18".
      strtab_offset += len + 1;
    } else {
      std::memcpy(hdr + scnhdr::name, s->name,
                  len < coff_symbol_name_length ? len : coff_symbol_name_length);
    }
    // The physical address and the relocation fields are not set, so they stay zero from the
    // memset.
    put32(aobx, s->vma, hdr, scnhdr::vaddr);
    put32(aobx, s->size, hdr, scnhdr::size_field);
    put32(aobx, static_cast<uint64_t>(s->file_pos), hdr, scnhdr::scnptr);
    put32(aobx, static_cast<uint64_t>(s->line_file_pos), hdr, scnhdr::lnnoptr);
    put16(aobx, s->line_number_count, hdr, scnhdr::nlnno);
    put32(aobx, characteristics_of(s), hdr, scnhdr::flags);
    // Section 1 goes to offset 20 and section 2 to offset 60, right behind the file header.
    const file_ptr at =
        static_cast<file_ptr>(filehdr::size + uint64_t(s->target_index - 1) * scnhdr::size);
    if (obx_seek(aobx, at, SEEK_SET) != 0 ||
        obx_bwrite(hdr, sizeof hdr, aobx) != static_cast<file_ptr>(sizeof hdr))
      return false;
  }

  // The fields not set below stay zero, so the header announces no optional header and carries no
  // time stamp.
  uint8_t fh[filehdr::size] = {};
  put16(aobx, i386_magic, fh, filehdr::magic);
  put16(aobx, aobx->section_count, fh, filehdr::nscns);
  put32(aobx, static_cast<uint64_t>(cf->sym_filepos), fh, filehdr::symptr);
  // Read only now, after the symbol helpers have run.
  put32(aobx, cf->raw_syment_count, fh, filehdr::nsyms);
  return obx_seek(aobx, 0, SEEK_SET) == 0 &&
         obx_bwrite(fh, sizeof fh, aobx) == static_cast<file_ptr>(sizeof fh);
}

// The vector: a base vector with the COFF helpers in its slots.
constexpr obx_target coff_vector(obx_target base, const char* name,
                                 const coff_backend_record* bed) {
  // Slots not assigned below keep the functions of the base vector, and only the object format is
  // given COFF handlers.
  obx_target v = base;
  v.name = name;
  v.flavour = obx_target_coff_flavour;
  // C names carry an underscore on this target, so main appears as _main in the symbol table.
  v.symbol_leading_char = '_';
  v.check_format[OBX_FORMAT_OBJECT] = coff_object_p;
  v.set_format[OBX_FORMAT_OBJECT] = set_object_format;
  v.write_contents[OBX_FORMAT_OBJECT] = write_object;
  v.close_and_cleanup = coff_close_and_cleanup;
  v.free_cached_info = coff_free_cached_info;
  v.new_section_hook = _obx_generic_new_section_hook;
  v.get_section_contents = _obx_generic_get_section_contents;
  v.get_section_contents_in_window = _obx_generic_get_section_contents_in_window;
  v.get_symtab_upper_bound = coff_get_symtab_upper_bound;
  v.canonicalize_symtab = coff_canonicalize_symtab;
  v.make_empty_symbol = coff_make_empty_symbol;
  v.print_symbol = coff_print_symbol;
  v.get_symbol_info = coff_get_symbol_info;
  v.is_local_label_name = _obx_coff_is_local_label_name;
  v.get_lineno = coff_get_lineno;
  v.find_nearest_line = coff_find_nearest_line;
  v.find_nearest_line_discriminator = coff_find_nearest_line_discriminator;
  v.find_inliner_info = coff_find_inliner_info;
  v.make_debug_symbol = coff_obx_make_debug_symbol;
  v.read_minisymbols = _obx_generic_read_minisymbols;
  v.minisymbol_to_symbol = _obx_generic_minisymbol_to_symbol;
  v.get_reloc_upper_bound = coff_get_reloc_upper_bound;
  // get_reloc_upper_bound still answers from the section's count, but no relocations are handed
  // out.
  v.canonicalize_reloc = _obx_norelocs_canonicalize_reloc;
  v.set_section_contents = _obx_generic_set_section_contents;
  v.sizeof_headers = coff_sizeof_headers;
  v.get_relocated_section_contents = obx_generic_get_relocated_section_contents;
  v.section_already_linked = _obx_coff_section_already_linked;
  // The vector stores the pointer and not a copy, so the record must outlive it, and a later
  // set_long_section_names shows through.
  v.backend_data = bed;
  return v;
}

}  // namespace coff_testing
