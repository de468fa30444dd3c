// Positioned I/O on a descriptor, and the two I/O vectors that do not touch
// host files: caller callbacks and memory images.
//
// Positions seen by library code are relative to the descriptor's data: an
// archive member starts at 0 although its bytes sit at some origin inside
// the archive file (or inside an archive that is itself a member). The
// outermost descriptor's own origin is never added, since its host file
// is the whole of it. Reads on a member are clipped at the member's end so
// that a reader cannot run into the next member's header.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "obx/obx.h"

file_ptr obx_bread(void* buf, file_ptr size, obx* aobx) {
  if (size < 0) {
    obx_set_error(obx_error_invalid_operation);
    return -1;
  }
  if (aobx->member_data != nullptr) {
    obx_size_type maxbytes = static_cast<obx_archive_member_data*>(aobx->member_data)->parsed_size;
    if (aobx->position >= maxbytes) return 0;
    if (static_cast<obx_size_type>(size) > maxbytes - aobx->position)
      size = static_cast<file_ptr>(maxbytes - aobx->position);
  }
  file_ptr nread = aobx->iovec != nullptr ? aobx->iovec->bread(aobx, buf, size) : 0;
  if (nread != -1) aobx->position += nread;
  return nread;
}

file_ptr obx_bwrite(const void* buf, file_ptr size, obx* aobx) {
  if (size < 0) {
    obx_set_error(obx_error_invalid_operation);
    return -1;
  }
  // Cleared first so that a host error of this very write can be told from
  // a short write that the host did not explain.
  errno = 0;
  file_ptr nwrote = aobx->iovec != nullptr ? aobx->iovec->bwrite(aobx, buf, size) : 0;
  if (nwrote != -1) aobx->position += nwrote;
  if (nwrote != size) {
    if (errno == 0) errno = ENOSPC;
    obx_set_error(obx_error_system_call);
  }
  return nwrote;
}

file_ptr obx_tell(obx* aobx) {
  if (aobx->iovec == nullptr) return 0;
  file_ptr ptr = aobx->iovec->btell(aobx);
  for (obx* p = aobx; p->containing_archive != nullptr; p = p->containing_archive)
    ptr -= static_cast<file_ptr>(p->origin);
  aobx->position = static_cast<uint64_t>(ptr);
  return ptr;
}

int obx_seek(obx* aobx, file_ptr position, int whence) {
  if (whence != SEEK_SET && whence != SEEK_CUR) OBX_FAIL();

  if (whence == SEEK_CUR && position == 0) return 0;

  if (aobx->format != OBX_FORMAT_ARCHIVE && aobx->containing_archive == nullptr &&
      whence == SEEK_SET && static_cast<uint64_t>(position) == aobx->position)
    return 0;

  file_ptr file_position = position;
  if (whence == SEEK_SET) {
    for (obx* p = aobx; p->containing_archive != nullptr; p = p->containing_archive)
      file_position += static_cast<file_ptr>(p->origin);
  }

  if (aobx->iovec == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return -1;
  }
  int result = aobx->iovec->bseek(aobx, file_position, whence);
  if (result != 0) {
    int hosterr = errno;
    obx_tell(aobx);
    if (hosterr == EINVAL) {
      obx_set_error(obx_error_file_truncated);
    } else {
      obx_set_error(obx_error_system_call);
      errno = hosterr;
    }
    return result;
  }

  if (whence == SEEK_SET)
    aobx->position = static_cast<uint64_t>(position);
  else if (whence == SEEK_CUR)
    aobx->position += static_cast<uint64_t>(position);
  else
    obx_tell(aobx);
  return 0;
}

int obx_flush(obx* aobx) { return aobx->iovec != nullptr ? aobx->iovec->bflush(aobx) : 0; }

int obx_stat(obx* aobx, struct stat* sb) {
  int result = aobx->iovec != nullptr ? aobx->iovec->bstat(aobx, sb) : -1;
  if (result < 0) obx_set_error(obx_error_system_call);
  return result;
}

int64_t obx_get_mtime(obx* aobx) {
  if (aobx->mtime_known) return aobx->mtime;
  if (aobx->iovec == nullptr) return 0;
  struct stat buf;
  if (aobx->iovec->bstat(aobx, &buf) != 0) return 0;
  return buf.st_mtime;
}

