// Separate debug files named by ".gnu_debuglink".
//
// A stripped object may name, in its ".gnu_debuglink" section, the file
// that holds its debug information, with the CRC-32 of that file:
//
//   name of the debug file, NUL, NULs up to a multiple of 4, CRC-32 (4 bytes,
//   in the object's data byte order)
//
// The file is looked for next to the object, in a ".debug" directory
// beside it, and under a global debug directory followed by the object's
// canonical directory; a candidate counts only when its CRC matches, so a
// stale copy is passed over.
#include "obx/core/debuglink.h"

#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

constexpr const char* debug_link_name = ".gnu_debuglink";
constexpr size_t checksum_block = 8 * 1024;

// The table of the reflected polynomial 0xEDB88320, one entry per byte.
constexpr std::array<uint32_t, 256> make_crc32_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> crc32_table = make_crc32_table();
static_assert(crc32_table[1] == 0x77073096u && crc32_table[255] == 0x2d02ef8du);

// The name's NUL and its padding end at the next multiple of 4.
constexpr obx_size_type crc_offset_for(obx_size_type name_len) {
  return (name_len + 4) & ~obx_size_type{3};
}

bool is_dir_separator(char c) { return c == '/' || c == '\\'; }

// Length of path up to and including its last separator.
size_t dir_length(const char* path) {
  size_t len = std::strlen(path);
  while (len > 0 && !is_dir_separator(path[len - 1])) --len;
  return len;
}

// Checksums a whole file through a process-wide block buffer; false when
// the file cannot be opened or read.
bool checksum_file(const char* name, uint8_t (&buffer)[checksum_block], uint32_t* crc) {
  FILE* f = real_fopen(name, "rb");
  if (f == nullptr) return false;
  uint32_t file_crc = 0;
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    file_crc = obx_calc_gnu_debuglink_crc32(file_crc, buffer, count);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  *crc = file_crc;
  return ok;
}

uint8_t exists_buffer[checksum_block];
uint8_t fill_buffer[checksum_block];

}  // namespace

