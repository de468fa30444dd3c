// Converting ELF32 records between their file layout and the library's
// records, and the writers and the checksum feed of the ELF32 class table.
//
// Every field goes through the header byte-order slots of the descriptor's
// target vector, so one routine serves both byte orders. Addresses are read
// unsigned unless the back end asks for sign extension (none of this
// library's back ends does).
//
// The file's 16-bit counts cannot hold more than 0xfeff sections or 0xfffe
// program headers. Beyond that the header carries an escape (0 sections,
// string-table index SHN_XINDEX, PN_XNUM program headers) and section
// header 0 carries the real value in sh_size, sh_link or sh_info. The
// library's records always hold real values; the escapes are made when
// the header is written and undone right after it is read.
#include <cstdio>
#include <cstring>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf.h"
#include "obx/elf/elf-write.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"


namespace {

// The name given to _obx_abort when a record cannot be expressed in the file format.
constexpr const char* elfcode_source_name = "/amiga/Morlane/tarvik/repo/obx/elfcode";

const obx_target& vec(const obx* aobx) { return *aobx->target; }

// Results are widened to 64 bits without a sign; callers narrow them to the type of the record's
// field. The pointer goes to the raw bytes of an external record.
uint64_t get16(const obx* aobx, const void* p) { return vec(aobx).header_get16(p); }
uint64_t get32(const obx* aobx, const void* p) { return vec(aobx).header_get32(p); }
// For fields that may be negative, such as addends: the bytes of 0xfffffffc come back as -4
// instead of 4294967292.
int64_t get_signed32(const obx* aobx, const void* p) {
  return vec(aobx).header_get_signed32(p);
}
void put16(const obx* aobx, uint64_t v, void* p) { vec(aobx).header_put16(v, p); }
void put32(const obx* aobx, uint64_t v, void* p) { vec(aobx).header_put32(v, p); }

// A descriptor without an ELF back end counts as not extending, so the swap routines also work
// when elf_backend_of gives null.
bool sign_extends_addresses(const obx* aobx) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  return bed != nullptr && bed->feature_bits.sign_extend_addresses;
}

// The choice matters from 0x80000000 upwards: read unsigned it stays 0x80000000, read signed it
// becomes 0xffffffff80000000 in 64 bits. The fields that hold addresses go through here, while
// sizes and offsets use get32 directly.
obx_vma get_address(const obx* aobx, const void* p) {
  if (sign_extends_addresses(aobx)) return static_cast<obx_vma>(get_signed32(aobx, p));
  return get32(aobx, p);
}

}  // namespace

// Leaves the counts as the file has them, so they may still be escapes.
// _obx_elf_undo_count_escapes has to run once section header 0 is available, which in turn needs
// the e_shoff read here.
void elf_swap_ehdr_in(obx* aobx, const elf32_external_ehdr* src, elf_internal_header* dst) {
  // The identification is a string of single bytes and has no byte order, so it is copied as it
  // stands.
  memcpy(dst->e_ident, src->e_ident, EI_NIDENT);
  dst->e_type = static_cast<uint16_t>(get16(aobx, src->e_type));
  dst->e_machine = static_cast<uint16_t>(get16(aobx, src->e_machine));
  dst->e_version = get32(aobx, src->e_version);
  dst->e_entry = get_address(aobx, src->e_entry);
  dst->e_phoff = static_cast<file_ptr>(get32(aobx, src->e_phoff));
  dst->e_shoff = static_cast<file_ptr>(get32(aobx, src->e_shoff));
  dst->e_flags = get32(aobx, src->e_flags);
  dst->e_ehsize = static_cast<uint32_t>(get16(aobx, src->e_ehsize));
  dst->e_phentsize = static_cast<uint32_t>(get16(aobx, src->e_phentsize));
  dst->e_phnum = static_cast<uint32_t>(get16(aobx, src->e_phnum));
  dst->e_shentsize = static_cast<uint32_t>(get16(aobx, src->e_shentsize));
  dst->e_shnum = static_cast<uint32_t>(get16(aobx, src->e_shnum));
  dst->e_shstrndx = static_cast<uint32_t>(get16(aobx, src->e_shstrndx));
}

