// Recognising ELF32 files and making sections from their headers.
//
// Recognition reads the file header, the whole section header table and
// the program header table into the per-file data, then walks the section
// headers in index order. Headers depend on one another (a relocation
// section on its symbol table and target, a string table on whoever links
// to it), so handling one header may first handle others. That walk guards
// against loops and against dependency chains deeper than any sound file
// has, and it keeps per-recognition indexes so that a file of many sections
// is not scanned once per section.
//
// A file that is refused leaves the descriptor as it was: the state is
// saved before anything is changed and put back on every failure.
#include "obx/elf/elf-read.h"

#include <libintl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/archive/archive.h"
#include "obx/core/debuglink.h"
#include "obx/elf/elf-attrs.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-notes.h"
#include "obx/elf/elf.h"
#include "obx/core/format.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

// Dependencies of sound files are a few levels deep (a relocation section,
// its symbol table, that table's extended indices); anything deeper is a
// damaged file, refused before it can exhaust the stack.
constexpr unsigned max_header_depth = 32;

// The walk over the section headers of one descriptor.
struct header_walk {
  // walk_scope compares this with the descriptor in hand to decide whether the current walk can be
  // shared or a new one is needed.
  obx* aobx = nullptr;
  // One flag per header index, set while that header is being handled. Meeting a set flag means
  // the header depends on itself through others. The flag is cleared afterwards, so asking for a
  // finished header again is no loop.
  std::vector<uint8_t> busy;
  // Number of obx_section_from_shdr calls now nested, held at or below max_header_depth.
  unsigned depth = 0;
  // Filled for a recognition: the headers that link to each index (by the
  // links read from the file), and the symbol tables of the file.
  bool indexed = false;
  // Holds one entry more than there are headers: the headers linking to t are
  // linked[link_start[t]] up to, but not including, linked[link_start[t + 1]].
  std::vector<uint32_t> link_start;
  std::vector<uint32_t> linked;
  uint32_t symbol_table_count = 0;
  // The symbol table seen last while indexing, so it means something only when symbol_table_count
  // is 1.
  uint32_t only_symbol_table = 0;
};

// The handlers read the walk from here rather than taking it as an argument. It is set before any
// handler runs, and whoever replaces it puts the previous value back, so a walk of one descriptor
// can run inside a walk of another.
header_walk* current_walk = nullptr;

// Gives nullptr for missing per-file data, a missing table or an index past the end, so callers
// can pass an index they have not checked.
elf_internal_section_header* header_at(const elf_file_data* tdata, uint32_t index) {
  if (tdata == nullptr || tdata->section_headers == nullptr || index >= tdata->section_count)
    return nullptr;
  return tdata->section_headers[index];
}

bool is_symbol_table(const elf_internal_section_header* hdr) {
  return hdr != nullptr && (hdr->sh_type == SHT_SYMTAB || hdr->sh_type == SHT_DYNSYM);
}

bool is_reloc_section(const elf_internal_section_header* hdr) {
  return hdr != nullptr && (hdr->sh_type == SHT_REL || hdr->sh_type == SHT_RELA);
}

// A counting sort of the headers by link. With four headers, where 1, 2 and 3 link to 3, 0 and 3,
// the counts are 0 1 0 0 2 and their running sums 0 1 1 1 3. linked becomes 2, 1, 3, and target 3
// owns places 1 and 2, which hold headers 1 and 3. Every pointer in section_headers must be filled
// in before this runs.
void index_headers(header_walk* w, const elf_file_data* tdata) {
  const uint32_t n = tdata->section_count;
  w->link_start.assign(n + 1, 0);
  for (uint32_t i = 1; i < n; ++i) {
    uint32_t link = tdata->section_headers[i]->sh_link;
    // The count goes one place up so that the running sum below turns it into the start of the
    // next group. Links past the table have no group and are left out here and in the second pass
    // alike; both passes must skip the same ones.
    if (link < n) ++w->link_start[link + 1];
    if (is_symbol_table(tdata->section_headers[i])) {
      ++w->symbol_table_count;
      w->only_symbol_table = i;
    }
  }
  for (uint32_t i = 0; i < n; ++i) w->link_start[i + 1] += w->link_start[i];
  w->linked.assign(w->link_start[n], 0);
  // Next free place in each group. It is a copy because link_start itself must stay intact for the
  // lookups; the last sum is an end and not a group, so it is dropped.
  std::vector<uint32_t> fill(w->link_start.begin(), w->link_start.end() - 1);
  for (uint32_t i = 1; i < n; ++i) {
    uint32_t link = tdata->section_headers[i]->sh_link;
    if (link < n) w->linked[fill[link]++] = i;
  }
  w->indexed = true;
}

// The headers from index 1 on whose link is target, in index order.
std::vector<uint32_t> headers_linking_to(const header_walk* w, const elf_file_data* tdata,
                                         uint32_t target) {
  std::vector<uint32_t> out;
  // The index keeps the links as they were read, while handlers may since have rewritten sh_link,
  // so each hit is checked against the header again. The result is a separate vector, which lets
  // the caller handle headers while going through it.
  if (w->indexed) {
    for (uint32_t k = w->link_start[target]; k < w->link_start[target + 1]; ++k)
      if (tdata->section_headers[w->linked[k]]->sh_link == target) out.push_back(w->linked[k]);
    return out;
  }
  for (uint32_t i = 1; i < tdata->section_count; ++i)
    if (tdata->section_headers[i]->sh_link == target) out.push_back(i);
  return out;
}

// The one symbol table of the file, or 0 when it has none or several.
uint32_t sole_symbol_table(const header_walk* w, const elf_file_data* tdata) {
  // Header 0 is never counted as a symbol table, which leaves 0 free to mean that there is no
  // single one.
  if (w->indexed) return w->symbol_table_count == 1 ? w->only_symbol_table : 0;
  uint32_t found = 0;
  for (uint32_t i = 1; i < tdata->section_count; ++i) {
    if (!is_symbol_table(tdata->section_headers[i])) continue;
    if (found != 0) return 0;
    found = i;
  }
  return found;
}

// Makes the walk of aobx current for the lifetime of the scope; a walk of
// that descriptor that is already current is shared.
class walk_scope {
 public:
  // The per-file data must exist, since busy is sized from its section count. When a walk of the
  // same descriptor is current, own_ stays unused and previous_ equals current_walk, so the
  // destructor changes nothing. Sharing matters: a fresh walk for each nested call would start
  // with clear busy flags and depth 0, and loops would go unnoticed.
  explicit walk_scope(obx* aobx) : previous_(current_walk) {
    if (current_walk != nullptr && current_walk->aobx == aobx) return;
    own_.aobx = aobx;
    own_.busy.assign(elf_file_data_of(aobx)->section_count, 0);
    current_walk = &own_;
  }
  ~walk_scope() { current_walk = previous_; }
  // current_walk may point at own_ inside this object, so a copy would carry a pointer to the
  // wrong walk.
  walk_scope(const walk_scope&) = delete;
  walk_scope& operator=(const walk_scope&) = delete;
  header_walk* walk() { return current_walk; }

 private:
  header_walk own_;
  header_walk* previous_;
};

// Returns false so that the caller can report the loop and fail in one statement.
bool sections_depend_in_a_loop(obx* aobx) {
  _obx_error_handler(_obx_msg("%B: warning: loop in section dependencies detected"), aobx);
  return false;
}

