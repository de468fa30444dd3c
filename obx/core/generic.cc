// Slot operations shared by several formats, and small helpers.
//
// The stubs here fill target-vector slots with results or errors of their
// own, beyond what the template stubs of target.h give. The section-contents operations read and write a section at its
// file position through the descriptor's I/O, for formats whose sections
// lie in the file as they are.
#include <libintl.h>

#include <cstdint>
#include <cstdio>

#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

const obx_target* _obx_dummy_target(obx*) {
  obx_set_error(obx_error_wrong_format);
  return nullptr;
}

int64_t _obx_norelocs_get_reloc_upper_bound(obx*, obx_section*) {
  return sizeof(obx_reloc*);
}

int64_t _obx_norelocs_canonicalize_reloc(obx*, obx_section*, obx_reloc** relptr,
                                         obx_symbol**) {
  *relptr = nullptr;
  return 0;
}

bool _obx_nocore_core_file_matches_executable_p(obx*, obx*) {
  obx_set_error(obx_error_invalid_operation);
  return false;
}

char* _obx_nocore_core_file_failing_command(obx*) {
  obx_set_error(obx_error_invalid_operation);
  return nullptr;
}

int _obx_nocore_core_file_failing_signal(obx*) {
  obx_set_error(obx_error_invalid_operation);
  return 0;
}

int _obx_nocore_core_file_pid(obx*) {
  obx_set_error(obx_error_invalid_operation);
  return 0;
}

bool _obx_generic_find_line(obx*, obx_symbol**, obx_symbol*, const char**, unsigned*) {
  return false;
}

bool _obx_generic_find_nearest_line_discriminator(obx*, obx_section*, obx_symbol**, obx_vma,
                                                  const char**, const char**, unsigned*,
                                                  unsigned*) {
  return false;
}

bool _obx_generic_init_private_section_data(obx*, obx_section*, obx*, obx_section*,
                                            obx_link_info*) {
  return true;
}

bool obx_reads_use_raw_size(const obx* aobx) { return aobx->direction != OBX_DIR_WRITE; }

// The file position of offset within section, refusing a transfer whose
// position or end cannot be expressed as a file offset.
static bool contents_position(const obx_section* section, file_ptr offset, obx_size_type count,
                              file_ptr* pos) {
  constexpr obx_size_type max_pos = INT64_MAX;
  if (section->file_pos < 0 || offset < 0 ||
      static_cast<obx_size_type>(offset) > max_pos - static_cast<obx_size_type>(section->file_pos) ||
      count > max_pos - static_cast<obx_size_type>(section->file_pos + offset)) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  *pos = section->file_pos + offset;
  return true;
}

bool _obx_generic_get_section_contents(obx* aobx, obx_section* section, void* location,
                                       file_ptr offset, obx_size_type count) {
  if (count == 0) return true;
  if (section->compress_status != COMPRESS_SECTION_NONE) {
    _obx_error_handler(dgettext("obx", "%B: unable to get decompressed section %A"), aobx, section);
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  obx_size_type sz =
      obx_reads_use_raw_size(aobx) && section->raw_size != 0 ? section->raw_size : section->size;
  if (offset < 0 || static_cast<obx_size_type>(offset) > sz ||
      count > sz - static_cast<obx_size_type>(offset)) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  file_ptr pos;
  if (!contents_position(section, offset, count, &pos)) return false;
  if (obx_seek(aobx, pos, SEEK_SET) != 0) return false;
  return obx_bread(location, static_cast<file_ptr>(count), aobx) ==
         static_cast<file_ptr>(count);
}

bool _obx_generic_get_section_contents_in_window(obx*, obx_section*, obx_window*, file_ptr,
                                                 obx_size_type) {
  obx_abort();
}

bool _obx_generic_set_section_contents(obx* aobx, obx_section* section, const void* location,
                                       file_ptr offset, obx_size_type count) {
  if (count == 0) return true;
  file_ptr pos;
  if (!contents_position(section, offset, count, &pos)) return false;
  if (obx_seek(aobx, pos, SEEK_SET) != 0) return false;
  return obx_bwrite(location, static_cast<file_ptr>(count), aobx) ==
         static_cast<file_ptr>(count);
}

unsigned obx_log2(uint64_t x) {
  unsigned result = 0;
  while (result < 64 && (uint64_t{1} << result) < x) ++result;
  return result;
}

bool obx_generic_is_local_label_name(obx* aobx, const char* name) {
  char locals_prefix = aobx->target != nullptr && aobx->target->symbol_leading_char == '_'
                           ? 'L'
                           : '.';
  return name[0] == locals_prefix;
}

bool _obx_generic_verify_endian_match(obx* iobx, obx* oobx) {
  obx_endian in = iobx->target->data_byte_order;
  obx_endian out = oobx->target->data_byte_order;
  if (in == out || in == OBX_UNKNOWN_ENDIAN || out == OBX_UNKNOWN_ENDIAN) return true;
  if (in == OBX_BIG_ENDIAN)
    _obx_error_handler(
        dgettext("obx", "%B: compiled for a big endian system and target is little endian"), iobx);
  else
    _obx_error_handler(
        dgettext("obx", "%B: compiled for a little endian system and target is big endian"), iobx);
  obx_set_error(obx_error_wrong_format);
  return false;
}

// A number cut off by end yields the groups before end; *bytes_read counts only those bytes.
// Groups beyond bit 63 are dropped.
uint64_t read_unsigned_leb128(obx*, const uint8_t* buf, unsigned* bytes_read,
                              const uint8_t* end) {
  uint64_t result = 0;
  unsigned shift = 0;
  unsigned num_read = 0;
  while (buf < end) {
    uint8_t byte = *buf++;
    ++num_read;
    if (shift < 64) result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) break;
  }
  if (bytes_read != nullptr) *bytes_read = num_read;
  return result;
}

// As above; a cut-off number is not sign-extended, its sign byte is missing.
int64_t read_signed_leb128(obx*, const uint8_t* buf, unsigned* bytes_read,
                           const uint8_t* end) {
  uint64_t result = 0;
  unsigned shift = 0;
  unsigned num_read = 0;
  uint8_t byte = 0x80;
  while (buf < end) {
    byte = *buf++;
    ++num_read;
    if (shift < 64) result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) break;
  }
  if ((byte & 0x80) == 0 && shift < 64 && (byte & 0x40) != 0) result |= ~uint64_t{0} << shift;
  if (bytes_read != nullptr) *bytes_read = num_read;
  return static_cast<int64_t>(result);
}

void warn_deprecated(const char* what, const char* file, int line, const char* func) {
  // One bit pattern for every function that has warned: cheap, and a caller
  // that warned once stays quiet.
  static uint64_t mask = 0;
  uint64_t addr = reinterpret_cast<uintptr_t>(func);
  if ((addr | mask) == ~uint64_t{0}) return;
  fflush(stdout);
  if (func != nullptr)
    fprintf(stderr, dgettext("obx", "Deprecated %s called at %s line %d in %s\n"), what, file,
            line, func);
  else
    fprintf(stderr, dgettext("obx", "Deprecated %s called\n"), what);
  fflush(stderr);
  mask |= ~addr;
}

bool obx_write_bigendian_4byte_int(obx* aobx, uint32_t i) {
  uint8_t buffer[4];
  obx_putb32(i, buffer);
  return obx_bwrite(buffer, 4, aobx) == 4;
}