// Makes the escapes but does not touch section header 0. A caller that writes the header to a file
// has to store the real counts there too, as obx_elf32_write_shdrs_and_ehdr does.
void elf_swap_ehdr_out(obx* aobx, const elf_internal_header* src, elf32_external_ehdr* dst) {
  memcpy(dst->e_ident, src->e_ident, EI_NIDENT);
  put16(aobx, src->e_type, dst->e_type);
  put16(aobx, src->e_machine, dst->e_machine);
  put32(aobx, src->e_version, dst->e_version);
  put32(aobx, src->e_entry, dst->e_entry);
  put32(aobx, static_cast<uint64_t>(src->e_phoff), dst->e_phoff);
  put32(aobx, static_cast<uint64_t>(src->e_shoff), dst->e_shoff);
  put32(aobx, src->e_flags, dst->e_flags);
  put16(aobx, src->e_ehsize, dst->e_ehsize);
  put16(aobx, src->e_phentsize, dst->e_phentsize);
  // With 70000 program headers the field gets PN_XNUM. A count equal to PN_XNUM comes out the same
  // by either branch, and the writer stores that one in section header 0 as well.
  put16(aobx, src->e_phnum > PN_XNUM ? PN_XNUM : src->e_phnum, dst->e_phnum);
  put16(aobx, src->e_shentsize, dst->e_shentsize);
  // The largest count that fits is 0xfeff; from 0xff00 on the field is 0. The string-table index
  // below has the same limit but escapes to SHN_XINDEX, because 0 is a valid index there and means
  // that no such table exists.
  put16(aobx, src->e_shnum >= SHN_LORESERVE_FILE ? 0 : src->e_shnum, dst->e_shnum);
  put16(aobx, src->e_shstrndx >= SHN_LORESERVE_FILE ? SHN_XINDEX_FILE : src->e_shstrndx,
        dst->e_shstrndx);
}

// Fills the fields that come from the file and resets the two that do not.
void elf_swap_shdr_in(obx* aobx, const elf32_external_shdr* src,
                      elf_internal_section_header* dst) {
  dst->sh_name = static_cast<uint32_t>(get32(aobx, src->sh_name));
  dst->sh_type = static_cast<uint32_t>(get32(aobx, src->sh_type));
  dst->sh_flags = get32(aobx, src->sh_flags);
  dst->sh_addr = get_address(aobx, src->sh_addr);
  dst->sh_offset = static_cast<file_ptr>(get32(aobx, src->sh_offset));
  dst->sh_size = get32(aobx, src->sh_size);
  dst->sh_link = static_cast<uint32_t>(get32(aobx, src->sh_link));
  dst->sh_info = static_cast<uint32_t>(get32(aobx, src->sh_info));
  dst->sh_addralign = get32(aobx, src->sh_addralign);
  dst->sh_entsize = get32(aobx, src->sh_entsize);
  // These pointers exist only in memory. They have to be null rather than left over, since the
  // checksum feed takes a non-null pointer as a source of bytes.
  dst->section = nullptr;
  dst->contents = nullptr;
}

// The section and contents pointers have no place in the file and are dropped; the other fields go
// out as they are, so header 0 must already hold the real counts when it gets here.
void elf_swap_shdr_out(obx* aobx, const elf_internal_section_header* src,
                       elf32_external_shdr* dst) {
  put32(aobx, src->sh_name, dst->sh_name);
  put32(aobx, src->sh_type, dst->sh_type);
  put32(aobx, src->sh_flags, dst->sh_flags);
  put32(aobx, src->sh_addr, dst->sh_addr);
  put32(aobx, static_cast<uint64_t>(src->sh_offset), dst->sh_offset);
  put32(aobx, src->sh_size, dst->sh_size);
  put32(aobx, src->sh_link, dst->sh_link);
  put32(aobx, src->sh_info, dst->sh_info);
  put32(aobx, src->sh_addralign, dst->sh_addralign);
  put32(aobx, src->sh_entsize, dst->sh_entsize);
}