// Debugging sections by name, looked up by the second character.
bool is_debugging_name(const char* name) {
  // The strncmp tests match prefixes, so .debug and .debug_info both pass. A name of a lone dot
  // reaches the default case through its terminating zero.
  if (name[0] != '.') return false;
  switch (name[1]) {
    case 'd':
      return strncmp(name, ".debug", 6) == 0;
    case 'g':
      if (name[2] == 'n') return strncmp(name, ".gnu.linkonce.wi.", 17) == 0;
      if (name[2] == 'd') return memcmp(name, ".gdb_index", 11) == 0;
      return false;
    case 'l':
      return strncmp(name, ".line", 5) == 0;
    case 's':
      return strncmp(name, ".stab", 5) == 0;
    case 'z':
      return strncmp(name, ".zdebug", 7) == 0;
    default:
      return false;
  }
}

// Works from the header and the name alone. A .text of type SHT_PROGBITS with SHF_ALLOC and
// SHF_EXECINSTR gets contents, alloc, load, readonly and code; a .bss of type SHT_NOBITS with
// SHF_ALLOC and SHF_WRITE gets just SEC_ALLOC.
uint32_t flags_from_header(const elf_internal_section_header* hdr, const char* name) {
  uint32_t flags = SEC_NO_FLAGS;
  if (hdr->sh_type != SHT_NOBITS) flags |= SEC_HAS_CONTENTS;
  if (hdr->sh_type == SHT_GROUP) flags |= SEC_GROUP | SEC_EXCLUDE;
  if ((hdr->sh_flags & SHF_ALLOC) != 0) {
    flags |= SEC_ALLOC;
    if (hdr->sh_type != SHT_NOBITS) flags |= SEC_LOAD;
  }
  // ELF marks what is writable and the section flags mark what is not, so the sense is turned
  // round here.
  if ((hdr->sh_flags & SHF_WRITE) == 0) flags |= SEC_READONLY;
  if ((hdr->sh_flags & SHF_EXECINSTR) != 0)
    flags |= SEC_CODE;
  else if ((flags & SEC_LOAD) != 0)
    flags |= SEC_DATA;
  if ((hdr->sh_flags & SHF_MERGE) != 0) {
    flags |= SEC_MERGE;
    if ((hdr->sh_flags & SHF_STRINGS) != 0) flags |= SEC_STRINGS;
  }
  if ((hdr->sh_flags & SHF_TLS) != 0) flags |= SEC_THREAD_LOCAL;
  if ((hdr->sh_flags & SHF_EXCLUDE) != 0) flags |= SEC_EXCLUDE;
  // A section that takes memory at run time is not treated as debugging whatever its name, which
  // also keeps settle_compression from renaming it.
  if ((flags & SEC_ALLOC) == 0 && is_debugging_name(name)) flags |= SEC_DEBUGGING;
  return flags;
}

// Whether the program header can hold the section.
bool section_in_segment(const elf_internal_section_header* hdr,
                        const elf_internal_program_header* phdr) {
  // Thread-local sections may lie in PT_TLS, PT_GNU_RELRO or PT_LOAD segments and in no others;
  // the rest may lie in anything but PT_TLS and PT_PHDR.
  const bool tls = (hdr->sh_flags & SHF_TLS) != 0;
  const uint64_t type = phdr->p_type;
  if (tls ? !(type == PT_TLS || type == PT_GNU_RELRO || type == PT_LOAD)
          : (type == PT_TLS || type == PT_PHDR))
    return false;

  const bool nobits = hdr->sh_type == SHT_NOBITS;
  // Thread-local zero data such as .tbss takes up address space just in the PT_TLS template.
  // Against other segments it counts as empty, or it would seem to overlap what follows it.
  const uint64_t size = tls && nobits && type != PT_TLS ? 0 : hdr->sh_size;
  const auto offset = static_cast<uint64_t>(hdr->sh_offset);
  const auto p_offset = static_cast<uint64_t>(phdr->p_offset);
  if (!nobits) {
    if (offset < p_offset) return false;
    // The order is checked first and the sizes are compared by subtraction, so no sum of offset
    // and size can wrap. For p_offset 0x1000 and p_filesz 0x200, a section at 0x1180 gives d =
    // 0x180 and leaves room for 0x80 bytes; a size of 0x81 is refused.
    uint64_t d = offset - p_offset;
    if (d > phdr->p_filesz || hdr->sh_size > phdr->p_filesz - d) return false;
  }
  const bool alloc = (hdr->sh_flags & SHF_ALLOC) != 0;
  if (alloc) {
    if (hdr->sh_addr < phdr->p_vaddr) return false;
    uint64_t d = hdr->sh_addr - phdr->p_vaddr;
    if (d > phdr->p_memsz || size > phdr->p_memsz - d) return false;
  }
  // An empty section exactly at the start or end of a PT_DYNAMIC segment passes the range tests
  // above, yet merely touches the segment. It has to lie strictly inside to count.
  if (size == 0 && type == PT_DYNAMIC && phdr->p_memsz != 0) {
    if (!nobits && !(offset > p_offset && offset - p_offset < phdr->p_filesz)) return false;
    if (alloc && !(hdr->sh_addr > phdr->p_vaddr && hdr->sh_addr - phdr->p_vaddr < phdr->p_memsz))
      return false;
  }
  return true;
}

// Replaces the load address, which _obx_elf_make_section_from_shdr has set equal to the virtual
// address. Returning early, or finding no segment, leaves that default in place. newsect->flags
// must be final by now, since the choice of formula depends on SEC_LOAD.
void set_load_address(obx* aobx, obx_section* newsect, const elf_internal_section_header* hdr) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_internal_program_header* phdrs = tdata->program_headers;
  const uint32_t count = tdata->header.e_phnum;
  if (phdrs == nullptr || count == 0) return;

  // Files that leave every physical address 0 and have several loaded
  // segments say nothing about load addresses.
  uint32_t nload = 0;
  // Reaches count only when every physical address is 0. Two loaded segments with p_paddr 0
  // therefore leave lma equal to vma, while a single one is still used to compute it.
  uint32_t i = 0;
  for (; i < count; ++i) {
    if (phdrs[i].p_paddr != 0) break;
    if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_memsz != 0) ++nload;
  }
  if (i >= count && nload > 1) return;

  const bool tls = (hdr->sh_flags & SHF_TLS) != 0;
  for (i = 0; i < count; ++i) {
    const elf_internal_program_header* phdr = &phdrs[i];
    if (!((phdr->p_type == PT_LOAD && !tls) || phdr->p_type == PT_TLS)) continue;
    if (!section_in_segment(hdr, phdr)) continue;
    // Loaded contents are placed by file offset: with p_offset 0x1000 and p_paddr 0x8000, a
    // section at offset 0x1200 loads at 0x8200. A section with no contents to load has no such
    // offset to go by, so its address within the segment is used.
    if ((newsect->flags & SEC_LOAD) != 0)
      newsect->lma = phdr->p_paddr + (static_cast<uint64_t>(hdr->sh_offset) -
                                      static_cast<uint64_t>(phdr->p_offset));
    else
      newsect->lma = phdr->p_paddr + (hdr->sh_addr - phdr->p_vaddr);
    // The caller passes only allocated sections, for which section_in_segment has already
    // established these bounds, so the first segment that fits ends the search.
    if (hdr->sh_addr >= phdr->p_vaddr &&
        hdr->sh_addr - phdr->p_vaddr <= phdr->p_memsz &&
        hdr->sh_size <= phdr->p_memsz - (hdr->sh_addr - phdr->p_vaddr))
      break;
  }
}

