// Whole-section reads and compressed sections.
//
// The library is built without a compression library. It still knows a
// compressed debug section by its "ZLIB" header, and the whole-section
// reader honours each compression state a section can be in, but every
// request to compress or decompress is refused with "Invalid operation".
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "obx/core/debuglink.h"
#include "obx/obx.h"
#include "obx/section.h"

namespace {

// "ZLIB" and the 8-byte uncompressed size.
constexpr obx_size_type compression_header_size = 12;

}  // namespace

bool obx_get_full_section_contents(obx* aobx, obx_section* sec, uint8_t** ptr) {
  const obx_size_type sz =
      obx_reads_use_raw_size(aobx) && sec->raw_size != 0 ? sec->raw_size : sec->size;
  if (sz == 0) return true;

  uint8_t* p = *ptr;
  switch (sec->compress_status) {
    case COMPRESS_SECTION_NONE:
      if (p == nullptr) {
        // A header that names more bytes than the whole file holds is
        // refused before a buffer that large is made.
        const ufile_ptr file_size = aobx->direction == OBX_DIR_READ ? obx_get_size(aobx) : 0;
        if ((sec->flags & (SEC_HAS_CONTENTS | SEC_IN_MEMORY)) == SEC_HAS_CONTENTS &&
            file_size != 0 && sz > file_size) {
          obx_set_error(obx_error_file_truncated);
          return false;
        }
        p = static_cast<uint8_t*>(obx_malloc(sz));
        if (p == nullptr) return false;
      }
      if (!obx_get_section_contents(aobx, sec, p, 0, sz)) {
        if (*ptr != p) std::free(p);
        return false;
      }
      *ptr = p;
      return true;

    case COMPRESS_SECTION_DONE:
      // The full contents are said to be held; without them there is
      // nothing to copy from.
      if (sec->contents == nullptr) {
        obx_set_error(obx_error_invalid_operation);
        return false;
      }
      if (p == nullptr) {
        p = static_cast<uint8_t*>(obx_malloc(sz));
        if (p == nullptr) return false;
        *ptr = p;
      }
      std::memcpy(p, sec->contents, sz);
      return true;

    default:
      obx_set_error(obx_error_invalid_operation);
      return false;
  }
}

bool obx_is_section_compressed(obx* aobx, obx_section* sec) {
  uint8_t header[compression_header_size];
  return obx_get_section_contents(aobx, sec, header, 0, sizeof header) &&
         std::memcmp(header, "ZLIB", 4) == 0;
}

bool obx_init_section_decompress_status(obx*, obx_section*) {
  obx_set_error(obx_error_invalid_operation);
  return false;
}

bool obx_init_section_compress_status(obx*, obx_section*) {
  obx_set_error(obx_error_invalid_operation);
  return false;
}

bool obx_compress_section_contents(obx*, obx_section*, uint8_t*, obx_size_type) {
  obx_set_error(obx_error_invalid_operation);
  return false;
}