// Both the virtual and the physical address follow the back end's rule on sign extension, while
// p_offset and the sizes are read unsigned.
void obx_elf32_swap_phdr_in(obx* aobx, const elf32_external_phdr* src,
                            elf_internal_program_header* dst) {
  dst->p_type = get32(aobx, src->p_type);
  dst->p_offset = static_cast<file_ptr>(get32(aobx, src->p_offset));
  dst->p_vaddr = get_address(aobx, src->p_vaddr);
  dst->p_paddr = get_address(aobx, src->p_paddr);
  dst->p_filesz = get32(aobx, src->p_filesz);
  dst->p_memsz = get32(aobx, src->p_memsz);
  dst->p_flags = get32(aobx, src->p_flags);
  dst->p_align = get32(aobx, src->p_align);
}

void obx_elf32_swap_phdr_out(obx* aobx, const elf_internal_program_header* src,
                             elf32_external_phdr* dst) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  // Some back ends want the physical address written as 0. The record itself keeps its value, so
  // only the file shows the difference.
  bool paddr_to_zero = bed != nullptr && bed->feature_bits.paddr_to_zero;
  put32(aobx, src->p_type, dst->p_type);
  put32(aobx, static_cast<uint64_t>(src->p_offset), dst->p_offset);
  put32(aobx, src->p_vaddr, dst->p_vaddr);
  put32(aobx, paddr_to_zero ? 0 : src->p_paddr, dst->p_paddr);
  put32(aobx, src->p_filesz, dst->p_filesz);
  put32(aobx, src->p_memsz, dst->p_memsz);
  put32(aobx, src->p_flags, dst->p_flags);
  put32(aobx, src->p_align, dst->p_align);
}

// pshn points at the symbol's entry in the extended index table, or is null when the file has
// none. On false the symbol is only partly filled: st_shndx and target_internal have not been set.
bool obx_elf32_swap_symbol_in(obx* aobx, const void* psym, const void* pshn,
                              elf_internal_symbol* dst) {
  const auto* src = static_cast<const elf32_external_sym*>(psym);
  dst->st_name = get32(aobx, src->st_name);
  dst->st_value = get_address(aobx, src->st_value);
  dst->st_size = get32(aobx, src->st_size);
  dst->st_info = src->st_info[0];
  dst->st_other = src->st_other[0];
  uint32_t shndx = static_cast<uint32_t>(get16(aobx, src->st_shndx));
  // The 16-bit field holds the escape, so the real section number is the 32-bit word in the
  // extended table. That word is taken as it is and must not go through elf_shndx_from_file, which
  // is meant for the 16-bit values.
  if (shndx == SHN_XINDEX_FILE) {
    if (pshn == nullptr) return false;
    shndx = static_cast<uint32_t>(get32(aobx, pshn));
  } else {
    shndx = elf_shndx_from_file(shndx);
  }
  dst->st_shndx = shndx;
  // Has no counterpart in the file, so it starts from a known value.
  dst->target_internal = 0;
  return true;
}

// The caller must supply pshn whenever a symbol may lie in a section numbered 0xff00 or higher;
// for other symbols nothing is stored through it, and the caller has to see to the contents of
// that slot.
void obx_elf32_swap_symbol_out(obx* aobx, const elf_internal_symbol* src, void* psym,
                               void* pshn) {
  auto* dst = static_cast<elf32_external_sym*>(psym);
  put32(aobx, src->st_name, dst->st_name);
  put32(aobx, src->st_value, dst->st_value);
  put32(aobx, src->st_size, dst->st_size);
  dst->st_info[0] = src->st_info;
  dst->st_other[0] = src->st_other;
  uint32_t index = src->st_shndx;
  // Real section numbers can run into the range that the file reserves, whereas the library keeps
  // its own reserved values higher up, from SHN_LORESERVE. An index between the two limits is
  // therefore a true section, such as number 0xff05, and its full value goes to the extended
  // table.
  if (index >= SHN_LORESERVE_FILE && index < SHN_LORESERVE) {
    // Without a slot the number would be lost and the symbol would end up in the wrong section, so
    // this stops the program instead of returning an error.
    if (pshn == nullptr) _obx_abort(elfcode_source_name, __LINE__, "obx_elf32_swap_symbol_out");
    put32(aobx, index, pshn);
  }
  put16(aobx, elf_shndx_to_file(index), dst->st_shndx);
}

void obx_elf32_swap_reloc_in(obx* aobx, const void* psrc, elf_internal_reloc* dst) {
  const auto* src = static_cast<const elf32_external_rel*>(psrc);
  dst->r_offset = get32(aobx, src->r_offset);
  dst->r_info = get32(aobx, src->r_info);
  // A REL entry has no addend field; the addend is part of the bytes being relocated. Zero keeps
  // the record usable by code that handles both kinds.
  dst->r_addend = 0;
}