// Reads a note section and records what its notes say.
bool read_note_section(obx* aobx, const elf_internal_section_header* hdr) {
  if (hdr->sh_size == 0) return true;
  // The size comes from the file, so it is held against the file's length before it is used for an
  // allocation.
  if (!_obx_elf_fits_in_file(aobx, hdr->sh_offset, hdr->sh_size)) {
    obx_set_error(obx_error_file_truncated);
    return false;
  }
  std::unique_ptr<uint8_t, decltype(&free)> buf(static_cast<uint8_t*>(obx_malloc(hdr->sh_size)),
                                                free);
  if (buf == nullptr || !_obx_elf_read_at(aobx, hdr->sh_offset, buf.get(), hdr->sh_size))
    return false;
  // Nothing from the parse reaches the return value: notes that make no sense do not cause the
  // section to be refused.
  elf_parse_notes(aobx, reinterpret_cast<char*>(buf.get()), hdr->sh_size, -1);
  return true;
}

// Names of debugging sections follow their compression state.
bool settle_compression(obx* aobx, obx_section* newsect) {
  // Needs the section's size and file position to be set already. Debugging sections with other
  // names, such as .stab or .line, are left alone.
  const char* name = newsect->name;
  const bool zname = strncmp(name, ".zdebug_", 8) == 0;
  if (!zname && strncmp(name, ".debug_", 7) != 0) return true;

  if (obx_is_section_compressed(aobx, newsect)) {
    // Without OBX_DECOMPRESS a compressed section keeps both its contents and its name.
    if ((aobx->flags & OBX_DECOMPRESS) == 0) return true;
    if (!obx_init_section_decompress_status(aobx, newsect)) {
      _obx_error_handler(_obx_msg("%B: unable to initialize decompress status for section %s"), aobx,
                         name);
      return false;
    }
    if (zname) {
      // Dropping the z makes the name one shorter, so len bytes hold it with its terminating zero:
      // .zdebug_info has 12 characters and .debug_info 11. The copy of len - 1 bytes from name + 2
      // takes the zero along.
      size_t len = strlen(name);
      auto* new_name = static_cast<char*>(obx_alloc(aobx, len));
      if (new_name == nullptr) return false;
      new_name[0] = '.';
      memcpy(new_name + 1, name + 2, len - 1);
      obx_rename_section(aobx, newsect, new_name);
    }
    return true;
  }

  if ((aobx->flags & OBX_COMPRESS) == 0 || newsect->size == 0) return true;
  if (!obx_init_section_compress_status(aobx, newsect)) {
    _obx_error_handler(_obx_msg("%B: unable to initialize compress status for section %s"), aobx,
                       name);
    return false;
  }
  if (!zname) {
    // One character more plus the terminating zero gives len + 2. For .debug_info, len is 11, and
    // the 11 bytes copied from name + 1 are debug_info and its zero. A section already called
    // .zdebug_ keeps its name.
    size_t len = strlen(name);
    auto* new_name = static_cast<char*>(obx_alloc(aobx, len + 2));
    if (new_name == nullptr) return false;
    new_name[0] = '.';
    new_name[1] = 'z';
    memcpy(new_name + 2, name + 1, len);
    obx_rename_section(aobx, newsect, new_name);
  }
  return true;
}

// Puts a copy of *hdr in the embedded slot and points the table there.
elf_internal_section_header* redirect_header(elf_file_data* tdata, uint32_t shindex,
                                             elf_internal_section_header* slot) {
  // After this, the old header is no longer the one in the table. Callers go on with the returned
  // pointer or read section_headers again; a change made through an older pointer would be lost.
  // Calling it again for the same slot changes nothing, as the copy is skipped.
  elf_internal_section_header* hdr = tdata->section_headers[shindex];
  if (hdr != slot) *slot = *hdr;
  tdata->section_headers[shindex] = slot;
  return slot;
}

bool handle_symbol_table(obx* aobx, uint32_t shindex, const char* name) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_backend_record* bed = elf_backend_of(aobx);
  elf_internal_section_header* hdr = tdata->section_headers[shindex];
  const bool dynamic = hdr->sh_type == SHT_DYNSYM;

  // Another header may have had this table handled already, so a recorded table is a success and
  // not a duplicate.
  if ((dynamic ? tdata->dynsymtab_index : tdata->symtab_index) == shindex) return true;
  if (hdr->sh_entsize != bed->class_info->symbol_size) return false;
  // sh_info is one more than the index of the last local symbol, so it cannot exceed the number of
  // symbols. With 16-byte symbols and a size of 0x100, 16 is accepted and 17 refused. The entry
  // size check above also fixes the divisor.
  if (hdr->sh_info > hdr->sh_size / hdr->sh_entsize) {
    if (hdr->sh_size != 0) return false;
    // An empty table with a bogus local count is tolerated, unrecorded.
    hdr->sh_info = 0;
    return true;
  }

  // One table of each kind; another one is ignored.
  if ((dynamic ? tdata->dynsymtab_index : tdata->symtab_index) != 0) {
    obx_assert(elf_source_name, __LINE__);
    return true;
  }

  if (dynamic) {
    tdata->dynsymtab_index = shindex;
    // The header moves to its embedded slot before the section is made, so the section pointer is
    // stored in the header that the table will show from now on.
    hdr = redirect_header(tdata, shindex, &tdata->dynsymtab_header);
    aobx->flags |= OBX_HAS_SYMBOLS;
    return _obx_elf_make_section_from_shdr(aobx, hdr, name, static_cast<int>(shindex));
  }

  tdata->symtab_index = shindex;
  hdr = redirect_header(tdata, shindex, &tdata->symtab_header);
  aobx->flags |= OBX_HAS_SYMBOLS;
  // A static symbol table usually gets no section of its own; it is reached through symtab_header.
  // One is made only when the table is allocated in a dynamic object.
  if ((hdr->sh_flags & SHF_ALLOC) != 0 && (aobx->flags & OBX_DYNAMIC) != 0 &&
      !_obx_elf_make_section_from_shdr(aobx, hdr, name, static_cast<int>(shindex)))
    return false;

  // From here on the matching table of extended section indices is sought, so that it is recorded
  // together with its symbol table. One already recorded for this table ends the work.
  const elf_internal_section_header* recorded = header_at(tdata, tdata->symtab_shndx_index);
  if (recorded != nullptr && recorded->sh_link == shindex) return true;

  const uint32_t n = tdata->section_count;
  // The return value says whether header i is the wanted table, and *result whether handling it
  // succeeded. Keeping them apart lets a failure stop the search instead of passing for "not
  // found".
  auto try_shndx = [&](uint32_t i, bool* result) {
    const elf_internal_section_header* h = tdata->section_headers[i];
    if (h->sh_type != SHT_SYMTAB_SHNDX || h->sh_link != shindex) return false;
    *result = obx_section_from_shdr(aobx, i);
    return true;
  };
  bool result = true;
  // Looks behind the symbol table first and then, from index 1, in front of it. A file with no
  // such table is fine.
  for (uint32_t i = shindex + 1; i < n; ++i)
    if (try_shndx(i, &result)) return result;
  for (uint32_t i = 1; i < shindex; ++i)
    if (try_shndx(i, &result)) return result;
  return true;
}