uint32_t obx_calc_gnu_debuglink_crc32(uint32_t crc, const uint8_t* buf, obx_size_type len) {
  crc = ~crc;
  for (obx_size_type i = 0; i < len; ++i) crc = crc32_table[(crc ^ buf[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

char* get_debug_link_info(obx* aobx, uint32_t* crc32_out) {
  obx_section* sect = obx_get_section_by_name(aobx, debug_link_name);
  if (sect == nullptr) return nullptr;

  uint8_t* contents;
  if (!obx_malloc_and_get_section(aobx, sect, &contents)) {
    std::free(contents);
    return nullptr;
  }
  if (contents == nullptr) return nullptr;
  const obx_size_type size =
      obx_reads_use_raw_size(aobx) && sect->raw_size != 0 ? sect->raw_size : sect->size;

  // The name must end inside the section and leave room for the CRC
  // behind its padding; anything else is no usable link.
  const void* nul = std::memchr(contents, '\0', size);
  if (nul == nullptr) {
    std::free(contents);
    obx_set_error(obx_error_bad_value);
    return nullptr;
  }
  const obx_size_type crc_offset =
      crc_offset_for(static_cast<obx_size_type>(static_cast<const uint8_t*>(nul) - contents));
  if (crc_offset > size || size - crc_offset < 4) {
    std::free(contents);
    obx_set_error(obx_error_bad_value);
    return nullptr;
  }
  *crc32_out = static_cast<uint32_t>(aobx->target->data_get32(contents + crc_offset));
  return reinterpret_cast<char*>(contents);
}

bool separate_debug_file_exists(const char* name, uint32_t crc) {
  uint32_t file_crc;
  return checksum_file(name, exists_buffer, &file_crc) && file_crc == crc;
}

char* find_separate_debug_file(obx* aobx, const char* debug_file_directory) {
  if (debug_file_directory == nullptr) debug_file_directory = ".";
  if (aobx->filename == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }

  uint32_t crc32;
  char* base = get_debug_link_info(aobx, &crc32);
  if (base == nullptr) return nullptr;
  if (base[0] == '\0') {
    std::free(base);
    obx_set_error(obx_error_no_debug_section);
    return nullptr;
  }

  const size_t dirlen = dir_length(aobx->filename);
  char* canon_dir = lrealpath(aobx->filename);
  if (canon_dir == nullptr) {
    std::free(base);
    obx_set_error(obx_error_no_memory);
    return nullptr;
  }
  const size_t canon_dirlen = dir_length(canon_dir);
  canon_dir[canon_dirlen] = '\0';

  const size_t gdirlen = std::strlen(debug_file_directory);
  const size_t baselen = std::strlen(base);
  const size_t room =
      gdirlen + (canon_dirlen > dirlen ? canon_dirlen : dirlen) + baselen + 9;
  auto* debugfile = static_cast<char*>(obx_malloc(room));
  if (debugfile == nullptr) {
    std::free(base);
    std::free(canon_dir);
    return nullptr;
  }

  // Beside the object.
  std::memcpy(debugfile, aobx->filename, dirlen);
  std::memcpy(debugfile + dirlen, base, baselen + 1);
  bool found = separate_debug_file_exists(debugfile, crc32);

  // In its ".debug" directory.
  if (!found) {
    std::memcpy(debugfile + dirlen, ".debug/", 7);
    std::memcpy(debugfile + dirlen + 7, base, baselen + 1);
    found = separate_debug_file_exists(debugfile, crc32);
  }

  // Under the global directory, by the object's canonical directory.
  if (!found) {
    char* p = debugfile;
    std::memcpy(p, debug_file_directory, gdirlen);
    p += gdirlen;
    if (gdirlen > 1 && debug_file_directory[gdirlen - 1] != '/' && canon_dir[0] != '/') *p++ = '/';
    std::memcpy(p, canon_dir, canon_dirlen);
    p += canon_dirlen;
    std::memcpy(p, base, baselen + 1);
    found = separate_debug_file_exists(debugfile, crc32);
  }

  std::free(base);
  std::free(canon_dir);
  if (!found) {
    std::free(debugfile);
    return nullptr;
  }
  return debugfile;
}

char* obx_follow_gnu_debuglink(obx* aobx, const char* dir) {
  return find_separate_debug_file(aobx, dir);
}

obx_section* obx_create_gnu_debuglink_section(obx* aobx, const char* filename) {
  if (aobx == nullptr || filename == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  filename = lbasename(filename);
  if (obx_get_section_by_name(aobx, debug_link_name) != nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  constexpr uint32_t flags = SEC_HAS_CONTENTS | SEC_READONLY | SEC_DEBUGGING;
  obx_section* sect = obx_make_section_with_flags(aobx, debug_link_name, flags);
  if (sect == nullptr) return nullptr;
  if (!obx_set_section_size(aobx, sect, crc_offset_for(std::strlen(filename)) + 4)) return nullptr;
  return sect;
}

bool obx_fill_in_gnu_debuglink_section(obx* aobx, obx_section* sect, const char* filename) {
  if (aobx == nullptr || sect == nullptr || filename == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  uint32_t crc32;
  if (!checksum_file(filename, fill_buffer, &crc32)) {
    obx_set_error(obx_error_system_call);
    return false;
  }

  filename = lbasename(filename);
  const obx_size_type filelen = std::strlen(filename);
  const obx_size_type crc_offset = crc_offset_for(filelen);
  const obx_size_type size = sect->size;
  // A section sized for a shorter name has no room for this one.
  if (crc_offset > size || size - crc_offset < 4) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  auto* contents = static_cast<uint8_t*>(obx_zmalloc(size));
  if (contents == nullptr) return false;
  std::memcpy(contents, filename, filelen);
  aobx->target->data_put32(crc32, contents + crc_offset);
  // Every writer copies what it is given, so the buffer can go either way.
  const bool ok = obx_set_section_contents(aobx, sect, contents, 0, size);
  std::free(contents);
  return ok;
}