// r_addend is not written, since the format has no room for it. A caller with a non-zero addend
// must have put it into the section's bytes.
void obx_elf32_swap_reloc_out(obx* aobx, const elf_internal_reloc* src, void* pdst) {
  auto* dst = static_cast<elf32_external_rel*>(pdst);
  put32(aobx, src->r_offset, dst->r_offset);
  put32(aobx, src->r_info, dst->r_info);
}

void obx_elf32_swap_reloca_in(obx* aobx, const void* psrc, elf_internal_reloc* dst) {
  const auto* src = static_cast<const elf32_external_rela*>(psrc);
  dst->r_offset = get32(aobx, src->r_offset);
  dst->r_info = get32(aobx, src->r_info);
  // Addends are signed, so this uses the signed reader whatever the back end says about addresses.
  dst->r_addend = get_signed32(aobx, src->r_addend);
}

void obx_elf32_swap_reloca_out(obx* aobx, const elf_internal_reloc* src, void* pdst) {
  auto* dst = static_cast<elf32_external_rela*>(pdst);
  put32(aobx, src->r_offset, dst->r_offset);
  put32(aobx, src->r_info, dst->r_info);
  // A negative addend goes out in two's complement: -4 is stored as 0xfffffffc, which
  // obx_elf32_swap_reloca_in turns back into -4.
  put32(aobx, static_cast<uint64_t>(src->r_addend), dst->r_addend);
}

// Tag and value are both read unsigned, and the value is the same field whether the tag makes it a
// number or an address.
void obx_elf32_swap_dyn_in(obx* aobx, const void* psrc, elf_internal_dynamic* dst) {
  const auto* src = static_cast<const elf32_external_dyn*>(psrc);
  dst->d_tag = get32(aobx, src->d_tag);
  dst->d_val = get32(aobx, src->d_val);
}

void obx_elf32_swap_dyn_out(obx* aobx, const elf_internal_dynamic* src, void* pdst) {
  auto* dst = static_cast<elf32_external_dyn*>(pdst);
  put32(aobx, src->d_tag, dst->d_tag);
  put32(aobx, src->d_val, dst->d_val);
}

// Looks at the four magic bytes alone. Class, byte order and version need their own checks before
// the rest of the header is believed.
bool elf_file_p(const elf32_external_ehdr* header) {
  return header->e_ident[EI_MAG0] == ELFMAG0 && header->e_ident[EI_MAG1] == ELFMAG1 &&
         header->e_ident[EI_MAG2] == ELFMAG2 && header->e_ident[EI_MAG3] == ELFMAG3;
}

// shdr0 must point at section header 0, already converted from the file, because it is read
// without a null check. A false result means that the section count makes no sense, and the header
// is then unchanged.
bool _obx_elf_undo_count_escapes(elf_internal_header* header,
                                 const elf_internal_section_header* shdr0) {
  if (header->e_shnum == 0) {
    // A header count of 0 sends the reader here, so a 0 in sh_size leaves no count at all. The
    // upper bound keeps section numbers clear of the values that the library reserves for itself.
    if (shdr0->sh_size == 0 || shdr0->sh_size >= SHN_LORESERVE) return false;
    header->e_shnum = static_cast<uint32_t>(shdr0->sh_size);
  }
  if (header->e_shstrndx == SHN_XINDEX_FILE) header->e_shstrndx = shdr0->sh_link;
  // With sh_info at 0 there is no hidden count, and PN_XNUM is taken as the literal number of
  // program headers.
  if (header->e_phnum == PN_XNUM && shdr0->sh_info != 0) header->e_phnum = shdr0->sh_info;
  return true;
}

// Writes at the current position, so the caller has to seek first. It returns 0 on success and -1
// on failure, unlike the bool functions around it, and a failure can leave some of the headers
// written.
int obx_elf32_write_out_phdrs(obx* aobx, const elf_internal_program_header* phdr,
                              unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    elf32_external_phdr extphdr;
    obx_elf32_swap_phdr_out(aobx, &phdr[i], &extphdr);
    if (obx_bwrite(&extphdr, sizeof(extphdr), aobx) != sizeof(extphdr)) return -1;
  }
  return 0;
}

