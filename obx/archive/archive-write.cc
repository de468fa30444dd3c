// Writing archives: member headers, the long-name table, the symbol index
// and the member data, in the layout the archive reader expects.
//
// The writer runs once, when the output archive is closed. Headers of
// members taken from an archive that was read are kept as they came, except
// for their name field; members added from files get a header made from the
// file's status. The symbol index is collected by recognising each member
// as an object and asking its own vector for its symbols; its offsets point
// at member headers, so it is computed from the sizes the members will have
// when written, before any member is written.
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

// This has to stand before the include below: libiberty.h tests it and would otherwise declare
// basename itself, which can clash with the declaration in the C library's string header.
#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

#include "obx/archive/archive.h"
#include "obx/core/format.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

// Declared by hand with C linkage because libiberty is a C library; without extern "C" the call
// would look for a mangled C++ name and fail to link.
extern "C" int filename_ncmp(const char* s1, const char* s2, size_t n);

namespace {

constexpr size_t hdr_size = sizeof(ar_hdr);
// Member data is copied through a buffer of this size, never loaded whole.
constexpr obx_size_type copy_buffer_size = 8192;
// A BSD index is dated this far ahead of the archive file, so that a
// linker does not find the archive newer than its index.
constexpr int64_t armap_time_offset = 60;

// Archive members start at even offsets, so an odd length grows by one: 101 becomes 102, while 102
// stays as it is.
obx_size_type round_up_even(obx_size_type n) { return n + (n & 1); }

// A drive prefix such as "c:" counts as absolute too. An empty name is relative, and the check for
// it keeps name[1] from being read past the terminator.
bool is_absolute_path(const char* name) {
  return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

bool is_dir_separator(char c) { return c == '/' || c == '\\'; }

// The result points into `file` itself, so it is valid only as long as that string is and must not
// be freed.
const char* normalize(const char* file) { return lbasename(file); }

// The longest name a header of this archive holds; never more than the
// name field, whatever a vector says.
size_t name_max(const obx* aobx) {
  size_t max = aobx->target->archive_name_max;
  return max < sizeof(ar_hdr::ar_name) ? max : sizeof(ar_hdr::ar_name);
}

// Valid only once the member has its member_data, because the header hangs off that record.
// _obx_write_archive_contents fills in missing records before it calls the name-table builder,
// which relies on this.
ar_hdr* raw_header_of(obx* member) {
  return reinterpret_cast<ar_hdr*>(obx_arelt(member)->raw_header);
}

// Copies text into a field and fills the rest of it with blanks; text
// longer than the field is cut.
void spacepad_text(char* p, size_t n, const char* text) {
  size_t len = strlen(text);
  if (len > n) len = n;
  memcpy(p, text, len);
  memset(p + len, ' ', n - len);
}

// Removes "." and ".." components of an absolute path by their text alone.
std::string lexically_normal(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_dir_separator(path[i])) i++;
    size_t j = i;
    while (j < path.size() && !is_dir_separator(path[j])) j++;
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The string from lrealpath is allocated with malloc and belongs to the caller, so it is copied
// and freed here. If it gives nothing, the path is used as it came.
std::string canonical_path(const char* path) {
  char* real = lrealpath(path);
  std::string result = real != nullptr ? real : path;
  free(real);
  return result;
}

// Drops the leading directory components both paths share; gives the rest
// of each.
void drop_common_prefix(const char** pathp, const char** refp) {
  // A component is dropped only if a separator follows it in both paths, so the last component of
  // each always stays. "/w/lib/a.o" and "/w/out/x.a" lose the empty part before the first slash
  // and then "w", leaving "lib/a.o" and "out/x.a".
  for (;;) {
    const char* e1 = *pathp;
    const char* e2 = *refp;
    while (*e1 != '\0' && !is_dir_separator(*e1)) ++e1;
    while (*e2 != '\0' && !is_dir_separator(*e2)) ++e2;
    if (*e1 == '\0' || *e2 == '\0' || e1 - *pathp != e2 - *refp ||
        filename_ncmp(*pathp, *refp, static_cast<size_t>(e1 - *pathp)) != 0)
      break;
    *pathp = e1 + 1;
    *refp = e2 + 1;
  }
}

// Matches ".." only as a whole component: it must begin the string or follow a separator, and must
// end at a separator or the terminator. A name such as "a..b" or "..x" does not count.
bool has_dotdot_component(const char* p) {
  for (const char* s = p; *s != '\0'; s++)
    if ((s == p || is_dir_separator(s[-1])) && s[0] == '.' && s[1] == '.' &&
        (s[2] == '\0' || is_dir_separator(s[2])))
      return true;
  return false;
}

// `path` relative to the directory of `ref_path`. Paths that cannot be made
// canonical and still climb with ".." are taken from the current directory
// and normalised by their text, so that every "../" of the result stands
// for a real directory.
const char* adjust_relative_path(const char* path, const char* ref_path) {
  // The returned pointer refers to this one shared string, so the next call overwrites it. A
  // caller that needs the text for longer has to copy it first.
  static std::string pathbuf;

  std::string lpath = canonical_path(path);
  std::string rpath = canonical_path(ref_path);
  const char* pathp = lpath.c_str();
  const char* refp = rpath.c_str();
  drop_common_prefix(&pathp, &refp);

  // The loop below turns each directory left in the reference path into one "../". A ".." left
  // there would be counted as a step down although it is a step up, so both paths are rebuilt from
  // the current directory first.
  if (has_dotdot_component(refp)) {
    char* pwd = getpwd();
    std::string cwd = pwd != nullptr ? pwd : "/";
    auto absolute = [&](const std::string& p) {
      return lexically_normal(is_absolute_path(p.c_str()) ? p : cwd + "/" + p);
    };
    lpath = absolute(lpath);
    rpath = absolute(rpath);
    pathp = lpath.c_str();
    refp = rpath.c_str();
    drop_common_prefix(&pathp, &refp);
  }

  std::string result;
  // Each separator left in the reference path stands for one directory to climb out of; its last
  // component is the archive's own name and adds nothing. With "lib/a.o" and "out/x.a" left over,
  // the result is "../lib/a.o".
  for (; *refp != '\0'; ++refp)
    if (is_dir_separator(*refp)) result += "../";
  result += pathp;
  pathbuf = result;
  return pathbuf.c_str();
}

// The name a member of a thin archive is listed under.
const char* thin_member_name(obx* current) {
  if (current->containing_archive != nullptr && !current->containing_archive->thin_archive)
    return current->containing_archive->filename;
  return current->filename;
}

// Wraps the current error so that it also names the member at fault. A code at or above
// obx_error_on_input cannot serve as the inner cause, so it is replaced by obx_error_system_call,
// which keeps one wrapped error from holding another.
void input_error(obx* member) {
  obx_error code = obx_get_error();
  if (code >= obx_error_on_input) code = obx_error_system_call;
  obx_set_error(obx_error_on_input, member, code);
}

// A short write counts as failure, so callers need only test the result. A size of zero asks for
// no bytes and succeeds when obx_bwrite returns 0, which the padding writes depend on.
bool write_all(const void* buf, obx_size_type size, obx* aobx) {
  return obx_bwrite(buf, static_cast<file_ptr>(size), aobx) == static_cast<file_ptr>(size);
}

// Walks the members in chain order beside the index entries, which are
// grouped by member in the same order, giving each entry the file offset of
// its member's header.
template <typename Put>
bool write_member_offsets(obx* arch, const orl* map, uint32_t symbol_count,
                          obx_size_type first_position, bool count_inline_names, Put put) {
  // `position` tracks where the current member's header will land. With a 60-byte header, a member
  // at 1000 holding 101 data bytes ends at 1161, so the next one starts at 1162. A thin archive
  // holds no member data, so there the headers simply follow one another.
  obx_size_type position = first_position;
  uint32_t count = 0;
  for (obx* current = arch->first_member; current != nullptr && count < symbol_count;
       current = current->next_member) {
    // A member may own several entries or none, and all of its entries get the same offset.
    // Entries out of chain order would never match here and would stay unwritten, so the collector
    // has to add them in the order of the chain.
    while (count < symbol_count && map[count].member == current) {
      if (!put(position)) return false;
      count++;
    }
    position += hdr_size;
    if (!arch->thin_archive) {
      obx_archive_member_data* ared = obx_arelt(current);
      position += ared->parsed_size;
      if (count_inline_names) position += ared->extra_size;
    }
    position = round_up_even(position);
  }
  return true;
}

// One member's symbol table after another, in a buffer that only grows.
struct symbol_buffer {
  obx_symbol** syms = nullptr;
  int64_t max = 0;
  ~symbol_buffer() { free(syms); }
};

// Besides the global, weak, indirect and unique symbols, a common symbol is listed even without
// any of those flags. An undefined symbol is left out whatever its flags, since the index tells
// which member defines a name.
bool listed_in_index(const obx_symbol* sym) {
  if (sym == nullptr || sym->name == nullptr || sym->section == nullptr) return false;
  return ((sym->flags & (SYM_GLOBAL | SYM_WEAK | SYM_INDIRECT | SYM_UNIQUE)) != 0 ||
          obx_is_com_section(sym->section)) &&
         !obx_is_und_section(sym->section);
}

// Calls take(name) for each symbol of a recognised object that the index
// lists, in the order of its symbol table. False when the symbols cannot be
// read or take refuses one.
template <typename Take>
bool take_index_symbols(obx* member, symbol_buffer* buffer, Take take) {
  // The upper bound is a byte count: negative means an error, and zero means there is nothing to
  // list, which is a success.
  int64_t storage = member->target->get_symtab_upper_bound(member);
  if (storage < 0) return false;
  if (storage == 0) return true;
  if (storage > buffer->max) {
    // The old contents are not needed, so the table is freed and allocated afresh rather than
    // reallocated. `max` drops to zero first, so that a failed allocation leaves the buffer empty
    // and consistent.
    free(buffer->syms);
    buffer->max = 0;
    buffer->syms = static_cast<obx_symbol**>(obx_malloc(static_cast<obx_size_type>(storage)));
    if (buffer->syms == nullptr) return false;
    buffer->max = storage;
  }
  int64_t symcount = member->target->canonicalize_symtab(member, buffer->syms);
  if (symcount < 0) return false;
  for (int64_t i = 0; i < symcount; i++)
    if (listed_in_index(buffer->syms[i]) && !take(buffer->syms[i]->name)) return false;
  return true;
}

// Whether the writer counts the member as an object; a prefetched file was
// recognised already, and a failed recognition is not tried again.
bool is_object_member(obx* member) {
  if (member->prefetch != nullptr && member->prefetch->symbols_taken)
    return member->prefetch->is_object;
  return obx_check_format(member, OBX_FORMAT_OBJECT);
}

// Each name is written with its terminating NUL, the same length the collector added to stridx.
// The index headers were sized from that sum, so the two must agree byte for byte.
bool write_names(const orl* map, uint32_t symbol_count, obx* arch) {
  for (uint32_t count = 0; count < symbol_count; count++) {
    const char* name = *map[count].name;
    if (!write_all(name, strlen(name) + 1, arch)) return false;
  }
  return true;
}

// The digits of `value` in `base` (8 or 10) and their count; buf holds 24.
size_t digits_of(uint64_t value, unsigned base, char* buf) {
  char reversed[24];
  size_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % base);
    value /= base;
  } while (value != 0);
  for (size_t i = 0; i < n; i++) buf[i] = reversed[n - 1 - i];
  return n;
}