bool handle_shndx_table(obx* aobx, uint32_t shindex) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  if (tdata->symtab_shndx_index == shindex) return true;
  if (tdata->symtab_shndx_index != 0) {
    obx_assert(elf_source_name, __LINE__);
    // Of two tables the one that belongs to the symbol table wins.
    const elf_internal_section_header* hdr = tdata->section_headers[shindex];
    if (tdata->symtab_index == 0 || hdr->sh_link != tdata->symtab_index ||
        tdata->symtab_shndx_header.sh_link == tdata->symtab_index)
      return true;
  }
  // No section is made for this table; its header is found through symtab_shndx_header.
  tdata->symtab_shndx_index = shindex;
  redirect_header(tdata, shindex, &tdata->symtab_shndx_header);
  return true;
}

bool handle_string_table(obx* aobx, uint32_t shindex, const char* name) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  elf_internal_section_header* hdr = tdata->section_headers[shindex];
  if (hdr->section != nullptr) return true;

  // The role of a string table depends on who uses it, and this role is tried first: a table that
  // holds the section names is recorded as such and nothing else, even if a symbol table links to
  // it too.
  if (shindex == tdata->header.e_shstrndx) {
    tdata->shstrtab_index = shindex;
    redirect_header(tdata, shindex, &tdata->shstrtab_header);
    return true;
  }

  auto as_strtab = [&] {
    tdata->strtab_index = shindex;
    redirect_header(tdata, shindex, &tdata->strtab_header);
    return true;
  };
  // Unlike the other two roles, dynamic strings also become a section. The section is made from
  // the embedded copy, so its pointer ends up in the header the table now shows.
  auto as_dynstrtab = [&] {
    elf_internal_section_header* copy = redirect_header(tdata, shindex, &tdata->dynstrtab_header);
    return _obx_elf_make_section_from_shdr(aobx, copy, name, static_cast<int>(shindex));
  };
  if (tdata->symtab_index != 0 && tdata->symtab_header.sh_link == shindex) return as_strtab();
  if (tdata->dynsymtab_index != 0 && tdata->dynsymtab_header.sh_link == shindex)
    return as_dynstrtab();

  // A symbol table using these strings may come later in the file and not be known yet. The
  // headers that link here are handled first, and after each one the recorded indexes show whether
  // it was a symbol table. This table is busy meanwhile, so a header that leads back to it is
  // reported as a loop.
  if (tdata->symtab_index == 0 || tdata->dynsymtab_index == 0) {
    for (uint32_t i : headers_linking_to(current_walk, tdata, shindex)) {
      // A string table that links to itself can never be settled, so the file is refused.
      if (i == shindex) return false;
      if (!obx_section_from_shdr(aobx, i)) return false;
      if (tdata->symtab_index == i) return as_strtab();
      if (tdata->dynsymtab_index == i) return as_dynstrtab();
    }
  }
  return _obx_elf_make_section_from_shdr(aobx, tdata->section_headers[shindex], name,
                                         static_cast<int>(shindex));
}

bool handle_reloc_section(obx* aobx, uint32_t shindex, const char* name) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_backend_record* bed = elf_backend_of(aobx);
  elf_internal_section_header* hdr = tdata->section_headers[shindex];
  const uint32_t n = tdata->section_count;
  const int index = static_cast<int>(shindex);

  const uint64_t entsize =
      hdr->sh_type == SHT_REL ? bed->class_info->rel_size : bed->class_info->rela_size;
  if (hdr->sh_entsize != entsize) return false;

  if (hdr->sh_link >= n) {
    _obx_error_handler(_obx_msg("%B: invalid link %lu for reloc section %s (index %u)"), aobx,
                       static_cast<unsigned long>(hdr->sh_link), name, shindex);
    return _obx_elf_make_section_from_shdr(aobx, hdr, name, index);
  }

  // In a relocatable file, a link that is no symbol table is replaced by the file's one symbol
  // table. With none or several there is nothing to choose by, and the link stays. Only the header
  // in memory changes.
  if ((aobx->flags & (OBX_EXECUTABLE | OBX_DYNAMIC)) == 0 &&
      !is_symbol_table(tdata->section_headers[hdr->sh_link])) {
    uint32_t sole = sole_symbol_table(current_walk, tdata);
    if (sole != 0) hdr->sh_link = sole;
  }
  // The symbol table goes first because handling it sets symtab_index, which the test below
  // compares with the link.
  if (is_symbol_table(tdata->section_headers[hdr->sh_link]) &&
      !obx_section_from_shdr(aobx, hdr->sh_link))
    return false;
  // Handling other headers can redirect table entries, so the pointer is read again after each
  // nested call.
  hdr = tdata->section_headers[shindex];

  // Only relocations against the static symbol table with a real target are attached to that
  // target. Others stay sections of their own: a .rela.dyn that links to .dynsym, one with no
  // target (sh_info 0), or one whose target is itself a relocation section.
  if (hdr->sh_link != tdata->symtab_index || hdr->sh_link == 0 || hdr->sh_info == 0 ||
      hdr->sh_info >= n || is_reloc_section(tdata->section_headers[hdr->sh_info]))
    return _obx_elf_make_section_from_shdr(aobx, hdr, name, index);

  if (!obx_section_from_shdr(aobx, hdr->sh_info)) return false;
  hdr = tdata->section_headers[shindex];
  obx_section* target = obx_section_from_elf_index(aobx, hdr->sh_info);
  // The target was handled without error but may be of a kind that gets no section, such as an
  // unallocated symbol table. Relocations for it have nowhere to go, and the file is refused.
  if (target == nullptr) return false;
  elf_section_info* esdt = elf_section_info_of(target);
  elf_reloc_header_record& slot = hdr->sh_type == SHT_REL ? esdt->rel : esdt->rela;
  // A second table of the same kind for one section would lose the first
  // one's entries while still counting them; it stays a section instead.
  if (slot.header != nullptr) {
    obx_assert(elf_source_name, __LINE__);
    return _obx_elf_make_section_from_shdr(aobx, hdr, name, index);
  }

  auto* copy = static_cast<elf_internal_section_header*>(
      obx_alloc(aobx, sizeof(elf_internal_section_header)));
  if (copy == nullptr) return false;
  *copy = *hdr;
  // The target section now holds the header, and the table points at the same copy, so both see
  // later changes. No section is made for the relocations themselves.
  slot.header = copy;
  tdata->section_headers[shindex] = copy;

  // Added rather than assigned, since a section may have one SHT_REL and one SHT_RELA table. A
  // size of 0x30 with 12-byte entries adds 4.
  target->reloc_count += static_cast<uint32_t>(hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0);
  target->flags |= SEC_RELOC;
  target->relocs_in = nullptr;
  target->reloc_file_pos = hdr->sh_offset;
  if (hdr->sh_type == SHT_RELA && hdr->sh_size != 0) target->use_rela = 1;
  aobx->flags |= OBX_HAS_RELOCS;
  return true;
}

