// Reading archives: recognition, the symbol index, the long-name table,
// member headers, and opening members by position, in turn or by index.
//
// An archive is read lazily. Recognition reads only the magic, the index
// and the long-name table; member headers are read when a member is asked
// for, and every member descriptor is kept in a cache keyed by its header's
// file offset, so asking twice gives the same descriptor. Everything in an
// archive file is untrusted text: counts, offsets and name lengths are
// checked against the block they index and against the size of the file
// before anything is allocated or read, and a thin archive may not lead
// back into itself.
#include "obx/archive/archive.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "obx/core/format.h"
#include "obx/obx.h"
#include "obx/target.h"


namespace {

constexpr size_t hdr_size = sizeof(ar_hdr);

file_ptr round_up_even(file_ptr pos) { return pos + (pos & 1); }

// A block that claims more bytes than the whole file holds cannot be read;
// refusing it up front keeps a forged size from becoming a huge allocation.
bool larger_than_file(obx* aobx, obx_size_type n) {
  ufile_ptr size = obx_get_size(aobx);
  return size != 0 && n > size;
}

// Whether member data of `size` bytes from `start` on would run past the
// end of the archive: of its host file, or of its own data when the archive
// is itself a member.
bool runs_past_end(obx* archive, uint64_t start, obx_size_type size) {
  uint64_t end;
  if (archive->member_data != nullptr) {
    end = obx_arelt(archive)->parsed_size;
  } else {
    end = obx_get_size(archive);
    if (end == 0) return false;  // the size is not known
  }
  return start > end || size > end - start;
}

// A short read of index or table data is a malformed archive, but a host
// failure keeps its own code.
void set_malformed_unless_system_error() {
  if (obx_get_error() != obx_error_system_call) obx_set_error(obx_error_malformed_archive);
}

bool is_absolute_path(const char* name) {
  return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

// Converts the decimal number at the start of a header field, which is not
// NUL-terminated, without reading past the field. Only a number out of
// range is an error; a field without digits reads as 0.
bool field_to_long(const char* field, size_t width, long* value, const char** stop) {
  char buf[32];
  size_t n = width < sizeof buf - 1 ? width : sizeof buf - 1;
  memcpy(buf, field, n);
  buf[n] = '\0';
  char* end;
  errno = 0;
  *value = strtol(buf, &end, 10);
  if (stop != nullptr) *stop = field + (end - buf);
  return errno != ERANGE;
}

// The member size: leading blanks, then decimal digits up to the first
// non-digit, all within the 10-byte field.
bool parse_size(const ar_hdr* hdr, obx_size_type* size) {
  const char* p = hdr->ar_size;
  const char* end = hdr->ar_size + sizeof hdr->ar_size;
  while (p < end && *p == ' ') p++;
  if (p == end || *p < '0' || *p > '9') return false;
  obx_size_type value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; p++)
    value = value * 10 + static_cast<unsigned>(*p - '0');
  *size = value;
  return true;
}

size_t plain_name_length(const char* name, size_t maxname) {
  const void* e = memchr(name, '\0', maxname);
  if (e == nullptr) e = memchr(name, '/', maxname);
  if (e == nullptr) e = memchr(name, ' ', maxname);
  return e != nullptr ? static_cast<size_t>(static_cast<const char*>(e) - name) : maxname;
}

// Archives whose nested members are being resolved right now, by file
// identity. A thin archive that leads back to one of them would otherwise
// open itself again without end.
struct file_identity {
  dev_t dev;
  ino_t ino;
};
std::vector<file_identity> resolving;

bool identity_of_archive(obx* archive, file_identity* id) {
  struct stat st;
  if (obx_stat(archive, &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

// True when `path` is the archive itself or an archive whose nested member
// is being resolved: opening it would start the same walk again.
bool leads_back(obx* archive, const char* path) {
  if (archive->filename != nullptr && filename_cmp(path, archive->filename) == 0) return true;
  struct stat st;
  if (stat(path, &st) != 0) return false;
  file_identity self;
  if (identity_of_archive(archive, &self) && self.dev == st.st_dev && self.ino == st.st_ino)
    return true;
  for (const file_identity& id : resolving)
    if (id.dev == st.st_dev && id.ino == st.st_ino) return true;
  return false;
}


}  // namespace

static bool do_slurp_bsd_armap(obx* aobx);
static bool do_slurp_coff_armap(obx* aobx);

// Every index reader ends alike.
static void finish_index(obx* aobx, obx_archive_symbol* symbols, uint64_t count) {
  obx_archive_data* ardata = obx_ardata(aobx);
  ardata->symbol_index = symbols;
  ardata->symbol_index_count = count;
  ardata->first_member_position = round_up_even(obx_tell(aobx));
  aobx->has_index = 1;
}

// The index member's header; gives its data length.
static bool read_index_header(obx* aobx, obx_size_type* parsed_size) {
  auto* mapdata = static_cast<obx_archive_member_data*>(aobx->target->read_ar_hdr(aobx));
  if (mapdata == nullptr) return false;
  *parsed_size = mapdata->parsed_size;
  obx_release(aobx, mapdata);
  return true;
}

// The whole index member, one byte longer and always NUL-ended: a last name
// that lacks its terminator still ends inside the block.
static uint8_t* read_index_block(obx* aobx, obx_size_type parsed_size) {
  auto* raw = static_cast<uint8_t*>(obx_alloc(aobx, parsed_size + 1));
  if (raw == nullptr) return nullptr;
  if (obx_bread(raw, static_cast<file_ptr>(parsed_size), aobx) !=
      static_cast<file_ptr>(parsed_size)) {
    set_malformed_unless_system_error();
    obx_release(aobx, raw);
    return nullptr;
  }
  raw[parsed_size] = '\0';
  return raw;
}

// Makes the index from count entries that pair 4-byte numbers: a name
// offset into the strings and a member position. raw, which holds them, is
// released when the index is refused.
static bool read_offset_pairs(obx* aobx, uint8_t* raw, const uint8_t* entries, uint64_t count,
                              const char* stringbase, obx_size_type string_size) {
  auto* symbols =
      static_cast<obx_archive_symbol*>(obx_alloc2(aobx, count, sizeof(obx_archive_symbol)));
  if (symbols == nullptr && count != 0) {
    obx_release(aobx, raw);
    return false;
  }
  for (uint64_t i = 0; i < count; i++) {
    uint64_t name_offset = aobx->target->header_get32(entries + 8 * i);
    if (name_offset >= string_size) {
      obx_set_error(obx_error_wrong_format);
      obx_release(aobx, raw);
      return false;
    }
    symbols[i].name = stringbase + name_offset;
    symbols[i].member_position =
        static_cast<file_ptr>(aobx->target->header_get32(entries + 8 * i + 4));
  }
  finish_index(aobx, symbols, count);
  return true;
}

static bool do_slurp_bsd_armap(obx* aobx) {
  obx_size_type parsed_size;
  if (!read_index_header(aobx, &parsed_size)) return false;

  if (larger_than_file(aobx, parsed_size)) {
    obx_set_error(obx_error_malformed_archive);
    return false;
  }
  uint8_t* raw = read_index_block(aobx, parsed_size);
  if (raw == nullptr) return false;

  // The entry array and the string-area length must lie inside the block.
  if (parsed_size < 8) {
    obx_set_error(obx_error_wrong_format);
    obx_release(aobx, raw);
    return false;
  }
  uint64_t count = aobx->target->header_get32(raw) / 8;
  if (count * 8 > parsed_size - 8) {
    obx_set_error(obx_error_wrong_format);
    obx_release(aobx, raw);
    return false;
  }
  const uint8_t* entries = raw + 4;
  auto* stringbase = reinterpret_cast<const char*>(raw + count * 8 + 8);
  obx_size_type string_size = parsed_size - count * 8 - 8;

  return read_offset_pairs(aobx, raw, entries, count, stringbase, string_size);
}

// The 4-byte and 8-byte forms differ only in the width of their numbers.
static bool slurp_sysv_armap(obx* aobx, unsigned width, bool second_index_check) {
  obx_size_type parsed_size;
  if (!read_index_header(aobx, &parsed_size)) return false;

  uint8_t int_buf[8];
  if (obx_bread(int_buf, width, aobx) != static_cast<file_ptr>(width)) {
    set_malformed_unless_system_error();
    return false;
  }
  uint64_t nsymz = width == 4 ? obx_getb32(int_buf) : obx_getb64(int_buf);

  // No error code of its own: the recogniser reports a wrong format.
  if (nsymz >= (uint64_t{1} << 60) || nsymz * width + width > parsed_size) return false;
  obx_size_type ptrsize = nsymz * width;
  obx_size_type stringsize = parsed_size - ptrsize - width;
  if (larger_than_file(aobx, parsed_size)) {
    obx_set_error(obx_error_malformed_archive);
    return false;
  }

  obx_size_type symbytes = nsymz * sizeof(obx_archive_symbol);
  auto* block = static_cast<uint8_t*>(obx_zalloc(aobx, symbytes + stringsize + 1));
  if (block == nullptr) return false;
  auto* symbols = reinterpret_cast<obx_archive_symbol*>(block);
  char* stringbase = reinterpret_cast<char*>(block + symbytes);

  auto* raw = static_cast<uint8_t*>(obx_alloc(aobx, ptrsize + 1));
  if (raw == nullptr) {
    obx_release(aobx, block);
    return false;
  }
  if (obx_bread(raw, static_cast<file_ptr>(ptrsize), aobx) != static_cast<file_ptr>(ptrsize) ||
      obx_bread(stringbase, static_cast<file_ptr>(stringsize), aobx) !=
          static_cast<file_ptr>(stringsize)) {
    set_malformed_unless_system_error();
    obx_release(aobx, block);
    return false;
  }

  // Each entry takes the next NUL-terminated name; an index with more
  // entries than names is refused, not read past its strings.
  const char* strp = stringbase;
  const char* strend = stringbase + stringsize;
  for (uint64_t i = 0; i < nsymz; i++) {
    const uint8_t* p = raw + i * width;
    symbols[i].member_position = static_cast<file_ptr>(width == 4 ? obx_getb32(p) : obx_getb64(p));
    symbols[i].name = strp;
    const void* nul =
        strp < strend ? memchr(strp, '\0', static_cast<size_t>(strend - strp)) : nullptr;
    if (nul == nullptr) {
      obx_release(aobx, block);
      return false;
    }
    strp = static_cast<const char*>(nul) + 1;
  }
  stringbase[stringsize] = '\0';

  finish_index(aobx, symbols, nsymz);
  obx_release(aobx, raw);

  if (!second_index_check) return true;

  // Some archives carry a second index right after the first.
  obx_archive_data* ardata = obx_ardata(aobx);
  if (obx_seek(aobx, ardata->first_member_position, SEEK_SET) != 0) return true;
  auto* tmp = static_cast<obx_archive_member_data*>(aobx->target->read_ar_hdr(aobx));
  if (tmp != nullptr) {
    if (tmp->raw_header[0] == '/' && tmp->raw_header[1] == ' ')
      ardata->first_member_position = round_up_even(
          ardata->first_member_position + static_cast<file_ptr>(hdr_size + tmp->parsed_size));
    obx_release(aobx, tmp);
  }
  return true;
}

static bool do_slurp_coff_armap(obx* aobx) { return slurp_sysv_armap(aobx, 4, true); }

bool obx_elf64_archive_slurp_armap(obx* aobx) { return slurp_sysv_armap(aobx, 8, false); }

bool obx_slurp_armap(obx* aobx) {
  char nextname[16];
  file_ptr i = obx_bread(nextname, 16, aobx);
  if (i == 0) return true;
  if (i != 16) return false;
  if (obx_seek(aobx, -16, SEEK_CUR) != 0) return false;

  if (memcmp(nextname, "__.SYMDEF       ", 16) == 0 ||
      memcmp(nextname, "__.SYMDEF/      ", 16) == 0)
    return do_slurp_bsd_armap(aobx);
  if (memcmp(nextname, "/               ", 16) == 0) return do_slurp_coff_armap(aobx);
  if (memcmp(nextname, "/SYM64/         ", 16) == 0) return obx_elf64_archive_slurp_armap(aobx);
  if (memcmp(nextname, "#1/20           ", 16) == 0) {
    ar_hdr hdr;
    char extname[20];
    if (obx_bread(&hdr, hdr_size, aobx) != static_cast<file_ptr>(hdr_size) ||
        obx_bread(extname, 20, aobx) != 20)
      return false;
    if (obx_seek(aobx, -static_cast<file_ptr>(hdr_size + 20), SEEK_CUR) != 0) return false;
    if (memcmp(extname, "__.SYMDEF SORTED", 16) == 0 || memcmp(extname, "__.SYMDEF", 9) == 0)
      return do_slurp_bsd_armap(aobx);
  }

  aobx->has_index = 0;
  return true;
}

bool obx_slurp_bsd_armap_f2(obx* aobx) {
  char nextname[16];
  file_ptr i = obx_bread(nextname, 16, aobx);
  if (i == 0) return true;
  if (i != 16) return false;
  if (obx_seek(aobx, -16, SEEK_CUR) != 0) return false;

  if (memcmp(nextname, "__.SYMDEF       ", 16) == 0) return do_slurp_bsd_armap(aobx);
  if (memcmp(nextname, "/               ", 16) != 0) {
    aobx->has_index = 0;
    return true;
  }

  obx_size_type parsed_size;
  if (!read_index_header(aobx, &parsed_size)) return false;
  if (parsed_size <= 5) {
    obx_set_error(obx_error_wrong_format);
    return false;
  }
  if (larger_than_file(aobx, parsed_size)) {
    obx_set_error(obx_error_malformed_archive);
    return false;
  }
  uint8_t* raw = read_index_block(aobx, parsed_size);
  if (raw == nullptr) return false;

  uint64_t count = aobx->target->header_get16(raw);
  obx_size_type stringsize = aobx->target->header_get32(raw + 2);
  if (stringsize > parsed_size - 6) {
    obx_set_error(obx_error_wrong_format);
    obx_release(aobx, raw);
    return false;
  }
  const char* stringbase = reinterpret_cast<const char*>(raw + 6);
  const uint8_t* entries = raw + 6 + stringsize;
  if (count * 8 > parsed_size - 6 - stringsize) {
    obx_set_error(obx_error_wrong_format);
    obx_release(aobx, raw);
    return false;
  }

  return read_offset_pairs(aobx, raw, entries, count, stringbase, stringsize);
}

bool _obx_slurp_extended_name_table(obx* aobx) {
  obx_archive_data* ardata = obx_ardata(aobx);
  if (obx_seek(aobx, ardata->first_member_position, SEEK_SET) != 0) return false;

  char nextname[16];
  if (obx_bread(nextname, 16, aobx) != 16) return true;
  if (obx_seek(aobx, -16, SEEK_CUR) != 0) return false;

  if (memcmp(nextname, "ARFILENAMES/    ", 16) != 0 &&
      memcmp(nextname, "//              ", 16) != 0) {
    ardata->long_names = nullptr;
    ardata->long_names_size = 0;
    return true;
  }

  auto* namedata = static_cast<obx_archive_member_data*>(aobx->target->read_ar_hdr(aobx));
  if (namedata == nullptr) return false;

  obx_size_type amt = namedata->parsed_size;
  if (larger_than_file(aobx, amt)) {
    obx_set_error(obx_error_malformed_archive);
    return false;
  }
  ardata->long_names_size = amt;
  ardata->long_names = static_cast<char*>(obx_zalloc(aobx, amt + 1));
  if (ardata->long_names == nullptr) {
    ardata->long_names_size = 0;
    return false;
  }
  if (obx_bread(ardata->long_names, static_cast<file_ptr>(amt), aobx) !=
      static_cast<file_ptr>(amt)) {
    set_malformed_unless_system_error();
    obx_release(aobx, ardata->long_names);
    ardata->long_names = nullptr;
    ardata->long_names_size = 0;
    return false;
  }

  // Entries end in "/\n" or "\n"; in memory they become C strings.
  char* table = ardata->long_names;
  for (obx_size_type i = 0; i < amt; i++) {
    if (table[i] == '\n') {
      if (i > 0 && table[i - 1] == '/')
        table[i - 1] = '\0';
      else
        table[i] = '\0';
    }
    if (table[i] == '\\') table[i] = '/';
  }
  table[amt] = '\0';

  ardata->first_member_position = round_up_even(obx_tell(aobx));
  return true;
}

// The name of a long-name reference, and for a thin archive the position
// after ':' in the nested archive.
static const char* get_extended_arelt_filename(obx* arch, const ar_hdr* hdr, file_ptr* originp) {
  obx_archive_data* ardata = obx_ardata(arch);
  long index;
  const char* endp;
  if (!field_to_long(hdr->ar_name + 1, sizeof hdr->ar_name - 1, &index, &endp) || index < 0 ||
      static_cast<obx_size_type>(index) >= ardata->long_names_size) {
    obx_set_error(obx_error_malformed_archive);
    return nullptr;
  }
  file_ptr origin = 0;
  if (arch->thin_archive && endp < hdr->ar_name + sizeof hdr->ar_name && *endp == ':') {
    long nested;
    const char* start = endp + 1;
    size_t left = static_cast<size_t>(hdr->ar_name + sizeof hdr->ar_name - start);
    if (!field_to_long(start, left, &nested, nullptr) || nested < 0) {
      obx_set_error(obx_error_malformed_archive);
      return nullptr;
    }
    origin = nested;
  }
  *originp = origin;
  return ardata->long_names + index;
}

void* _obx_generic_read_ar_hdr_mag(obx* aobx, const char* mag) {
  ar_hdr hdr;
  file_ptr got = obx_bread(&hdr, hdr_size, aobx);
  if (got != static_cast<file_ptr>(hdr_size)) {
    // Nothing at all where a header would start is the end of the member
    // list; part of a header is an archive cut short.
    if (obx_get_error() != obx_error_system_call)
      obx_set_error(got > 0 ? obx_error_malformed_archive : obx_error_no_more_archived_files);
    return nullptr;
  }
  if (memcmp(hdr.ar_fmag, ARFMAG, 2) != 0 && (mag == nullptr || memcmp(hdr.ar_fmag, mag, 2) != 0)) {
    obx_set_error(obx_error_malformed_archive);
    return nullptr;
  }

  obx_size_type parsed_size;
  if (!parse_size(&hdr, &parsed_size)) {
    obx_set_error(obx_error_malformed_archive);
    return nullptr;
  }

  obx_archive_data* ardata = obx_ardata(aobx);
  size_t maxname = aobx->target->archive_name_max;
  if (maxname > sizeof hdr.ar_name) maxname = sizeof hdr.ar_name;

  const char* filename = nullptr;
  file_ptr origin = 0;
  obx_size_type extra_size = 0;
  obx_size_type allocsize = sizeof(obx_archive_member_data) + hdr_size;
  size_t namelen = 0;

  if ((hdr.ar_name[0] == '/' ||
       (hdr.ar_name[0] == ' ' && memchr(hdr.ar_name, '/', maxname) == nullptr)) &&
      ardata != nullptr && ardata->long_names != nullptr) {
    filename = get_extended_arelt_filename(aobx, &hdr, &origin);
    if (filename == nullptr) return nullptr;
  } else if (memcmp(hdr.ar_name, "#1/", 3) == 0 && hdr.ar_name[3] >= '0' && hdr.ar_name[3] <= '9') {
    long len;
    if (!field_to_long(hdr.ar_name + 3, sizeof hdr.ar_name - 3, &len, nullptr) || len < 0 ||
        static_cast<obx_size_type>(len) > parsed_size) {
      obx_set_error(obx_error_malformed_archive);
      return nullptr;
    }
    if (larger_than_file(aobx, static_cast<obx_size_type>(len))) {
      obx_set_error(obx_error_malformed_archive);
      return nullptr;
    }
    namelen = static_cast<size_t>(len);
    extra_size = namelen;
    parsed_size -= extra_size;
    allocsize += namelen + 1;
  } else {
    namelen = plain_name_length(hdr.ar_name, maxname);
    allocsize += namelen + 1;
  }

  auto* block = static_cast<char*>(obx_zalloc(aobx, allocsize));
  if (block == nullptr) return nullptr;
  auto* ared = reinterpret_cast<obx_archive_member_data*>(block);
  ared->raw_header = block + sizeof(obx_archive_member_data);
  memcpy(ared->raw_header, &hdr, hdr_size);
  ared->parsed_size = parsed_size;
  ared->extra_size = extra_size;
  ared->nested_position = origin;

  if (filename != nullptr) {
    ared->member_name = const_cast<char*>(filename);
  } else {
    ared->member_name = ared->raw_header + hdr_size;
    if (extra_size != 0) {
      if (obx_bread(ared->member_name, static_cast<file_ptr>(namelen), aobx) !=
          static_cast<file_ptr>(namelen)) {
        obx_release(aobx, block);
        set_malformed_unless_system_error();
        return nullptr;
      }
    } else {
      memcpy(ared->member_name, hdr.ar_name, namelen);
    }
    ared->member_name[namelen] = '\0';
  }
  return ared;
}

void* _obx_generic_read_ar_hdr(obx* aobx) { return _obx_generic_read_ar_hdr_mag(aobx, nullptr); }

obx* _obx_create_empty_archive_element_shell(obx* archive) {
  return _obx_new_obx_contained_in(archive);
}

// The archive data of the last successful recognition and its descriptor's
// id (never reused within the process), so that a later attempt on the same
// descriptor can tell its predecessor's data from anything else that may be
// in private_data.
static uint32_t recognised_owner_id = 0;
static obx_archive_data* recognised_data = nullptr;

// When several vectors accept the same archive, each attempt gives it new
// archive data. The data an attempt replaces holds at most the first
// member, opened to check its format; nothing else can reach it any more.
static void discard_superseded(obx* aobx, void* previous) {
  if (previous == nullptr || aobx->id != recognised_owner_id || previous != recognised_data) return;
  _obx_close_archive_cache_members(recognised_data);
}

// A relative member name of a thin archive is relative to the archive's
// own directory.
static const char* _obx_append_relative_path(obx* arch, const char* elt_name) {
  const char* arch_name = arch->filename;
  const char* base_name = strrchr(arch_name, '/');
  if (base_name == nullptr) return elt_name;
  size_t prefix_len = static_cast<size_t>(base_name - arch_name) + 1;
  size_t elt_len = strlen(elt_name);
  auto* filename = static_cast<char*>(obx_alloc(arch, prefix_len + elt_len + 1));
  if (filename == nullptr) return nullptr;
  memcpy(filename, arch_name, prefix_len);
  memcpy(filename + prefix_len, elt_name, elt_len + 1);
  return filename;
}

static const char* target_name_for_members(obx* arch) {
  return arch->target_defaulted ? nullptr : arch->target->name;
}

static obx* _obx_find_nested_archive(obx* arch, const char* filename) {
  for (obx* aobx = arch->nested_archives; aobx != nullptr; aobx = aobx->next_member) {
    if (filename_cmp(filename, aobx->filename) == 0) {
      if (aobx->format != OBX_FORMAT_ARCHIVE) {
        obx_set_error(obx_error_malformed_archive);
        return nullptr;
      }
      return aobx;
    }
  }
  obx* aobx = obx_openr(filename, target_name_for_members(arch));
  if (aobx == nullptr) return nullptr;
  aobx->next_member = arch->nested_archives;
  arch->nested_archives = aobx;
  if (!obx_check_format(aobx, OBX_FORMAT_ARCHIVE)) return nullptr;
  return aobx;
}

obx* _obx_get_elt_at_filepos(obx* archive, file_ptr filepos) {
  obx* member = _obx_look_for_obx_in_cache(archive, filepos);
  if (member != nullptr) {
    obx_archive_data* ardata = obx_ardata(archive);
    if (ardata->unclaimed_member == member) ardata->unclaimed_member = nullptr;
    return member;
  }

  if (obx_seek(archive, filepos, SEEK_SET) != 0) return nullptr;
  auto* new_areldata = static_cast<obx_archive_member_data*>(archive->target->read_ar_hdr(archive));
  if (new_areldata == nullptr) return nullptr;

  const char* filename = new_areldata->member_name;

  if (archive->thin_archive) {
    if (!is_absolute_path(filename)) {
      filename = _obx_append_relative_path(archive, filename);
      if (filename == nullptr) {
        obx_release(archive, new_areldata);
        return nullptr;
      }
    }
    if (leads_back(archive, filename)) {
      obx_set_error(obx_error_malformed_archive);
      obx_release(archive, new_areldata);
      return nullptr;
    }

    if (new_areldata->nested_position > 0) {
      obx* ext_arch = _obx_find_nested_archive(archive, filename);
      if (ext_arch == nullptr) {
        obx_release(archive, new_areldata);
        return nullptr;
      }
      file_identity self;
      bool pushed = identity_of_archive(archive, &self);
      if (pushed) resolving.push_back(self);
      member = _obx_get_elt_at_filepos(ext_arch, new_areldata->nested_position);
      if (pushed) resolving.pop_back();
      if (member == nullptr) {
        obx_release(archive, new_areldata);
        return nullptr;
      }
      member->proxy_origin = static_cast<uint64_t>(obx_tell(archive));
      return member;
    }

    member = obx_openr(filename, target_name_for_members(archive));
    if (member == nullptr) {
      obx_set_error(obx_error_malformed_archive);
      obx_release(archive, new_areldata);
      return nullptr;
    }
  } else {
    member = _obx_create_empty_archive_element_shell(archive);
    if (member == nullptr) {
      obx_release(archive, new_areldata);
      return nullptr;
    }
  }

  member->proxy_origin = static_cast<uint64_t>(obx_tell(archive));
  if (!archive->thin_archive &&
      runs_past_end(archive, member->proxy_origin, new_areldata->parsed_size)) {
    obx_set_error(obx_error_malformed_archive);
    obx_close_all_done(member);
    obx_release(archive, new_areldata);
    return nullptr;
  }
  if (archive->thin_archive) {
    member->origin = 0;
  } else {
    member->origin = member->proxy_origin;
  }
  member->filename = filename;
  member->member_data = new_areldata;
  member->flags |= archive->flags & (OBX_COMPRESS | OBX_DECOMPRESS);

  if (!_obx_add_obx_to_archive_cache(archive, filepos, member)) {
    member->member_data = nullptr;
    obx_close_all_done(member);
    obx_release(archive, new_areldata);
    return nullptr;
  }
  return member;
}

obx* _obx_generic_get_elt_at_index(obx* archive, uint64_t index) {
  obx_archive_data* ardata = obx_ardata(archive);
  if (index >= ardata->symbol_index_count) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  return _obx_get_elt_at_filepos(archive, ardata->symbol_index[index].member_position);
}

static bool is_readable_archive(const obx* archive) {
  return archive->format == OBX_FORMAT_ARCHIVE && archive->direction != OBX_DIR_WRITE &&
         archive->private_data != nullptr;
}

obx* obx_openr_next_archived_file(obx* archive, obx* previous) {
  if (!is_readable_archive(archive)) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  return archive->target->openr_next_archived_file(archive, previous);
}

obx* obx_generic_openr_next_archived_file(obx* archive, obx* last_file) {
  file_ptr filestart;
  if (last_file == nullptr) {
    filestart = obx_ardata(archive)->first_member_position;
  } else {
    obx_size_type start = last_file->proxy_origin;
    if (!archive->thin_archive) {
      obx_size_type size = obx_arelt(last_file)->parsed_size;
      // A size that would carry the position past any file is the end.
      if (size > static_cast<obx_size_type>(INT64_MAX) - start) {
        obx_set_error(obx_error_no_more_archived_files);
        return nullptr;
      }
      start += size;
    }
    filestart = round_up_even(static_cast<file_ptr>(start));
    if (filestart < 0) {
      obx_set_error(obx_error_no_more_archived_files);
      return nullptr;
    }
  }
  return _obx_get_elt_at_filepos(archive, filestart);
}

int64_t obx_get_next_mapent(obx* archive, int64_t previous, obx_archive_symbol** entry) {
  if (!archive->has_index || archive->format != OBX_FORMAT_ARCHIVE) {
    obx_set_error(obx_error_invalid_operation);
    return -1;
  }
  obx_archive_data* ardata = obx_ardata(archive);
  uint64_t next = previous < 0 ? 0 : static_cast<uint64_t>(previous) + 1;
  if (next >= ardata->symbol_index_count) return -1;
  *entry = &ardata->symbol_index[next];
  return static_cast<int64_t>(next);
}

int obx_generic_stat_arch_elt(obx* member, struct stat* buf) {
  obx_archive_member_data* ared = obx_arelt(member);
  if (ared == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return -1;
  }
  const auto* hdr = reinterpret_cast<const ar_hdr*>(ared->raw_header);

  auto field = [](const char* text, size_t width, int base, long* value) {
    char buf[16];
    memcpy(buf, text, width);
    buf[width] = '\0';
    char* end;
    *value = strtol(buf, &end, base);
    return end != buf;
  };
  long date, uid, gid, mode;
  if (!field(hdr->ar_date, sizeof hdr->ar_date, 10, &date) ||
      !field(hdr->ar_uid, sizeof hdr->ar_uid, 10, &uid) ||
      !field(hdr->ar_gid, sizeof hdr->ar_gid, 10, &gid) ||
      !field(hdr->ar_mode, sizeof hdr->ar_mode, 8, &mode))
    return -1;
  memset(buf, 0, sizeof *buf);
  buf->st_mtime = date;
  buf->st_uid = static_cast<uid_t>(uid);
  buf->st_gid = static_cast<gid_t>(gid);
  buf->st_mode = static_cast<mode_t>(mode);
  buf->st_size = static_cast<off_t>(ared->parsed_size);
  return 0;
}

const obx_target* obx_generic_archive_p(obx* aobx) {
  char armag[SARMAG];
  if (obx_bread(armag, SARMAG, aobx) != static_cast<file_ptr>(SARMAG)) {
    if (obx_get_error() != obx_error_system_call) obx_set_error(obx_error_wrong_format);
    return nullptr;
  }

  bool thin = memcmp(armag, ARMAGT, SARMAG) == 0;
  if (memcmp(armag, ARMAG, SARMAG) != 0 && memcmp(armag, ARMAGB, SARMAG) != 0 && !thin)
    return nullptr;
  aobx->thin_archive = thin;

  void* tdata_hold = aobx->private_data;
  auto* ardata = static_cast<obx_archive_data*>(obx_zalloc(aobx, sizeof(obx_archive_data)));
  if (ardata == nullptr) {
    aobx->private_data = tdata_hold;
    return nullptr;
  }
  aobx->private_data = ardata;
  ardata->first_member_position = SARMAG;
  aobx->has_index = 0;

  if (!aobx->target->slurp_armap(aobx) || !aobx->target->slurp_extended_name_table(aobx)) {
    if (obx_get_error() != obx_error_system_call) obx_set_error(obx_error_wrong_format);
    obx_release(aobx, ardata);
    aobx->private_data = tdata_hold;
    return nullptr;
  }

  if (aobx->target_defaulted && aobx->has_index) {
    // An archive of some other vector's objects is only a partial match.
    obx* first = obx_openr_next_archived_file(aobx, nullptr);
    if (first != nullptr) {
      first->target_defaulted = 0;
      if (obx_check_format(first, OBX_FORMAT_OBJECT) && first->target != aobx->target) {
        obx_set_error(obx_error_wrong_object_format);
        // This attempt's archive data is abandoned, and the member with it
        // when it is ours (a thin archive's may belong to a nested one).
        bool ours = _obx_look_for_obx_in_cache(aobx, ardata->first_member_position) == first;
        _obx_delete_archive_cache(ardata);
        if (ours) obx_close_all_done(first);
        aobx->private_data = tdata_hold;
        return nullptr;
      }
      if (_obx_look_for_obx_in_cache(aobx, ardata->first_member_position) == first)
        ardata->unclaimed_member = first;
    }
  }
  discard_superseded(aobx, tdata_hold);
  recognised_owner_id = aobx->id;
  recognised_data = ardata;
  return aobx->target;
}