// The text of "%ld", "%lo" and their left-justified forms ("%-12ld"), the
// conversions of every member header, written without printf: for them the
// padding is the field's blank fill. False for any other format.
bool plain_number(const char* fmt, long val, char* buf) {
  if (fmt[0] != '%') return false;
  const char* f = fmt + 1;
  if (*f == '-')
    while (*++f >= '0' && *f <= '9') {
    }
  if (f[0] != 'l' || (f[1] != 'd' && f[1] != 'o') || f[2] != '\0') return false;
  size_t n = 0;
  auto magnitude = static_cast<uint64_t>(val);
  // Negating in unsigned arithmetic also works for the smallest long, whose positive counterpart a
  // long cannot hold.
  if (f[1] == 'd' && val < 0) {
    buf[n++] = '-';
    magnitude = 0 - magnitude;
  }
  n += digits_of(magnitude, f[1] == 'd' ? 10 : 8, buf + n);
  buf[n] = '\0';
  return true;
}

}  // namespace

// A text too long for its field is cut without an error, so this suits only fields where that is
// acceptable. Sizes go through _obx_ar_sizepad instead.
void _obx_ar_spacepad(char* p, size_t n, const char* fmt, long val) {
  // Wide enough for any 64-bit value in any of the formats used.
  char buf[32];
  if (!plain_number(fmt, val, buf)) snprintf(buf, sizeof buf, fmt, val);
  spacepad_text(p, n, buf);
}