ufile_ptr obx_get_size(obx* aobx) {
  if (aobx->iovec == nullptr) return 0;
  struct stat buf;
  if (aobx->iovec->bstat(aobx, &buf) != 0) return 0;
  return static_cast<ufile_ptr>(buf.st_size);
}

void* obx_mmap(obx* aobx, void* addr, obx_size_type len, int prot, int flags, file_ptr offset,
               void** map_addr, obx_size_type* map_len) {
  if (aobx->iovec == nullptr) return reinterpret_cast<void*>(-1);
  return aobx->iovec->bmmap(aobx, addr, len, prot, flags, offset, map_addr, map_len);
}

// Caller callbacks (obx_openr_iovec). A member of such a descriptor shares
// its container's record, so the shared read position is a host position.

static obx_callback_stream* callback_stream(obx* aobx) {
  return static_cast<obx_callback_stream*>(aobx->stream);
}

static file_ptr opncls_bread(obx* aobx, void* buf, file_ptr nbytes) {
  obx_callback_stream* vec = callback_stream(aobx);
  file_ptr nread = vec->pread(aobx, vec->stream, buf, nbytes, vec->position);
  if (nread < 0) return nread;
  vec->position += nread;
  return nread;
}

static file_ptr opncls_bwrite(obx*, const void*, file_ptr) { return -1; }

static file_ptr opncls_btell(obx* aobx) { return callback_stream(aobx)->position; }

static int opncls_bseek(obx* aobx, file_ptr offset, int whence) {
  obx_callback_stream* vec = callback_stream(aobx);
  switch (whence) {
    case SEEK_SET:
      vec->position = offset;
      break;
    case SEEK_CUR:
      vec->position += offset;
      break;
    case SEEK_END:
      return -1;
  }
  return 0;
}

static int opncls_bclose(obx* aobx) {
  obx_callback_stream* vec = callback_stream(aobx);
  int status = 0;
  // A member borrows its container's stream; only the container closes it.
  if (vec != nullptr && vec->close != nullptr && aobx->containing_archive == nullptr)
    status = vec->close(aobx, vec->stream);
  aobx->stream = nullptr;
  return status;
}

static int opncls_bflush(obx*) { return 0; }

static int opncls_bstat(obx* aobx, struct stat* sb) {
  obx_callback_stream* vec = callback_stream(aobx);
  memset(sb, 0, sizeof(*sb));
  if (vec->stat == nullptr) return 0;
  return vec->stat(aobx, vec->stream, sb);
}

static void* opncls_bmmap(obx*, void*, obx_size_type, int, int, file_ptr, void**, obx_size_type*) {
  return reinterpret_cast<void*>(-1);
}

const obx_iovec opncls_iovec = {
    .bread = opncls_bread,
    .bwrite = opncls_bwrite,
    .btell = opncls_btell,
    .bseek = opncls_bseek,
    .bclose = opncls_bclose,
    .bflush = opncls_bflush,
    .bstat = opncls_bstat,
    .bmmap = opncls_bmmap,
};

// Memory images. The buffer's capacity is the size rounded up to a power of
// two of at least 128 bytes, so that a file written in many pieces (a long
// zero fill, say) is not copied again for every piece, and everything past
// the size is kept zero, so growing within the capacity needs neither a
// resize nor a fill.

constexpr obx_size_type image_granule = 128;

static obx_memory_image* memory_image(obx* aobx) {
  return static_cast<obx_memory_image*>(aobx->stream);
}

// False when the size cannot be rounded without wrapping.
static bool image_capacity(obx_size_type size, obx_size_type* capacity) {
  if (size > UINT64_MAX - (image_granule - 1)) return false;
  obx_size_type c = size == 0 ? 0 : image_granule;
  while (c < size && c <= (UINT64_MAX >> 2)) c <<= 1;
  // Beyond any real allocation the request is left as asked, so that the
  // allocator refuses it for its own reason.
  if (c < size) c = (size + image_granule - 1) & ~(image_granule - 1);
  *capacity = c;
  return true;
}