bool handle_group(obx* aobx, uint32_t shindex, const char* name) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  elf_internal_section_header* hdr = tdata->section_headers[shindex];
  // A group is made of 4-byte words: a flag word and then member indices. Eight bytes is thus the
  // least that names a member.
  if (hdr->sh_size < 8 || hdr->sh_size % 4 != 0 || hdr->sh_entsize != 4) return false;
  if (!_obx_elf_make_section_from_shdr(aobx, hdr, name, static_cast<int>(shindex))) return false;

  auto* entries = reinterpret_cast<elf_group_entry*>(hdr->contents);
  // Without decoded entries there is nothing to link up, and the plain section made above is
  // enough.
  if (entries == nullptr || tdata->group_count <= 0) return true;
  obx_section* group = hdr->section;
  if ((entries[0].flags & GRP_COMDAT) != 0)
    group->flags |= SEC_LINK_ONCE | SEC_LINK_DUPLICATES_DISCARD;
  // Visits the members from last to first and stops before entry 0, which is the flag word: a size
  // of 16 gives j = 3, 2, 1. The group is pointed at the last member that already has a section
  // and a place in the member chain.
  for (uint64_t j = hdr->sh_size / 4; j-- > 1;) {
    const elf_internal_section_header* member = entries[j].shdr;
    obx_section* s = member != nullptr ? member->section : nullptr;
    if (s != nullptr && elf_section_info_of(s)->next_in_group != nullptr) {
      elf_section_info_of(group)->next_in_group = s;
      break;
    }
  }
  return true;
}

bool handle_other_type(obx* aobx, uint32_t shindex, const char* name) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  elf_internal_section_header* hdr = elf_file_data_of(aobx)->section_headers[shindex];
  const int index = static_cast<int>(shindex);
  // The back end has first say. When it declines or fails, the type is judged by the number ranges
  // below.
  if (bed->section_from_shdr != nullptr && bed->section_from_shdr(aobx, hdr, name, index))
    return true;

  const uint32_t type = hdr->sh_type;
  // The ranges are tested from the highest down because each test checks a lower bound alone; in
  // another order a processor specific type would be taken for an OS specific one.
  if (type >= SHT_LOUSER) {
    if ((hdr->sh_flags & SHF_ALLOC) == 0)
      return _obx_elf_make_section_from_shdr(aobx, hdr, name, index);
    _obx_error_handler(
        _obx_msg("%B: don't know how to handle allocated, application specific section `%s' [0x%8x]"),
        aobx, name, type);
    return false;
  }
  if (type >= SHT_LOPROC) {
    _obx_error_handler(_obx_msg("%B: don't know how to handle processor specific section `%s' [0x%8x]"),
                       aobx, name, type);
    return false;
  }
  // SHF_OS_NONCONFORMING says that a section needs OS specific handling to be processed correctly.
  // Without it, an unknown type can be kept as an ordinary section.
  if (type >= SHT_LOOS) {
    if ((hdr->sh_flags & SHF_OS_NONCONFORMING) == 0)
      return _obx_elf_make_section_from_shdr(aobx, hdr, name, index);
    _obx_error_handler(_obx_msg("%B: don't know how to handle OS specific section `%s' [0x%8x]"),
                       aobx, name, type);
    return false;
  }
  _obx_error_handler(_obx_msg("%B: don't know how to handle section `%s' [0x%8x]"), aobx, name, type);
  return false;
}

bool section_from_shdr(obx* aobx, uint32_t shindex) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_backend_record* bed = elf_backend_of(aobx);
  elf_internal_section_header* hdr = tdata->section_headers[shindex];
  // The name is looked up before the type is examined, so a name that cannot be found refuses the
  // file even for an SHT_NULL header.
  const char* name = obx_elf_string_from_elf_section(aobx, tdata->header.e_shstrndx, hdr->sh_name);
  if (name == nullptr) return false;
  const int index = static_cast<int>(shindex);

  switch (hdr->sh_type) {
    case SHT_NULL:
    case SHT_SHLIB:
      return true;

    case SHT_PROGBITS:
    case SHT_HASH:
    case SHT_NOTE:
    case SHT_NOBITS:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
    case SHT_GNU_HASH:
    case SHT_GNU_LIBLIST:
      return _obx_elf_make_section_from_shdr(aobx, hdr, name, index);

    case SHT_DYNAMIC: {
      if (!_obx_elf_make_section_from_shdr(aobx, hdr, name, index)) return false;
      if (hdr->sh_link >= tdata->section_count) {
        const uint32_t arch = obx_get_arch(aobx);
        return (arch == 6 || arch == 9) && (hdr->sh_link == 0xff00 || hdr->sh_link == 0xff01);
      }
      // The link should name the dynamic string table. When it names something else, the link of
      // the dynamic symbol table is used in its place, since both use the same strings.
      if (tdata->section_headers[hdr->sh_link]->sh_type == SHT_STRTAB) return true;
      const elf_internal_section_header* dynsym = nullptr;
      if (tdata->dynsymtab_index != 0) {
        dynsym = &tdata->dynsymtab_header;
      } else {
        // The dynamic symbol table may come later in the file and not be recorded yet, so the
        // headers themselves are searched.
        for (uint32_t i = 1; i < tdata->section_count && dynsym == nullptr; ++i)
          if (tdata->section_headers[i]->sh_type == SHT_DYNSYM) dynsym = tdata->section_headers[i];
      }
      if (dynsym != nullptr) {
        hdr->sh_link = dynsym->sh_link;
        // The section keeps its own copy of the header, made when the section was created, so the
        // new link is stored in both.
        elf_section_info_of(hdr->section)->header.sh_link = dynsym->sh_link;
      }
      return true;
    }

    case SHT_SYMTAB:
    case SHT_DYNSYM:
      return handle_symbol_table(aobx, shindex, name);

    case SHT_SYMTAB_SHNDX:
      return handle_shndx_table(aobx, shindex);

    case SHT_STRTAB:
      return handle_string_table(aobx, shindex, name);

    case SHT_REL:
    case SHT_RELA:
      return handle_reloc_section(aobx, shindex, name);

    case SHT_GNU_verdef:
    case SHT_GNU_verneed:
    case SHT_GNU_versym: {
      if (hdr->sh_type == SHT_GNU_versym && hdr->sh_entsize != sizeof(elf_external_versym))
        return false;
      if (!_obx_elf_make_section_from_shdr(aobx, hdr, name, index)) return false;
      if (hdr->sh_type == SHT_GNU_verdef) {
        tdata->dynverdef_index = shindex;
        // Copied after the section was made, so the copy carries the section pointer. The table
        // keeps pointing at the original header, unlike the tables that go through
        // redirect_header.
        tdata->dynverdef_header = *hdr;
      } else if (hdr->sh_type == SHT_GNU_verneed) {
        tdata->dynverref_index = shindex;
        tdata->dynverref_header = *hdr;
      } else {
        tdata->dynversym_index = shindex;
        tdata->dynversym_header = *hdr;
      }
      return true;
    }

    case SHT_GROUP:
      return handle_group(aobx, shindex, name);

    default:
      if (hdr->sh_type == SHT_GNU_ATTRIBUTES ||
          (bed->attrs_section_type != 0 && hdr->sh_type == bed->attrs_section_type)) {
        if (!_obx_elf_make_section_from_shdr(aobx, hdr, name, index)) return false;
        _obx_elf_parse_attributes(aobx, hdr);
        return true;
      }
      return handle_other_type(aobx, shindex, name);
  }
}

// wrong_format makes the caller set that error; no_match leaves the error of the step that failed,
// such as a short read or lack of memory.
enum class outcome { accepted, wrong_format, no_match };