// Unlike _obx_ar_spacepad this refuses a number that does not fit: a cut size would make a reader
// look for the next header in the wrong place. A ten-character field holds sizes up to 9999999999.
// On failure the field is left unchanged.
bool _obx_ar_sizepad(char* p, size_t n, obx_size_type size) {
  char buf[32];
  buf[digits_of(size, 10, buf)] = '\0';
  size_t len = strlen(buf);
  if (len > n) {
    obx_set_error(obx_error_file_too_big);
    return false;
  }
  memcpy(p, buf, len);
  memset(p + len, ' ', n - len);
  return true;
}

bool _obx_generic_mkarchive(obx* aobx) {
  auto* ardata = static_cast<obx_archive_data*>(obx_zalloc(aobx, sizeof(obx_archive_data)));
  if (ardata == nullptr) return false;
  aobx->private_data = ardata;
  return true;
}

bool obx_set_archive_head(obx* output, obx* new_head) {
  output->first_member = new_head;
  return true;
}

// Status comes from the prefetch record if there is one, then from the in-memory image, and only
// then from the file named by `filename`. The order matters because an in-memory member need not
// exist on disk. Returns null with the error set on failure.
obx_archive_member_data* obx_ar_hdr_from_filesystem(obx* aobx, const char* filename, obx* member) {
  struct stat status;
  if (member != nullptr && member->prefetch != nullptr) {
    status = member->prefetch->status;
  } else if (member != nullptr && (member->flags & OBX_IN_MEMORY) != 0) {
    auto* image = static_cast<obx_memory_image*>(member->stream);
    memset(&status, 0, sizeof status);
    status.st_mtime = time(nullptr);
    status.st_uid = getuid();
    status.st_gid = getgid();
    status.st_mode = 0644;
    status.st_size = image != nullptr ? static_cast<off_t>(image->size) : 0;
  } else if (stat(filename, &status) != 0) {
    obx_set_error(obx_error_system_call);
    return nullptr;
  }

  // Date, owner and mode are made fixed so that the same inputs give the same bytes on each run.
  // The size is left alone, since it has to describe the real data.
  if ((aobx->flags & OBX_DETERMINISTIC_OUTPUT) != 0) {
    status.st_mtime = 0;
    status.st_uid = 0;
    status.st_gid = 0;
    status.st_mode = 0644;
  }

  // The record and its header share one block taken from the archive's descriptor, with the header
  // directly behind the record. Zeroing the block leaves extra_size at 0, which means no inline
  // name until the BSD 4.4 name-table builder sets one.
  auto* block = static_cast<char*>(obx_zalloc(aobx, sizeof(obx_archive_member_data) + hdr_size));
  if (block == nullptr) return nullptr;
  auto* ared = reinterpret_cast<obx_archive_member_data*>(block);
  ared->raw_header = block + sizeof(obx_archive_member_data);
  auto* hdr = reinterpret_cast<ar_hdr*>(ared->raw_header);

  // Header fields are blank-padded text without terminators, so everything starts as blanks. The
  // name field stays blank here; the caller fills it through the vector's truncate_arname.
  memset(hdr, ' ', hdr_size);
  _obx_ar_spacepad(hdr->ar_date, sizeof hdr->ar_date, "%-12ld", static_cast<long>(status.st_mtime));
  _obx_ar_spacepad(hdr->ar_uid, sizeof hdr->ar_uid, "%ld", static_cast<long>(status.st_uid));
  _obx_ar_spacepad(hdr->ar_gid, sizeof hdr->ar_gid, "%ld", static_cast<long>(status.st_gid));
  _obx_ar_spacepad(hdr->ar_mode, sizeof hdr->ar_mode, "%-8lo", static_cast<long>(status.st_mode));
  if (!_obx_ar_sizepad(hdr->ar_size, sizeof hdr->ar_size,
                       static_cast<obx_size_type>(status.st_size)))
    return nullptr;
  memcpy(hdr->ar_fmag, ARFMAG, 2);
  ared->parsed_size = static_cast<obx_size_type>(status.st_size);
  return ared;
}

// A name longer than the limit is cut to it. The pad character is stored only when the name is
// shorter than the limit, so a name of exactly that length is followed by whatever the field
// already held.
void obx_bsd_truncate_arname(obx* aobx, const char* pathname, char* arhdr) {
  auto* hdr = reinterpret_cast<ar_hdr*>(arhdr);
  const char* filename = lbasename(pathname);
  size_t maxlen = name_max(aobx);
  size_t length = strlen(filename);
  memcpy(hdr->ar_name, filename, length <= maxlen ? length : maxlen);
  if (length < maxlen) hdr->ar_name[length] = aobx->target->archive_pad_char;
}

// A name that is too long is not copied at all and leaves the field blank. The extended name table
// later puts a reference there, so that step has to follow this one. Traditional format has no
// such table entry and cuts the name instead.
void obx_dont_truncate_arname(obx* aobx, const char* pathname, char* arhdr) {
  if ((aobx->flags & OBX_TRADITIONAL_FORMAT) != 0) {
    obx_bsd_truncate_arname(aobx, pathname, arhdr);
    return;
  }
  auto* hdr = reinterpret_cast<ar_hdr*>(arhdr);
  const char* filename = lbasename(pathname);
  size_t maxlen = name_max(aobx);
  size_t length = strlen(filename);
  if (length <= maxlen) memcpy(hdr->ar_name, filename, length);
  // A name exactly at the limit still gets its pad character if the field has room behind it: with
  // a limit of 15 and a 16-byte field, a 15-character name is closed at index 15.
  if (length < maxlen || (length == maxlen && length < sizeof hdr->ar_name))
    hdr->ar_name[length] = aobx->target->archive_pad_char;
}

// Cuts a long name but keeps a trailing ".o" by overwriting the last two characters that remain.
// With a limit of 14, "averylongmodule.o" becomes "averylongmod.o".
void obx_oxel_truncate_arname(obx* aobx, const char* pathname, char* arhdr) {
  auto* hdr = reinterpret_cast<ar_hdr*>(arhdr);
  const char* filename = lbasename(pathname);
  size_t maxlen = name_max(aobx);
  size_t length = strlen(filename);
  if (length <= maxlen) {
    memcpy(hdr->ar_name, filename, length);
  } else {
    memcpy(hdr->ar_name, filename, maxlen);
    // A cut object name stays recognisable as one.
    if (maxlen >= 2 && filename[length - 2] == '.' && filename[length - 1] == 'o') {
      hdr->ar_name[maxlen - 2] = '.';
      hdr->ar_name[maxlen - 1] = 'o';
    }
    length = maxlen;
  }
  if (length < sizeof hdr->ar_name) hdr->ar_name[length] = aobx->target->archive_pad_char;
}