// Writes the file header at offset 0 and then the whole section header table at e_shoff. The
// counts and e_shoff must be final by now. Both parts seek for themselves, so the position on
// entry does not matter.
bool obx_elf32_write_shdrs_and_ehdr(obx* aobx) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  elf_internal_header* ehdr = &tdata->header;

  elf32_external_ehdr x_ehdr;
  elf_swap_ehdr_out(aobx, ehdr, &x_ehdr);
  if (obx_seek(aobx, 0, SEEK_SET) != 0 ||
      obx_bwrite(&x_ehdr, sizeof(x_ehdr), aobx) != sizeof(x_ehdr))
    return false;

  // The real counts that the header escaped.
  elf_internal_section_header* shdr0 =
      tdata->section_headers != nullptr && tdata->section_count != 0 ? tdata->section_headers[0]
                                                                     : nullptr;
  // This has to happen before the table is converted below, or header 0 would go out without the
  // real counts. The change stays in the in-memory header. With 70000 sections, the file header
  // says 0 and sh_size says 70000.
  if (shdr0 != nullptr) {
    if (ehdr->e_phnum >= PN_XNUM) shdr0->sh_info = ehdr->e_phnum;
    if (ehdr->e_shnum >= SHN_LORESERVE_FILE) shdr0->sh_size = ehdr->e_shnum;
    if (ehdr->e_shstrndx >= SHN_LORESERVE_FILE) shdr0->sh_link = ehdr->e_shstrndx;
  }

  obx_size_type amount;
  // The product is the count times the 40 bytes of an ELF32 section header, so 10 sections need
  // 400 bytes. An overflow is reported as lack of memory, as no such buffer could be had.
  if (obx_mul_overflows(ehdr->e_shnum, sizeof(elf32_external_shdr), &amount)) {
    obx_set_error(obx_error_no_memory);
    return false;
  }
  auto* x_shdr = static_cast<elf32_external_shdr*>(obx_alloc(aobx, amount));
  if (x_shdr == nullptr) return false;
  // The loop runs to the count announced in the header, not to section_count. A slot with no
  // header behind it becomes 40 zero bytes, which reads as an unused section and keeps later
  // headers at their right index.
  for (uint32_t i = 0; i < ehdr->e_shnum; ++i) {
    const elf_internal_section_header* shdr =
        tdata->section_headers != nullptr && i < tdata->section_count ? tdata->section_headers[i]
                                                                      : nullptr;
    if (shdr != nullptr)
      elf_swap_shdr_out(aobx, shdr, &x_shdr[i]);
    else
      memset(&x_shdr[i], 0, sizeof(x_shdr[i]));
  }
  // Converting everything first allows a single seek and a single write for the table.
  return obx_seek(aobx, ehdr->e_shoff, SEEK_SET) == 0 &&
         obx_bwrite(x_shdr, static_cast<file_ptr>(amount), aobx) ==
             static_cast<file_ptr>(amount);
}

namespace {

int32_t output_symbol_index(obx* aobx, obx_symbol** sym) {
  return _obx_elf_symbol_from_obx_symbol(aobx, sym);
}

bool foreign_reloc_ok(obx* aobx, obx_reloc* reloc) { return _obx_elf_validate_reloc(aobx, reloc); }

}  // namespace