// Section header sh_link values that some machines use as reserved
// indices; no back end of this library has such a machine.
bool machine_allows_reserved_links(uint32_t machine) {
  switch (machine) {
    case 2: case 3: case 6: case 11: case 18: case 43: case 62:
      return true;
    default:
      return false;
  }
}

outcome read_headers_and_sections(obx* aobx, const elf32_external_ehdr* x_ehdr) {
  const obx_target* target = aobx->target;
  const elf_backend_record* bed = elf_backend_of(aobx);

  // Creates the per-file data, the block whose release undoes the attempt, so it must come before
  // any other allocation here.
  if (!target->set_format[OBX_FORMAT_OBJECT](aobx) || aobx->private_data == nullptr)
    return outcome::no_match;
  elf_file_data* tdata = elf_file_data_of(aobx);
  elf_internal_header* ehdr = &tdata->header;
  elf_swap_ehdr_in(aobx, x_ehdr, ehdr);

  if (ehdr->e_type == ET_CORE) return outcome::wrong_format;
  // A relocatable file is of no use without sections, while an executable or shared object may
  // lack them and still be accepted.
  if (ehdr->e_shoff == 0 && ehdr->e_type == ET_REL) return outcome::wrong_format;
  if (ehdr->e_shentsize != sizeof(elf32_external_shdr) && ehdr->e_shnum != 0)
    return outcome::wrong_format;
  if (ehdr->e_shoff == 0 && ehdr->e_shnum != 0) return outcome::wrong_format;
  if (bed->class_info->address_bits != 32) return outcome::wrong_format;

  // A back end whose machine value is 0 takes files of any machine. An alternative value of 0
  // means there is none, and is not compared.
  if (ehdr->e_machine != bed->e_machine_value &&
      (bed->alt_machine_1 == 0 || ehdr->e_machine != bed->alt_machine_1) &&
      (bed->alt_machine_2 == 0 || ehdr->e_machine != bed->alt_machine_2) &&
      bed->e_machine_value != 0)
    return outcome::wrong_format;

  // Set before the walk because the symbol table and relocation handlers read these flags.
  // OBX_DEMAND_PAGED is provisional and may be withdrawn while the section headers are read.
  if (ehdr->e_type == ET_EXEC) aobx->flags |= OBX_EXECUTABLE;
  if (ehdr->e_type == ET_DYN) aobx->flags |= OBX_DYNAMIC;
  if (ehdr->e_phnum != 0) aobx->flags |= OBX_DEMAND_PAGED;

  if (!obx_default_set_arch_mach(aobx, bed->architecture, 0) && bed->e_machine_value != 0)
    return outcome::no_match;

  // A vector with an OS ABI of its own takes only files that name it; one with value 0 takes them
  // all.
  if (bed->e_machine_value != 0 && ehdr->e_ident[EI_OSABI] != bed->os_abi_value &&
      bed->os_abi_value != 0)
    return outcome::wrong_format;

  // ELF stores counts too large for the file header in section header 0, so this one is read
  // alone, before the counts are used to size anything.
  elf_internal_section_header shdr0{};
  if (ehdr->e_shoff != 0) {
    elf32_external_shdr x_shdr;
    if (!_obx_elf_read_at(aobx, ehdr->e_shoff, &x_shdr, sizeof x_shdr)) return outcome::no_match;
    elf_swap_shdr_in(aobx, &x_shdr, &shdr0);
    if (!_obx_elf_undo_count_escapes(ehdr, &shdr0)) return outcome::wrong_format;
  }

  const auto shoff = static_cast<uint64_t>(ehdr->e_shoff);
  if (ehdr->e_shoff != 0 && ehdr->e_shnum != 1) {
    if (ehdr->e_shnum > 0x3333333) return outcome::wrong_format;
    // Reads the last header as a trial, so a table running past the end of the file is refused
    // before memory is spent on it. With e_shoff 0x1000 and 5 headers of 40 bytes, the last one is
    // at 0x10a0.
    const uint64_t last = shoff + (uint64_t{ehdr->e_shnum} - 1) * sizeof(elf32_external_shdr);
    if (last <= shoff) return outcome::wrong_format;
    elf32_external_shdr x_shdr;
    if (!_obx_elf_read_at(aobx, static_cast<file_ptr>(last), &x_shdr, sizeof x_shdr))
      return outcome::no_match;
  }

  const uint32_t shnum = ehdr->e_shnum;
  if (shnum != 0) {
    auto* headers = static_cast<elf_internal_section_header*>(
        obx_zalloc2(aobx, shnum, sizeof(elf_internal_section_header)));
    // The headers lie in one block and are reached through this table of pointers, so a single
    // entry can later be redirected to an embedded header or a copy.
    tdata->section_headers = static_cast<elf_internal_section_header**>(
        obx_alloc2(aobx, shnum, sizeof(elf_internal_section_header*)));
    if (headers == nullptr || tdata->section_headers == nullptr) return outcome::no_match;
    tdata->section_count = shnum;
    headers[0] = shdr0;
    tdata->section_headers[0] = &headers[0];

    // Header 0 has been read already, so the table starts at the second one and table[i - 1]
    // belongs to headers[i].
    const uint64_t bytes = (uint64_t{shnum} - 1) * sizeof(elf32_external_shdr);
    std::unique_ptr<elf32_external_shdr[], decltype(&free)> table(nullptr, free);
    if (bytes != 0) {
      table.reset(static_cast<elf32_external_shdr*>(obx_malloc(bytes)));
      if (table == nullptr ||
          !_obx_elf_read_at(aobx, ehdr->e_shoff + static_cast<file_ptr>(sizeof(elf32_external_shdr)),
                            table.get(), bytes))
        return outcome::no_match;
    }

    // The value is a divisor below, so an unset page size becomes 1, which lets any placement
    // pass.
    const obx_vma page = bed->min_page_size != 0 ? bed->min_page_size : 1;
    for (uint32_t i = 1; i < shnum; ++i) {
      elf_internal_section_header* shdr = &headers[i];
      elf_swap_shdr_in(aobx, &table[i - 1], shdr);
      tdata->section_headers[i] = shdr;
      if (shdr->sh_link >= shnum &&
          !(machine_allows_reserved_links(bed->e_machine_value) &&
            (shdr->sh_link == 0xff00 || shdr->sh_link == 0xff01)))
        return outcome::wrong_format;
      if (((shdr->sh_flags & SHF_INFO_LINK) != 0 || is_reloc_section(shdr)) &&
          shdr->sh_info >= shnum)
        return outcome::wrong_format;
      // A page can be mapped straight from the file only if address and offset agree within it.
      // With 0x1000-byte pages, address 0x10001234 fits offset 0x234 but not 0x240. One loaded
      // section out of step is enough to clear the flag.
      if (shdr->sh_size != 0 && (shdr->sh_flags & SHF_ALLOC) != 0 &&
          shdr->sh_type != SHT_NOBITS &&
          ((shdr->sh_addr - static_cast<uint64_t>(shdr->sh_offset)) % page) != 0)
        aobx->flags &= ~OBX_DEMAND_PAGED;
    }
  }

  if (tdata->section_count != 0) {
    if (ehdr->e_shstrndx >= tdata->section_count) {
      _obx_error_handler(_obx_msg("warning: %s has a corrupt string table index - ignoring"),
                         aobx->filename);
      // Index 0 also turns off the walk below, so such a file can still be accepted, but without
      // sections made from its headers.
      ehdr->e_shstrndx = 0;
    }
  } else if (ehdr->e_shstrndx != 0) {
    return outcome::wrong_format;
  }

  if (ehdr->e_phnum != 0) {
    obx_size_type bytes;
    if (obx_mul_overflows(ehdr->e_phnum, sizeof(elf32_external_phdr), &bytes)) {
      obx_set_error(obx_error_file_truncated);
      return outcome::no_match;
    }
    // A table that cannot lie inside the file is refused before memory is
    // spent on it.
    if (!_obx_elf_fits_in_file(aobx, ehdr->e_phoff, bytes)) {
      obx_set_error(obx_error_file_truncated);
      return outcome::no_match;
    }
    tdata->program_headers = static_cast<elf_internal_program_header*>(
        obx_alloc2(aobx, ehdr->e_phnum, sizeof(elf_internal_program_header)));
    std::unique_ptr<elf32_external_phdr[], decltype(&free)> table(
        static_cast<elf32_external_phdr*>(obx_malloc(bytes)), free);
    if (tdata->program_headers == nullptr || table == nullptr ||
        !_obx_elf_read_at(aobx, ehdr->e_phoff, table.get(), bytes))
      return outcome::no_match;
    for (uint32_t i = 0; i < ehdr->e_phnum; ++i)
      obx_elf32_swap_phdr_in(aobx, &table[i], &tdata->program_headers[i]);
  }

  if (ehdr->e_shstrndx != 0 && ehdr->e_shoff != 0) {
    // The program headers are in place by now, which set_load_address needs. The nested
    // obx_section_from_shdr calls find this walk through current_walk and share it, index
    // included.
    header_walk walk;
    walk.aobx = aobx;
    walk.busy.assign(tdata->section_count, 0);
    index_headers(&walk, tdata);
    header_walk* previous = current_walk;
    current_walk = &walk;
    bool ok = true;
    for (uint32_t i = 1; i < tdata->section_count && ok; ++i) ok = obx_section_from_shdr(aobx, i);
    // The walk is a local variable, so the pointer is put back before either outcome can leave
    // this block.
    current_walk = previous;
    if (!ok) return outcome::no_match;
    if (!_obx_elf_setup_sections(aobx)) return outcome::wrong_format;
  }

  if (bed->object_p != nullptr && !bed->object_p(aobx)) return outcome::wrong_format;

  aobx->start_address = ehdr->e_entry;
  // Relocation sections that were kept as sections take over SEC_DEBUGGING from their target. This
  // waits until after the walk because the target may come later in the file.
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    const elf_section_info* info = elf_section_info_of(s);
    if (info == nullptr || !is_reloc_section(&info->header) || info->header.sh_info == 0)
      continue;
    const obx_section* target_sec = obx_section_from_elf_index(aobx, info->header.sh_info);
    if (target_sec != nullptr && (target_sec->flags & SEC_DEBUGGING) != 0)
      s->flags |= SEC_DEBUGGING;
  }
  return outcome::accepted;
}

}  // namespace