// Works in two passes over the chain: the first sums the table size and puts short names into
// their headers, the second fills the table and writes references. Both must choose the same names
// and lengths, since the second writes into a buffer of exactly the size the first found.
bool _obx_construct_extended_name_table(obx* aobx, bool trailing_slash, char** tabloc,
                                        obx_size_type* tablen) {
  size_t maxname = name_max(aobx);
  obx_size_type total_namelen = 0;
  const char* last_filename = nullptr;
  *tabloc = nullptr;
  *tablen = 0;

  for (obx* current = aobx->first_member; current != nullptr; current = current->next_member) {
    if (aobx->thin_archive) {
      const char* filename = thin_member_name(current);
      if (last_filename != nullptr && filename_cmp(last_filename, filename) == 0) continue;
      // This keeps the name as it was before adjusting. The adjusted one lives in a buffer that
      // the next call overwrites, so comparing against it would not work.
      last_filename = filename;
      if (!is_absolute_path(filename) && !is_absolute_path(aobx->filename)) {
        filename = adjust_relative_path(filename, aobx->filename);
        if (filename == nullptr) return false;
      }
      total_namelen += strlen(filename) + 1 + (trailing_slash ? 1 : 0);
      continue;
    }

    const char* normal = normalize(current->filename);
    size_t thislen = strlen(normal);
    // In a regular archive this brings every long name down to the limit, so no table space is
    // ever counted and the function returns before the second pass, which makes no such check of
    // its own.
    if (thislen > maxname && (aobx->flags & OBX_TRADITIONAL_FORMAT) != 0) thislen = maxname;
    if (thislen > maxname) {
      total_namelen += thislen + 1 + (trailing_slash ? 1 : 0);
      continue;
    }
    // The name fits the header; a header taken from an old archive gets it
    // in place of whatever name form it had.
    ar_hdr* hdr = raw_header_of(current);
    char pad = current->target->archive_pad_char;
    if (filename_ncmp(normal, hdr->ar_name, thislen) != 0 ||
        (thislen < sizeof hdr->ar_name && hdr->ar_name[thislen] != pad)) {
      memcpy(hdr->ar_name, normal, thislen);
      if (thislen < maxname || (thislen == maxname && thislen < sizeof hdr->ar_name))
        hdr->ar_name[thislen] = pad;
    }
  }

  // No name needs the table. The caller then sees a length of zero and writes no name member.
  if (total_namelen == 0) return true;

  *tabloc = static_cast<char*>(obx_zalloc(aobx, total_namelen));
  if (*tabloc == nullptr) return false;
  *tablen = total_namelen;
  char* strptr = *tabloc;

  last_filename = nullptr;
  obx_size_type last_stroff = 0;
  for (obx* current = aobx->first_member; current != nullptr; current = current->next_member) {
    obx_size_type stroff;
    const char* filename;
    if (aobx->thin_archive) {
      filename = thin_member_name(current);
      if (last_filename != nullptr && filename_cmp(last_filename, filename) == 0) {
        // A repeated name reuses the entry written just before. Only neighbours are compared, in
        // the same way as in the first pass, so the counted size still holds.
        stroff = last_stroff;
      } else {
        last_filename = filename;
        stroff = static_cast<obx_size_type>(strptr - *tabloc);
        last_stroff = stroff;
        if (!is_absolute_path(filename) && !is_absolute_path(aobx->filename)) {
          filename = adjust_relative_path(filename, aobx->filename);
          if (filename == nullptr) return false;
        }
        size_t len = strlen(filename);
        memcpy(strptr, filename, len);
        strptr += len;
        // An entry is the name, an optional slash and a newline. A 20-character name with the
        // slash takes 22 bytes, so if it comes first the next entry starts at offset 22.
        if (trailing_slash) *strptr++ = '/';
        *strptr++ = '\n';
      }
    } else {
      filename = normalize(current->filename);
      size_t thislen = strlen(filename);
      if (thislen <= maxname) continue;
      stroff = static_cast<obx_size_type>(strptr - *tabloc);
      memcpy(strptr, filename, thislen);
      strptr += thislen;
      if (trailing_slash) *strptr++ = '/';
      *strptr++ = '\n';
    }

    ar_hdr* hdr = raw_header_of(current);
    // A pad character in first place marks the field as a reference, followed by the entry's
    // offset in decimal. With '/' as the pad character, the entry at offset 22 is referred to as
    // "/22".
    hdr->ar_name[0] = current->target->archive_pad_char;
    if (maxname > 1) {
      char text[48];
      // A thin-archive member with a positive origin also records that origin less one header,
      // after a colon. With a 60-byte header, origin 68 and table offset 22 give "22:8".
      if (aobx->thin_archive && current->origin > 0)
        snprintf(text, sizeof text, "%lld:%lld", static_cast<long long>(stroff),
                 static_cast<long long>(current->origin - hdr_size));
      else
        snprintf(text, sizeof text, "%lld", static_cast<long long>(stroff));
      spacepad_text(hdr->ar_name + 1, maxname - 1, text);
    }
  }
  return true;
}

bool _obx_archive_coff_construct_extended_name_table(obx* aobx, char** tabloc,
                                                     obx_size_type* tablen, const char** name) {
  *name = "//";
  return _obx_construct_extended_name_table(aobx, true, tabloc, tablen);
}

bool _obx_archive_bsd_construct_extended_name_table(obx* aobx, char** tabloc, obx_size_type* tablen,
                                                    const char** name) {
  *name = "ARFILENAMES/";
  return _obx_construct_extended_name_table(aobx, false, tabloc, tablen);
}

// This form has no table: long names are written inline, directly after the member's header. The
// table pointer, length and name all stay empty, so the writer emits no name member.
bool _obx_archive_bsd44_construct_extended_name_table(obx* aobx, char** tabloc,
                                                      obx_size_type* tablen, const char** name) {
  size_t maxname = name_max(aobx);
  *tablen = 0;
  *tabloc = nullptr;
  *name = nullptr;
  for (obx* current = aobx->first_member; current != nullptr; current = current->next_member) {
    const char* normal = normalize(current->filename);
    size_t len = strlen(normal);
    // A name with a blank goes inline even when it is short, because blanks also fill the unused
    // part of the field and the end of the name would be lost.
    if (len > maxname || strchr(normal, ' ') != nullptr) {
      // The inline length is rounded up to a multiple of four: "hello world.o" has 13 characters
      // and is recorded as "#1/16". extra_size keeps the 16 for the header writer and for the BSD
      // index offsets.
      obx_size_type len4 = (len + 3) & ~obx_size_type{3};
      ar_hdr* hdr = raw_header_of(current);
      _obx_ar_spacepad(hdr->ar_name, maxname, "#1/%lu", static_cast<long>(len4));
      obx_arelt(current)->extra_size = len4;
    }
  }
  return true;
}