// Converts the outgoing relocations of one section into file form and hangs the bytes on the
// relocation header; writing them to the file is left to others. data points to a bool that is
// shared between calls: once it is true, later calls return at once, so a caller can run through
// its sections and test it at the end.
void obx_elf32_write_relocs(obx* aobx, obx_section* sec, void* data) {
  bool* failed = static_cast<bool*>(data);
  if (*failed) return;
  if ((sec->flags & SEC_RELOC) == 0 || sec->reloc_count == 0 || sec->relocs_out == nullptr)
    return;

  // A section whose relocation header was never made has nowhere to put
  // its entries.
  elf_section_info* info = elf_section_info_of(sec);
  elf_internal_section_header* rela_hdr = nullptr;
  // A RELA header is preferred when both exist. All entries of the section go into the one table
  // picked here.
  if (info != nullptr) rela_hdr = info->rela.header != nullptr ? info->rela.header : info->rel.header;
  if (rela_hdr == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    *failed = true;
    return;
  }

  // The header's type decides the size and the converter together, so the two cannot get out of
  // step.
  size_t entry_size;
  void (*swap_out)(obx*, const elf_internal_reloc*, void*);
  if (rela_hdr->sh_type == SHT_RELA) {
    entry_size = sizeof(elf32_external_rela);
    swap_out = obx_elf32_swap_reloca_out;
  } else if (rela_hdr->sh_type == SHT_REL) {
    entry_size = sizeof(elf32_external_rel);
    swap_out = obx_elf32_swap_reloc_out;
  } else {
    _obx_abort(elfcode_source_name, __LINE__, "obx_elf32_write_relocs");
  }

  // Entries are written entry_size apart; a smaller entry size in the
  // header would make the table too small for them.
  obx_size_type size;
  if (rela_hdr->sh_entsize < entry_size ||
      obx_mul_overflows(rela_hdr->sh_entsize, sec->reloc_count, &size)) {
    obx_set_error(obx_error_bad_value);
    *failed = true;
    return;
  }
  rela_hdr->sh_size = size;
  // The buffer comes from the descriptor and must stay around as long as the header, because the
  // checksum feed reads it through contents as well.
  rela_hdr->contents = static_cast<uint8_t*>(obx_zalloc(aobx, size));
  if (rela_hdr->contents == nullptr) {
    *failed = true;
    return;
  }

  // Executables and shared objects give addresses, relocatable files
  // offsets into the section.
  obx_vma address_offset = (aobx->flags & (OBX_EXECUTABLE | OBX_DYNAMIC)) != 0 ? sec->vma : 0;

  uint8_t* dst = rela_hdr->contents;
  obx_symbol* last_sym = nullptr;
  // Remembers the last symbol looked up, which spares the search when neighbouring relocations
  // name the same one. The index is meaningful only after a lookup has succeeded, and a null
  // last_sym keeps it from being used before that.
  int32_t last_sym_idx = 0;
  for (uint32_t i = 0; i < sec->reloc_count; ++i, dst += entry_size) {
    obx_reloc* ptr = sec->relocs_out[i];
    obx_symbol* sym = *ptr->sym_ptr;
    int32_t n;
    if (sym == last_sym) {
      n = last_sym_idx;
    } else if (obx_is_abs_section(sym->section) && sym->value == 0) {
      // An absolute symbol of value 0 adds nothing, so the entry needs no symbol at all. The
      // remembered pair is left alone here: for the symbols A, absolute zero, A the third entry
      // still reuses A's index.
      n = STN_UNDEF;
    } else {
      last_sym = sym;
      // The lookup gets the address of the local copy, so it cannot redirect the relocation's own
      // symbol pointer.
      n = output_symbol_index(aobx, &sym);
      if (n < 0) {
        *failed = true;
        return;
      }
      last_sym_idx = n;
    }

    // A symbol from a descriptor with another target may bring a relocation kind this one does not
    // know. The check gets the relocation itself and has to run before howto and addend are read
    // below. A symbol without an owner skips it.
    obx* owner = (*ptr->sym_ptr)->owner;
    if (owner != nullptr && owner->target != aobx->target && !foreign_reloc_ok(aobx, ptr)) {
      *failed = true;
      return;
    }

    elf_internal_reloc rel;
    rel.r_offset = ptr->address + address_offset;
    // ELF32 packs the symbol index above an 8-bit type: index 5 with type 2 gives 0x502.
    rel.r_info = elf32_r_info(static_cast<uint32_t>(n), ptr->howto->type);
    // Set for both kinds of table; the REL converter simply does not write it.
    rel.r_addend = ptr->addend;
    swap_out(aobx, &rel, dst);
  }
}