// Reads from the current position, so the caller must have gone to the start of the header. A file
// too short for one counts as a wrong format, while a system error is kept as it is.
bool _obx_elf32_read_header(obx* aobx, elf32_external_ehdr* x_ehdr) {
  if (obx_bread(x_ehdr, sizeof *x_ehdr, aobx) == sizeof *x_ehdr) return true;
  if (obx_get_error() != obx_error_system_call) obx_set_error(obx_error_wrong_format);
  return false;
}

// Compares single identification bytes, which read the same in either byte order, so this works
// before anything has been swapped.
bool _obx_elf_header_order_matches(const obx* aobx, const elf32_external_ehdr* x_ehdr) {
  const uint8_t data = x_ehdr->e_ident[EI_DATA];
  const obx_endian order = aobx->target->header_byte_order;
  return (data == ELFDATA2MSB && order == OBX_BIG_ENDIAN) ||
         (data == ELFDATA2LSB && order == OBX_LITTLE_ENDIAN);
}

const obx_target* obx_elf32_object_p(obx* aobx) {
  const obx_target* target = aobx->target;
  const elf_backend_record* bed = elf_backend_of(aobx);

  elf32_external_ehdr x_ehdr;
  if (!_obx_elf32_read_header(aobx, &x_ehdr)) return nullptr;
  const bool order_ok = _obx_elf_header_order_matches(aobx, &x_ehdr);
  // A vector without its back-end record cannot read ELF files.
  if (!elf_file_p(&x_ehdr) || x_ehdr.e_ident[EI_VERSION] != EV_CURRENT ||
      x_ehdr.e_ident[EI_CLASS] != ELFCLASS32 || !order_ok || bed == nullptr ||
      bed->class_info == nullptr) {
    obx_set_error(obx_error_wrong_format);
    return nullptr;
  }

  // The checks above touch nothing but the file position and the error, so a file of another kind
  // is turned away before any state has to be saved.
  obx_preserve preserve{};
  if (!obx_preserve_save(aobx, &preserve)) return nullptr;
  // The per-file data is the first block of the attempt, so releasing it
  // releases everything the attempt allocated.
  const outcome result = read_headers_and_sections(aobx, &x_ehdr);
  preserve.marker = aobx->private_data;
  if (result != outcome::accepted) {
    if (result == outcome::wrong_format) obx_set_error(obx_error_wrong_format);
    obx_preserve_restore(aobx, &preserve);
    return nullptr;
  }
  obx_preserve_finish(aobx, &preserve);
  return target;
}

// Handlers come back through here for the headers they depend on, and not to section_from_shdr
// directly, so that each step is seen by the loop and depth guards.
bool obx_section_from_shdr(obx* aobx, uint32_t shindex) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  if (tdata == nullptr || elf_backend_of(aobx) == nullptr || shindex >= tdata->section_count)
    return false;

  walk_scope scope(aobx);
  header_walk* w = scope.walk();
  if (w->busy.size() != tdata->section_count) w->busy.assign(tdata->section_count, 0);
  // Depth starts at 0, so 32 nested calls are let through and the next one is refused.
  if (w->busy[shindex] != 0 || w->depth >= max_header_depth) return sections_depend_in_a_loop(aobx);
  w->busy[shindex] = 1;
  ++w->depth;
  bool result = section_from_shdr(aobx, shindex);
  --w->depth;
  w->busy[shindex] = 0;
  return result;
}