bool _obx_generic_write_ar_hdr(obx* archive, obx* member) {
  obx_archive_member_data* ared = obx_arelt(member);
  // An inline name came in counted in the size field; it is not written
  // here, so the size written is that of the data alone.
  if (ared->extra_size != 0) {
    // Only a copy is altered, so the member's own header keeps the size it came with.
    ar_hdr copy;
    memcpy(&copy, ared->raw_header, hdr_size);
    if (!_obx_ar_sizepad(copy.ar_size, sizeof copy.ar_size, ared->parsed_size)) return false;
    return write_all(&copy, hdr_size, archive);
  }
  return write_all(ared->raw_header, hdr_size, archive);
}

// Relies on the name-table builder having put "#1/" into the name field and the padded length into
// extra_size. Members without that mark are written by the generic writer.
bool _obx_bsd44_write_ar_hdr(obx* archive, obx* member) {
  obx_archive_member_data* ared = obx_arelt(member);
  ar_hdr* hdr = reinterpret_cast<ar_hdr*>(ared->raw_header);
  if (memcmp(hdr->ar_name, "#1/", 3) != 0) return _obx_generic_write_ar_hdr(archive, member);

  const char* fullname = normalize(member->filename);
  size_t len = strlen(fullname);
  obx_size_type padded_len = (len + 3) & ~obx_size_type{3};
  OBX_ASSERT(padded_len == ared->extra_size);
  // The size field covers the inline name as well as the data. The padded name is a multiple of
  // four, so it does not change whether the total is odd, and the caller can decide on the padding
  // byte from parsed_size alone.
  if (!_obx_ar_sizepad(hdr->ar_size, sizeof hdr->ar_size, ared->parsed_size + padded_len))
    return false;
  if (!write_all(hdr, hdr_size, archive) || !write_all(fullname, len, archive)) return false;
  static const char nul[4] = {0, 0, 0, 0};
  // Zero to three NULs fill the name up to its recorded length; a 13-character name gets three.
  return write_all(nul, padded_len - len, archive);
}

// Layout: a symbol count, one 4-byte header offset per symbol, then the names, with all numbers
// big-endian whatever the target. Three symbols with 13 bytes of names take 4 * 4 + 13 = 29 bytes,
// padded to 30.
bool coff_write_armap(obx* arch, uint32_t elength, orl* map, uint32_t symbol_count, int stridx) {
  obx_size_type ranlibsize = (obx_size_type{symbol_count} + 1) * 4;
  obx_size_type stringsize = static_cast<obx_size_type>(stridx);
  obx_size_type mapsize = stringsize + ranlibsize;
  bool padit = (mapsize & 1) != 0;
  if (padit) mapsize++;

  ar_hdr hdr;
  memset(&hdr, ' ', hdr_size);
  hdr.ar_name[0] = '/';
  if (!_obx_ar_sizepad(hdr.ar_size, sizeof hdr.ar_size, mapsize)) return false;
  _obx_ar_spacepad(
      hdr.ar_date, sizeof hdr.ar_date, "%ld",
      (arch->flags & OBX_DETERMINISTIC_OUTPUT) != 0 ? 0 : static_cast<long>(time(nullptr)));
  _obx_ar_spacepad(hdr.ar_uid, sizeof hdr.ar_uid, "%ld", 0);
  _obx_ar_spacepad(hdr.ar_gid, sizeof hdr.ar_gid, "%ld", 0);
  _obx_ar_spacepad(hdr.ar_mode, sizeof hdr.ar_mode, "%-7lo", 0);
  memcpy(hdr.ar_fmag, ARFMAG, 2);

  if (!write_all(&hdr, hdr_size, arch)) return false;
  if (!obx_write_bigendian_4byte_int(arch, symbol_count)) return false;

  // `elength` is the whole space the name-table member takes, header and padding included, as
  // computed by compute_and_write_armap. The first member follows the magic, the index header, the
  // index and that table.
  obx_size_type first = SARMAG + hdr_size + mapsize + elength;
  bool ok = write_member_offsets(arch, map, symbol_count, first, false, [&](obx_size_type pos) {
    // An offset has only 32 bits here. A member header beyond that range stops the write with an
    // error instead of recording a wrapped offset.
    if (pos > UINT32_MAX) {
      obx_set_error(obx_error_file_truncated);
      return false;
    }
    return obx_write_bigendian_4byte_int(arch, static_cast<uint32_t>(pos));
  });
  if (!ok || !write_names(map, symbol_count, arch)) return false;
  // This byte is already counted in mapsize, and thus in the offsets just written; without it
  // every later member would sit one byte too early.
  if (padit && !write_all("", 1, arch)) return false;
  return true;
}