// Hands the file's content to process piece by piece in file form: the header, the program
// headers, then each section header followed by its bytes. The order of the pieces is part of the
// result for any checksum that depends on order, so changing it changes the sum.
bool obx_elf32_checksum_contents(obx* aobx,
                                 void (*process)(const void* bytes, size_t length, void* arg),
                                 void* arg) {
  elf_file_data* tdata = elf_file_data_of(aobx);

  // Works on a copy, because the real header still needs its offsets. Zeroing them keeps the
  // position of the two header tables out of the sum.
  elf_internal_header ehdr = tdata->header;
  ehdr.e_phoff = 0;
  ehdr.e_shoff = 0;
  elf32_external_ehdr x_ehdr;
  elf_swap_ehdr_out(aobx, &ehdr, &x_ehdr);
  process(&x_ehdr, sizeof(x_ehdr), arg);

  if (tdata->program_headers != nullptr) {
    for (uint32_t i = 0; i < tdata->header.e_phnum; ++i) {
      elf32_external_phdr x_phdr;
      obx_elf32_swap_phdr_out(aobx, &tdata->program_headers[i], &x_phdr);
      process(&x_phdr, sizeof(x_phdr), arg);
    }
  }

  for (uint32_t i = 0; tdata->section_headers != nullptr && i < tdata->section_count; ++i) {
    const elf_internal_section_header* hdr = tdata->section_headers[i];
    // An empty slot feeds nothing, whereas the writer above fills it with zero bytes.
    if (hdr == nullptr) continue;
    elf_internal_section_header shdr = *hdr;
    // Again on a copy: where a section lies in the file does not count, but its size, address and
    // flags do.
    shdr.sh_offset = 0;
    elf32_external_shdr x_shdr;
    elf_swap_shdr_out(aobx, &shdr, &x_shdr);
    process(&x_shdr, sizeof(x_shdr), arg);

    if (shdr.contents != nullptr) {
      // Bytes attached to the header itself, such as the relocation tables built above, come
      // before those of the section and are fed in full length.
      process(shdr.contents, shdr.sh_size, arg);
      continue;
    }
    // A NOBITS section occupies no bytes in the file, and a header without a section has no
    // further source to read from. Both have already contributed their headers.
    if (shdr.sh_type == SHT_NOBITS || shdr.section == nullptr) continue;
    obx_section* sec = shdr.section;
    if (sec->contents == nullptr) {
      // The flag would claim that the contents are in memory while the pointer is null, so it is
      // cleared before the read. The bytes fetched stay with the section, and a later call finds
      // them there.
      sec->flags &= ~SEC_IN_MEMORY;
      if (!obx_malloc_and_get_section(aobx, sec, &sec->contents)) continue;
    }
    // A section may have shrunk since its header was read (a group loses
    // the words of its relocation members); never feed more than it holds.
    if (sec->contents != nullptr)
      process(sec->contents, shdr.sh_size < sec->size ? shdr.sh_size : sec->size, arg);
  }
  return true;
}

// The two readers come with the ELF symbol and relocation reader, which
// fills their slots.
constexpr elf_class_info _obx_elf32_size_info = {
    .header_size = sizeof(elf32_external_ehdr),
    .program_header_size = sizeof(elf32_external_phdr),
    .section_header_size = sizeof(elf32_external_shdr),
    .rel_size = sizeof(elf32_external_rel),
    .rela_size = sizeof(elf32_external_rela),
    .symbol_size = sizeof(elf32_external_sym),
    .dynamic_entry_size = sizeof(elf32_external_dyn),
    .note_header_size = 13,
    .hash_entry_size = 4,
    .relocs_per_external_reloc = 1,
    .address_bits = 32,
    .file_align_log2 = 2,
    .class_code = ELFCLASS32,
    .version_code = EV_CURRENT,
    .write_out_phdrs = obx_elf32_write_out_phdrs,
    .write_shdrs_and_ehdr = obx_elf32_write_shdrs_and_ehdr,
    .checksum_contents = obx_elf32_checksum_contents,
    .write_out_relocs = obx_elf32_write_relocs,
    .swap_symbol_in = obx_elf32_swap_symbol_in,
    .swap_symbol_out = obx_elf32_swap_symbol_out,
    .slurp_reloc_table = obx_elf32_slurp_reloc_table,
    .slurp_symbol_table = obx_elf32_slurp_symbol_table,
    .swap_dyn_in = obx_elf32_swap_dyn_in,
    .swap_dyn_out = obx_elf32_swap_dyn_out,
    .swap_reloc_in = obx_elf32_swap_reloc_in,
    .swap_reloc_out = obx_elf32_swap_reloc_out,
    .swap_reloca_in = obx_elf32_swap_reloca_in,
    .swap_reloca_out = obx_elf32_swap_reloca_out,
};