// Grows the buffer to hold new_size bytes, zeroing what it adds. On failure
// the old buffer is gone (obx_realloc_or_free freed it), so the image is
// left empty and without a buffer rather than pointing at freed memory.
static bool grow_image(obx_memory_image* image, obx_size_type new_size) {
  obx_size_type old_capacity, new_capacity;
  image_capacity(image->size, &old_capacity);
  if (!image_capacity(new_size, &new_capacity)) {
    obx_set_error(obx_error_no_memory);
    return false;
  }
  if (new_capacity > old_capacity) {
    auto* buffer = static_cast<uint8_t*>(obx_realloc_or_free(image->buffer, new_capacity));
    if (buffer == nullptr) {
      image->buffer = nullptr;
      image->size = 0;
      return false;
    }
    memset(buffer + old_capacity, 0, new_capacity - old_capacity);
    image->buffer = buffer;
  }
  image->size = new_size;
  return true;
}

// A member of an in-memory archive has no image of its own.
static bool has_image(obx* aobx) {
  if (aobx->stream != nullptr) return true;
  obx_set_error(obx_error_invalid_operation);
  return false;
}

static file_ptr memory_bread(obx* aobx, void* buf, file_ptr nbytes) {
  if (!has_image(aobx)) return -1;
  obx_memory_image* image = memory_image(aobx);
  obx_size_type count = static_cast<obx_size_type>(nbytes);
  if (aobx->position >= image->size || count > image->size - aobx->position) {
    count = aobx->position < image->size ? image->size - aobx->position : 0;
    obx_set_error(obx_error_file_truncated);
  }
  if (count != 0) memcpy(buf, image->buffer + aobx->position, count);
  return static_cast<file_ptr>(count);
}

static file_ptr memory_bwrite(obx* aobx, const void* buf, file_ptr nbytes) {
  if (!has_image(aobx)) return -1;
  obx_memory_image* image = memory_image(aobx);
  obx_size_type count = static_cast<obx_size_type>(nbytes);
  if (count > UINT64_MAX - aobx->position) {
    errno = EFBIG;
    return -1;
  }
  if (aobx->position + count > image->size && !grow_image(image, aobx->position + count)) return 0;
  if (count != 0) memcpy(image->buffer + aobx->position, buf, count);
  return nbytes;
}

static file_ptr memory_btell(obx* aobx) { return static_cast<file_ptr>(aobx->position); }

static int memory_bseek(obx* aobx, file_ptr position, int whence) {
  if (!has_image(aobx)) return -1;
  obx_memory_image* image = memory_image(aobx);
  file_ptr target = position;
  if (whence != SEEK_SET &&
      __builtin_add_overflow(static_cast<file_ptr>(aobx->position), position, &target)) {
    errno = EINVAL;
    return -1;
  }
  if (target < 0) {
    aobx->position = 0;
    errno = EINVAL;
    return -1;
  }
  if (static_cast<obx_size_type>(target) > image->size) {
    if (aobx->direction == OBX_DIR_WRITE || aobx->direction == OBX_DIR_BOTH) {
      if (!grow_image(image, static_cast<obx_size_type>(target))) {
        errno = EINVAL;
        return -1;
      }
      return 0;
    }
    aobx->position = image->size;
    errno = EINVAL;
    obx_set_error(obx_error_file_truncated);
    return -1;
  }
  return 0;
}

static int memory_bclose(obx* aobx) {
  obx_memory_image* image = memory_image(aobx);
  if (image != nullptr) {
    free(image->buffer);
    free(image);
  }
  aobx->stream = nullptr;
  return 0;
}

static int memory_bflush(obx*) { return 0; }

static int memory_bstat(obx* aobx, struct stat* sb) {
  if (!has_image(aobx)) return -1;
  memset(sb, 0, sizeof(*sb));
  sb->st_size = static_cast<off_t>(memory_image(aobx)->size);
  return 0;
}

static void* memory_bmmap(obx*, void*, obx_size_type, int, int, file_ptr, void**, obx_size_type*) {
  return reinterpret_cast<void*>(-1);
}

const obx_iovec _obx_memory_iovec = {
    .bread = memory_bread,
    .bwrite = memory_bwrite,
    .btell = memory_btell,
    .bseek = memory_bseek,
    .bclose = memory_bclose,
    .bflush = memory_bflush,
    .bstat = memory_bstat,
    .bmmap = memory_bmmap,
};