// Layout: the byte length of the entry table, pairs of name offset and header offset, the byte
// length of the names, then the names. Three symbols with 13 bytes of names give 24 + 14 + 8 = 46
// bytes. The integers use the target's header byte order.
bool bsd_write_armap(obx* arch, uint32_t elength, orl* map, uint32_t symbol_count, int stridx) {
  obx_size_type padit = static_cast<obx_size_type>(stridx) & 1;
  obx_size_type stringsize = static_cast<obx_size_type>(stridx) + padit;
  obx_size_type ranlibsize = obx_size_type{symbol_count} * 8;
  obx_size_type mapsize = ranlibsize + stringsize + 8;

  int64_t timestamp = 0;
  long uid = 0;
  long gid = 0;
  if ((arch->flags & OBX_DETERMINISTIC_OUTPUT) == 0) {
    struct stat statbuf;
    // The date is taken from the archive file's own clock where possible, as that is what it is
    // later compared with. If the file cannot be examined, the current time stands in.
    timestamp = (stat(arch->filename, &statbuf) == 0 ? statbuf.st_mtime : time(nullptr)) +
                armap_time_offset;
    uid = static_cast<long>(getuid());
    gid = static_cast<long>(getgid());
  }

  ar_hdr hdr;
  memset(&hdr, ' ', hdr_size);
  memcpy(hdr.ar_name, "__.SYMDEF", 9);
  obx_archive_data* ardata = obx_ardata(arch);
  // Both values are kept for _obx_archive_bsd_update_armap_timestamp, which may patch the date in
  // place once everything is written. The position is a constant because the index is always the
  // first member after the magic.
  ardata->index_timestamp = timestamp;
  ardata->index_date_position = static_cast<file_ptr>(SARMAG + offsetof(ar_hdr, ar_date));
  _obx_ar_spacepad(hdr.ar_date, sizeof hdr.ar_date, "%ld", static_cast<long>(timestamp));
  _obx_ar_spacepad(hdr.ar_uid, sizeof hdr.ar_uid, "%ld", uid);
  _obx_ar_spacepad(hdr.ar_gid, sizeof hdr.ar_gid, "%ld", gid);
  if (!_obx_ar_sizepad(hdr.ar_size, sizeof hdr.ar_size, mapsize)) return false;
  memcpy(hdr.ar_fmag, ARFMAG, 2);
  if (!write_all(&hdr, hdr_size, arch)) return false;

  uint8_t temp[4];
  if (ranlibsize > UINT32_MAX) {
    obx_set_error(obx_error_file_too_big);
    return false;
  }
  arch->target->header_put32(ranlibsize, temp);
  if (!write_all(temp, 4, arch)) return false;

  obx_size_type first = SARMAG + hdr_size + mapsize + elength;
  uint32_t count = 0;
  // `count` moves in step with the entry that write_member_offsets is placing, as the callback
  // runs once per entry in order. Name offsets are relative to the start of the names. Inline
  // names count towards positions here, unlike in the other two index forms.
  bool ok = write_member_offsets(arch, map, symbol_count, first, true, [&](obx_size_type pos) {
    if (pos > UINT32_MAX) {
      obx_set_error(obx_error_file_truncated);
      return false;
    }
    uint8_t buf[8];
    arch->target->header_put32(static_cast<uint64_t>(map[count].name_index), buf);
    arch->target->header_put32(pos, buf + 4);
    count++;
    return write_all(buf, 8, arch);
  });
  if (!ok) return false;

  arch->target->header_put32(stringsize, temp);
  if (!write_all(temp, 4, arch) || !write_names(map, symbol_count, arch)) return false;
  if (padit != 0 && !write_all("", 1, arch)) return false;
  return true;
}

// True means the caller can stop, false that the date was rewritten and must be checked again.
// Failing to read or patch the date is reported but also gives true, since the archive itself is
// already written.
bool _obx_archive_bsd_update_armap_timestamp(obx* arch) {
  if ((arch->flags & OBX_DETERMINISTIC_OUTPUT) != 0) return true;

  // Buffered output has to reach the file first, or its modification time would not yet reflect
  // the writes being checked.
  obx_flush(arch);
  struct stat archstat;
  if (obx_stat(arch, &archstat) == -1) {
    obx_perror(dgettext("obx", "Reading archive file mod timestamp"));
    return true;
  }
  obx_archive_data* ardata = obx_ardata(arch);
  // The index must not be older than the file. An index dated 1060 is fine for a file changed at
  // 1050; at 1070 it is redated to 1130, which leaves room for the change this very write causes.
  if (static_cast<int64_t>(archstat.st_mtime) <= ardata->index_timestamp) return true;

  ardata->index_timestamp = archstat.st_mtime + armap_time_offset;
  ar_hdr hdr;
  // Only the date field of this header is filled, and only that field is written, over the old one
  // in place.
  _obx_ar_spacepad(hdr.ar_date, sizeof hdr.ar_date, "%ld",
                   static_cast<long>(ardata->index_timestamp));
  if (obx_seek(arch, ardata->index_date_position, SEEK_SET) != 0 ||
      !write_all(hdr.ar_date, sizeof hdr.ar_date, arch)) {
    obx_perror(dgettext("obx", "Writing updated armap timestamp"));
    return true;
  }
  // The file's time moved again with this write; the writer checks anew.
  return false;
}

// Follows the big-endian layout of coff_write_armap but with 8-byte numbers, so offsets need no
// 32-bit range check. The index is padded to a multiple of eight.
bool obx_elf64_archive_write_armap(obx* arch, uint32_t elength, orl* map, uint32_t symbol_count,
                                   int stridx) {
  obx_size_type mapsize =
      (obx_size_type{symbol_count} + 1) * 8 + static_cast<obx_size_type>(stridx);
  // The outer mask turns a result of 8 into 0. Three symbols with 13 bytes of names give 45; 45 &
  // 7 is 5, so 3 bytes are added to reach 48.
  obx_size_type padding = (8 - (mapsize & 7)) & 7;
  mapsize += padding;

  ar_hdr hdr;
  memset(&hdr, ' ', hdr_size);
  memcpy(hdr.ar_name, "/SYM64/", 7);
  if (!_obx_ar_sizepad(hdr.ar_size, sizeof hdr.ar_size, mapsize)) return false;
  _obx_ar_spacepad(hdr.ar_date, sizeof hdr.ar_date, "%ld", static_cast<long>(time(nullptr)));
  _obx_ar_spacepad(hdr.ar_uid, sizeof hdr.ar_uid, "%ld", 0);
  _obx_ar_spacepad(hdr.ar_gid, sizeof hdr.ar_gid, "%ld", 0);
  _obx_ar_spacepad(hdr.ar_mode, sizeof hdr.ar_mode, "%-7lo", 0);
  memcpy(hdr.ar_fmag, ARFMAG, 2);
  if (!write_all(&hdr, hdr_size, arch)) return false;

  uint8_t buf[8];
  obx_putb64(symbol_count, buf);
  if (!write_all(buf, 8, arch)) return false;

  obx_size_type first = SARMAG + hdr_size + mapsize + elength;
  bool ok = write_member_offsets(arch, map, symbol_count, first, false, [&](obx_size_type pos) {
    obx_putb64(pos, buf);
    return write_all(buf, 8, arch);
  });
  if (!ok || !write_names(map, symbol_count, arch)) return false;
  static const char nul[8] = {};
  return write_all(nul, padding, arch);
}

// A file that becomes a member keeps at most this many of its bytes in its
// prefetch record, and all records together at most prefetch_total.
constexpr uint64_t prefetch_member_limit = uint64_t{1} << 20;
// Caps the memory held at once. A file that does not fit under either limit still has its status
// and symbols recorded, and its data is read later in the normal way.
constexpr uint64_t prefetch_total = uint64_t{32} << 20;