bool _obx_elf_make_section_from_shdr(obx* aobx, elf_internal_section_header* hdr,
                                     const char* name, int shindex) {
  // A header is often asked for more than once, by the walk and by the headers that depend on it.
  // The first call makes the section and later ones do nothing.
  if (hdr->section != nullptr) return true;
  const elf_backend_record* bed = elf_backend_of(aobx);

  obx_section* newsect = obx_make_section_anyway(aobx, name);
  if (newsect == nullptr) return false;
  if (newsect->format_data == nullptr) {
    newsect->format_data = obx_zalloc(aobx, sizeof(elf_section_info));
    if (newsect->format_data == nullptr) return false;
  }
  // Set before the header is copied, so the copy kept with the section points back to the section
  // too.
  hdr->section = newsect;
  elf_section_info* info = elf_section_info_of(newsect);
  info->header = *hdr;
  info->elf_index = shindex;

  newsect->file_pos = hdr->sh_offset;
  newsect->lma = newsect->vma = hdr->sh_addr;
  newsect->user_set_vma = 1;
  newsect->size = hdr->sh_size;
  newsect->alignment_power = obx_log2(hdr->sh_addralign);

  uint32_t flags = flags_from_header(hdr, name);
  if ((hdr->sh_flags & SHF_MERGE) != 0) newsect->entry_size = static_cast<uint32_t>(hdr->sh_entsize);
  if ((hdr->sh_flags & SHF_GROUP) != 0) {
    // The flags so far are stored first because setup_group works on the section, and whatever it
    // adds there is merged back. It must also run before the test below, which asks whether the
    // section has joined a group.
    newsect->flags = flags;
    if (!setup_group(aobx, hdr, newsect)) return false;
    flags |= newsect->flags;
  }
  // A section in a group is kept or dropped with the group, so the name counts only for those
  // outside one.
  if (strncmp(name, ".gnu.linkonce", 13) == 0 && info->next_in_group == nullptr)
    flags |= SEC_LINK_ONCE | SEC_LINK_DUPLICATES_DISCARD;
  if (bed != nullptr && bed->section_flags_hook != nullptr && !bed->section_flags_hook(&flags, hdr))
    return false;
  newsect->flags = flags;

  // File position, size and flags are final here, as the steps below rely on them: the load
  // address on SEC_LOAD, the compression state on the size.
  if (hdr->sh_type == SHT_NOTE && !read_note_section(aobx, hdr)) return false;
  if ((hdr->sh_flags & SHF_ALLOC) != 0) set_load_address(aobx, newsect, hdr);
  if ((flags & SEC_DEBUGGING) != 0 && !settle_compression(aobx, newsect)) return false;
  return true;
}

// Also nullptr for a header that exists but has no section, either because its type gets none or
// because it has not been handled yet.
obx_section* obx_section_from_elf_index(obx* aobx, uint32_t index) {
  const elf_internal_section_header* hdr = header_at(elf_file_data_of(aobx), index);
  return hdr != nullptr ? hdr->section : nullptr;
}

bool obx_section_from_phdr(obx* aobx, elf_internal_program_header* hdr, int hdr_index) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  switch (hdr->p_type) {
    case PT_NULL:
      return _obx_elf_make_section_from_phdr(aobx, hdr, hdr_index, "null");
    case PT_LOAD:
      return _obx_elf_make_section_from_phdr(aobx, hdr, hdr_index, "load");
    case PT_DYNAMIC:
      return _obx_elf_make_section_from_phdr(aobx, hdr, hdr_index, "dynamic");
    case PT_INTERP:
      return _obx_elf_make_section_from_phdr(aobx, hdr, hdr_index, "interp");
    case PT_NOTE:
      // The section is made first, and the notes are read only if that worked.
      return _obx_elf_make_section_from_phdr(aobx, hdr, hdr_index, "note") &&
             elf_read_notes(aobx, hdr->p_offset, hdr->p_filesz);
    case PT_SHLIB:
      return _obx_elf_make_section_from_phdr(aobx, hdr, hdr_index, "shlib");
    case PT_PHDR:
      return _obx_elf_make_section_from_phdr(aobx, hdr, hdr_index, "phdr");
    case PT_GNU_EH_FRAME:
      return _obx_elf_make_section_from_phdr(aobx, hdr, hdr_index, "eh_frame_hdr");
    case PT_GNU_STACK:
      return _obx_elf_make_section_from_phdr(aobx, hdr, hdr_index, "stack");
    case PT_GNU_RELRO:
      return _obx_elf_make_section_from_phdr(aobx, hdr, hdr_index, "relro");
    default:
      // A segment type that neither this switch nor the back end knows is passed over without an
      // error.
      if (bed == nullptr || bed->section_from_phdr == nullptr) return true;
      return bed->section_from_phdr(aobx, hdr, hdr_index, "proc");
  }
}

bool _obx_elf_make_section_from_phdr(obx* aobx, elf_internal_program_header* hdr,
                                     int hdr_index, const char* type_name) {
  // A segment larger in memory than in the file becomes two sections. Segment 0 of type PT_LOAD
  // with p_filesz 0x200 and p_memsz 0x500 gives load0a with 0x200 bytes from the file and load0b
  // with the remaining 0x300. If one size is 0 there is a single section without a suffix, and if
  // both are 0 there is none.
  const bool split = hdr->p_memsz > 0 && hdr->p_filesz > 0 && hdr->p_memsz > hdr->p_filesz;
  auto make = [&](const char* suffix) -> obx_section* {
    char namebuf[64];
    int len = snprintf(namebuf, sizeof namebuf, "%s%d%s", type_name, hdr_index, suffix);
    if (len < 0 || static_cast<size_t>(len) >= sizeof namebuf) return nullptr;
    // The name is copied out of the local buffer because the section outlives this call.
    auto* name = static_cast<char*>(obx_alloc(aobx, static_cast<obx_size_type>(len) + 1));
    if (name == nullptr) return nullptr;
    memcpy(name, namebuf, static_cast<size_t>(len) + 1);
    return obx_make_section(aobx, name);
  };

  if (hdr->p_filesz > 0) {
    obx_section* newsect = make(split ? "a" : "");
    if (newsect == nullptr) return false;
    newsect->vma = hdr->p_vaddr;
    newsect->lma = hdr->p_paddr;
    newsect->size = hdr->p_filesz;
    newsect->file_pos = hdr->p_offset;
    newsect->flags |= SEC_HAS_CONTENTS;
    newsect->alignment_power = obx_log2(hdr->p_align);
    if (hdr->p_type == PT_LOAD) {
      newsect->flags |= SEC_ALLOC | SEC_LOAD;
      if ((hdr->p_flags & PF_X) != 0) newsect->flags |= SEC_CODE;
    }
    if ((hdr->p_flags & PF_W) == 0) newsect->flags |= SEC_READONLY;
  }

  if (hdr->p_memsz > hdr->p_filesz) {
    obx_section* newsect = make(split ? "b" : "");
    if (newsect == nullptr) return false;
    newsect->vma = hdr->p_vaddr + hdr->p_filesz;
    newsect->lma = hdr->p_paddr + hdr->p_filesz;
    newsect->size = hdr->p_memsz - hdr->p_filesz;
    newsect->file_pos = hdr->p_offset + static_cast<file_ptr>(hdr->p_filesz);
    // The lowest set bit of the address is the strictest alignment it satisfies. At 0x10200 that
    // is 0x200, so a p_align of 0x1000 is cut down to 0x200. Address 0 satisfies any alignment and
    // takes p_align itself.
    const obx_vma lowest = newsect->vma & (~newsect->vma + 1);
    const uint64_t align = lowest == 0 || lowest > hdr->p_align ? hdr->p_align : lowest;
    newsect->alignment_power = obx_log2(align);
    if (hdr->p_type == PT_LOAD) {
      newsect->flags |= SEC_ALLOC;
      if ((hdr->p_flags & PF_X) != 0) newsect->flags |= SEC_CODE;
      // In a core file the part of a loaded segment that has no bytes in the file keeps its
      // address but is given size 0.
      if (aobx->format == OBX_FORMAT_CORE) newsect->size = 0;
    }
    if ((hdr->p_flags & PF_W) == 0) newsect->flags |= SEC_READONLY;
  }
  return true;
}