// Gathers status, index names and perhaps data in one go while the file is open. Returns true if a
// record was attached; false is no error, as the writer then does the same work itself. A member
// that already has a record is left alone.
bool obx_archive_prefetch_member(obx* member, bool index, bool data) {
  // Only a file of its own is opened again once the cache has closed it.
  bool read_ahead = obx_archive_is_read_ahead(member);
  if (member->prefetch != nullptr || member->containing_archive != nullptr ||
      (member->iovec != &cache_iovec && !read_ahead) || (member->flags & OBX_IN_MEMORY) != 0 ||
      member->direction != OBX_DIR_READ)
    return false;
  // Nothing read here may change what the caller sees; a failure is met
  // again, and reported, when the writer does the work itself.
  obx_error saved = obx_get_error();
  auto* prefetch = static_cast<obx_member_prefetch*>(obx_zmalloc(sizeof(obx_member_prefetch)));
  bool ok = prefetch != nullptr && obx_stat(member, &prefetch->status) == 0;
  std::string names;
  if (ok && index) {
    prefetch->is_object = obx_check_format(member, OBX_FORMAT_OBJECT);
    if (prefetch->is_object && (member->flags & OBX_HAS_SYMBOLS) != 0) {
      symbol_buffer buffer;
      ok = take_index_symbols(member, &buffer,
                              [&](const char* name) {
                                // Names are packed one after another with their NULs. They are
                                // copied because the symbol table they come from is released
                                // straight afterwards by free_cached_info.
                                names.append(name, strlen(name) + 1);
                                return true;
                              }) &&
           member->target->free_cached_info(member);
    }
    // Set for files that are not objects too, with no names recorded. The index collector then
    // skips them without trying to recognise them a second time.
    prefetch->symbols_taken = ok;
  }
  if (ok && !names.empty()) {
    prefetch->names = static_cast<char*>(obx_malloc(names.size()));
    ok = prefetch->names != nullptr;
    if (ok) memcpy(prefetch->names, names.data(), names.size());
    prefetch->names_size = names.size();
  }
  // The status may only be read if everything so far succeeded, because `prefetch` can be null
  // otherwise.
  const auto size = ok ? static_cast<uint64_t>(prefetch->status.st_size) : 0;
  if (ok && data && S_ISREG(prefetch->status.st_mode) && size != 0 &&
      size <= prefetch_member_limit && size <= prefetch_total - obx_member_prefetch_bytes) {
    // A file read ahead has its bytes already.
    prefetch->bytes = read_ahead ? obx_archive_end_read_ahead_file(member)
                                 : static_cast<char*>(obx_malloc(size));
    if (!read_ahead && prefetch->bytes != nullptr &&
        (obx_seek(member, 0, SEEK_SET) != 0 ||
         obx_bread(prefetch->bytes, static_cast<file_ptr>(size), member) !=
             static_cast<file_ptr>(size))) {
      // A failed read loses only the bytes. The record stays valid, and the writer falls back to
      // copying the data from the file.
      free(prefetch->bytes);
      prefetch->bytes = nullptr;
    }
    if (prefetch->bytes != nullptr) {
      prefetch->byte_count = size;
      obx_member_prefetch_bytes += size;
    }
  }
  // If the bytes read ahead were not taken over above, the read-ahead is ended here and its buffer
  // freed.
  if (obx_archive_is_read_ahead(member)) free(obx_archive_end_read_ahead_file(member));
  if (ok) member->prefetch = prefetch;
  else if (prefetch != nullptr) {
    free(prefetch->names);
    free(prefetch);
  }
  obx_set_error(saved);
  return ok;
}

// Collects the index and writes it. Files of their own are prefetched on
// the way, bytes too when `data`: recognition has just opened them.
static bool compute_and_write_armap(obx* arch, uint32_t elength, bool data) {
  obx_size_type name_member_size =
      elength == 0 ? 0 : round_up_even(obx_size_type{elength} + hdr_size);
  if (name_member_size > UINT32_MAX) {
    obx_set_error(obx_error_file_too_big);
    return false;
  }

  size_t orl_max = 1024;
  auto* map = static_cast<orl*>(obx_malloc2(orl_max, sizeof(orl)));
  if (map == nullptr) return false;
  // Everything allocated from here on goes back in one step at the end.
  void* first_name = obx_alloc(arch, 1);
  if (first_name == nullptr) {
    free(map);
    return false;
  }

  symbol_buffer buffer;
  uint32_t orl_count = 0;
  int64_t stridx = 0;
  bool ret = false;
  obx* current = nullptr;

  // One entry; a name that is not the prefetch record's own is copied.
  auto add_entry = [&](const char* name, bool copy) {
    if (orl_count == orl_max) {
      // Doubling stops here so that the entry count always fits its 32-bit type.
      if (orl_max > UINT32_MAX / 2) {
        obx_set_error(obx_error_file_too_big);
        return false;
      }
      auto* grown = static_cast<orl*>(obx_realloc2(map, orl_max * 2, sizeof(orl)));
      if (grown == nullptr) return false;
      map = grown;
      orl_max *= 2;
    }
    size_t namelen = strlen(name);
    // The index writers take the total length of the names as an int, so the sum has to stay
    // within that range, terminators included.
    if (stridx + static_cast<int64_t>(namelen) + 1 > INT_MAX) {
      obx_set_error(obx_error_file_too_big);
      return false;
    }
    // The map stores a pointer to a name pointer, so every entry needs a cell of its own. Cells
    // live outside the map and do not move when it is reallocated.
    auto** cell = static_cast<char**>(obx_alloc(arch, sizeof(char*)));
    if (cell == nullptr) return false;
    *cell = const_cast<char*>(name);
    if (copy) {
      *cell = static_cast<char*>(obx_alloc(arch, namelen + 1));
      if (*cell == nullptr) return false;
      memcpy(*cell, name, namelen + 1);
    }
    map[orl_count].name = cell;
    map[orl_count].member = current;
    map[orl_count].name_index = stridx;
    stridx += static_cast<int64_t>(namelen) + 1;
    orl_count++;
    return true;
  };

  // Leading members with this name are an index from an earlier archive. They are unlinked so that
  // neither the offsets nor the later write loop sees them, as a fresh index takes their place.
  while (arch->first_member != nullptr && arch->first_member->filename != nullptr &&
         strcmp(arch->first_member->filename, "__.SYMDEF") == 0)
    arch->first_member = arch->first_member->next_member;

  for (current = arch->first_member; current != nullptr; current = current->next_member) {
    // The result needs no check: what matters is whether the member has a record with its symbols
    // taken, now or from an earlier call.
    obx_archive_prefetch_member(current, true, data);
    if (const obx_member_prefetch* prefetch = current->prefetch;
        prefetch != nullptr && prefetch->symbols_taken) {
      for (uint64_t at = 0; at < prefetch->names_size;) {
        const char* name = prefetch->names + at;
        // The record outlives the index write, so its names are used without copying. The next
        // name begins right after this one's NUL.
        if (!add_entry(name, false)) goto error_return;
        at += strlen(name) + 1;
      }
      continue;
    }

    // Reached when no usable record exists, for instance for a member of another archive. Members
    // that are not objects or have no symbols simply add no entries.
    if (!obx_check_format(current, OBX_FORMAT_OBJECT) || (current->flags & OBX_HAS_SYMBOLS) == 0)
      continue;
    // Here the names must be copied, since the symbol table that holds them is released just
    // below, long before the index is written.
    if (!take_index_symbols(current, &buffer,
                            [&](const char* name) { return add_entry(name, true); }))
      goto error_return;
    // Earlier members' symbol tables need not stay in memory.
    if (!current->target->free_cached_info(current)) goto error_return;
  }

  ret = arch->target->write_armap(arch, static_cast<uint32_t>(name_member_size), map, orl_count,
                                  static_cast<int>(stridx));

error_return:
  free(map);
  // Releasing the first allocation also gives back every cell and copied name made after it. This
  // must wait until write_armap has returned, as the map points at them.
  obx_release(arch, first_name);
  return ret;
}

// A thin archive stores no member data, so there only the symbols are worth reading ahead.
bool _obx_compute_and_write_armap(obx* arch, uint32_t elength) {
  return compute_and_write_armap(arch, elength, !arch->thin_archive);
}

// The member's data through a buffer of copy_buffer_size bytes.
static bool copy_member(obx* arch, obx* member, std::vector<char>* buffer) {
  if (obx_seek(member, 0, SEEK_SET) != 0) {
    input_error(member);
    return false;
  }
  obx_size_type remaining = obx_arelt(member)->parsed_size;
  while (remaining != 0) {
    obx_size_type amt = remaining < copy_buffer_size ? remaining : copy_buffer_size;
    if (obx_bread(buffer->data(), static_cast<file_ptr>(amt), member) !=
        static_cast<file_ptr>(amt)) {
      // A short read that is not a system error means the member ended early, so it is reported as
      // truncated before being tied to the member.
      if (obx_get_error() != obx_error_system_call) obx_set_error(obx_error_file_truncated);
      input_error(member);
      return false;
    }
    if (!write_all(buffer->data(), amt, arch)) return false;
    remaining -= amt;
  }
  return true;
}

// Header data and long names are settled before the first byte goes out, because the index holds
// offsets that depend on both. The file then receives the magic, the index, the name table and the
// members, and last of all the index date may be patched.
bool _obx_write_archive_contents(obx* arch) {
  bool makemap = arch->has_index;
  bool hasobjects = false;

  for (obx* current = arch->first_member; current != nullptr; current = current->next_member) {
    // A member still open for writing may not have its final contents, so it cannot be copied into
    // the archive.
    if (current->direction == OBX_DIR_WRITE || current->direction == OBX_DIR_BOTH) {
      obx_set_error(obx_error_invalid_operation);
      input_error(current);
      return false;
    }
    if (current->member_data == nullptr) {
      obx_archive_member_data* ared = obx_ar_hdr_from_filesystem(arch, current->filename, current);
      if (ared == nullptr) {
        input_error(current);
        return false;
      }
      current->member_data = ared;
      arch->target->truncate_arname(arch, current->filename, ared->raw_header);
    }
    // One object is enough to call for an index, so recognition stops after the first hit. An
    // archive without any objects gets no index even if one was asked for.
    if (makemap && !hasobjects && is_object_member(current)) hasobjects = true;
  }

  char* etable = nullptr;
  obx_size_type elength = 0;
  const char* ename = nullptr;
  // Besides building the table this changes the name fields of member headers, so it comes after
  // every member has a header and before any is written.
  if (!arch->target->construct_extended_name_table(arch, &etable, &elength, &ename)) return false;
  if (elength > UINT32_MAX) {
    obx_set_error(obx_error_file_too_big);
    return false;
  }

  if (obx_seek(arch, 0, SEEK_SET) != 0) return false;
  if (!write_all(arch->thin_archive ? ARMAGT : ARMAG, SARMAG, arch)) return false;

  bool index_written = makemap && hasobjects;
  if (index_written && !_obx_compute_and_write_armap(arch, static_cast<uint32_t>(elength)))
    return false;

  if (elength != 0) {
    ar_hdr hdr;
    memset(&hdr, ' ', hdr_size);
    memcpy(hdr.ar_name, ename, strnlen(ename, sizeof hdr.ar_name));
    // The recorded size includes the padding byte, which is written as a newline below. Headers
    // have an even length, so this matches the space compute_and_write_armap allowed for the
    // table.
    if (!_obx_ar_sizepad(hdr.ar_size, sizeof hdr.ar_size, round_up_even(elength))) return false;
    memcpy(hdr.ar_fmag, ARFMAG, 2);
    if (!write_all(&hdr, hdr_size, arch) || !write_all(etable, elength, arch)) return false;
    if ((elength & 1) != 0 && !write_all("\n", 1, arch)) return false;
  }

  std::vector<char> buffer(copy_buffer_size);
  for (obx* current = arch->first_member; current != nullptr; current = current->next_member) {
    if (!arch->target->write_ar_hdr(arch, current)) return false;
    if (arch->thin_archive) continue;

    obx_member_prefetch* prefetch = current->prefetch;
    // Prefetched bytes are used only when their count equals the size in the member's record.
    // Otherwise the data is copied from the member, so that what is written agrees with the
    // header.
    if (prefetch != nullptr && prefetch->bytes != nullptr &&
        prefetch->byte_count == obx_arelt(current)->parsed_size) {
      if (!write_all(prefetch->bytes, prefetch->byte_count, arch)) return false;
    } else if (!copy_member(arch, current, &buffer)) {
      return false;
    }
    // The padding newline brings the next header to an even offset and is not part of the member's
    // recorded size. The index offsets were rounded in the same way.
    if ((obx_arelt(current)->parsed_size & 1) != 0 && !write_all("\n", 1, arch)) return false;
  }

  if (index_written) {
    // Each round may redate the index and so touch the file again. After five rounds the loop
    // gives up, and the archive still counts as written.
    for (int tries = 1; tries <= 5; tries++) {
      if (arch->target->update_armap_timestamp(arch)) break;
      _obx_error_handler(
          dgettext("obx", "Warning: writing archive was slow: rewriting timestamp\n"));
    }
  }
  return true;
}
