// The open-file cache: many descriptors, at most ten open host files.
//
// A program may hold far more descriptors than the host lets it keep files
// open (archives with hundreds of members, many inputs). So host files are
// opened through a ring of descriptors ordered by last use; when the ring is
// full the least recently used file is closed, with its position saved, and
// reopened by name and repositioned the next time it is touched. Files that
// came from a caller's stream or descriptor have no name we could trust to
// reopen, so the cache never closes them (they are not `cacheable`).
//
// Archive members are never in the ring: they read through their outermost
// archive's stream, which is the one the ring keeps.
#include <fcntl.h>
#include <libiberty/libiberty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "obx/obx.h"

obx* obx_last_cache = nullptr;
int open_files = 0;

// Host reads are cut into pieces so that one huge request never asks the
// host for more than it may transfer at once.
constexpr file_ptr max_read_piece = 0x800000;

static void insert(obx* aobx) {
  if (obx_last_cache == nullptr) {
    aobx->cache_next = aobx;
    aobx->cache_prev = aobx;
  } else {
    aobx->cache_next = obx_last_cache;
    aobx->cache_prev = obx_last_cache->cache_prev;
    aobx->cache_prev->cache_next = aobx;
    aobx->cache_next->cache_prev = aobx;
  }
  obx_last_cache = aobx;
}

static void snip(obx* aobx) {
  aobx->cache_prev->cache_next = aobx->cache_next;
  aobx->cache_next->cache_prev = aobx->cache_prev;
  if (aobx == obx_last_cache) {
    obx_last_cache = aobx->cache_next;
    if (aobx == obx_last_cache) obx_last_cache = nullptr;
  }
}

// A failed fclose still takes the descriptor out of the ring: the stream is
// unusable either way.
static bool obx_cache_delete(obx* aobx) {
  bool ret = true;
  if (fclose(static_cast<FILE*>(aobx->stream)) != 0) {
    ret = false;
    obx_set_error(obx_error_system_call);
  }
  snip(aobx);
  aobx->stream = nullptr;
  --open_files;
  return ret;
}

static bool close_one() {
  if (obx_last_cache == nullptr) return true;
  obx* to_kill = obx_last_cache->cache_prev;
  while (!to_kill->cacheable) {
    if (to_kill == obx_last_cache) return true;
    to_kill = to_kill->cache_prev;
  }
  to_kill->position = static_cast<uint64_t>(real_ftell(static_cast<FILE*>(to_kill->stream)));
  return obx_cache_delete(to_kill);
}

bool obx_cache_make_room() { return open_files < obx_cache_max_open || close_one(); }

bool obx_cache_init(obx* aobx) {
  OBX_ASSERT(aobx->stream != nullptr);
  if (!obx_cache_make_room()) return false;
  aobx->iovec = &cache_iovec;
  insert(aobx);
  ++open_files;
  return true;
}

bool obx_cache_close(obx* aobx) {
  if (aobx->iovec != &cache_iovec || aobx->stream == nullptr) return true;
  return obx_cache_delete(aobx);
}

bool obx_cache_close_all() {
  bool ret = true;
  while (obx_last_cache != nullptr) ret &= obx_cache_close(obx_last_cache);
  return ret;
}

FILE* obx_open_file(obx* aobx) {
  aobx->cacheable = 1;
  if (!obx_cache_make_room()) return nullptr;

  FILE* stream = nullptr;
  switch (aobx->direction) {
    case OBX_DIR_NONE:
    case OBX_DIR_READ:
      stream = real_fopen(aobx->filename, "rb");
      break;
    case OBX_DIR_WRITE:
    case OBX_DIR_BOTH:
      if (aobx->opened_once) {
        // A reopened output keeps what was already written to it.
        stream = real_fopen(aobx->filename, "r+b");
        if (stream == nullptr) stream = real_fopen(aobx->filename, "w+b");
      } else {
        // Replacing a non-empty file instead of truncating it leaves other
        // links to the old contents intact; an empty file (perhaps made by
        // the caller, such as a temporary name) is reused as it is.
        struct stat s;
        if (stat(aobx->filename, &s) == 0 && s.st_size != 0) unlink_if_ordinary(aobx->filename);
        stream = real_fopen(aobx->filename, "w+b");
        if (stream != nullptr) aobx->opened_once = 1;
      }
      break;
  }

  if (stream == nullptr) {
    obx_set_error(obx_error_system_call);
    return nullptr;
  }
  aobx->stream = stream;
  if (!obx_cache_init(aobx)) {
    fclose(stream);
    aobx->stream = nullptr;
    return nullptr;
  }
  return stream;
}

FILE* obx_cache_lookup_worker(obx* aobx, int flags) {
  if (aobx->flags & OBX_IN_MEMORY) obx_abort();

  obx* outer = aobx;
  while (outer->containing_archive != nullptr) outer = outer->containing_archive;

  if (outer->stream != nullptr) {
    if (outer != obx_last_cache) {
      snip(outer);
      insert(outer);
    }
    return static_cast<FILE*>(outer->stream);
  }

  if (flags & LOOKUP_NO_OPEN) return nullptr;

  // A file the cache did not open has no name it may reopen.
  FILE* stream = nullptr;
  if (outer->cacheable)
    stream = obx_open_file(outer);
  else
    obx_set_error(obx_error_invalid_operation);
  if (stream != nullptr) {
    if ((flags & LOOKUP_NO_SEEK) ||
        real_fseek(stream, static_cast<file_ptr>(outer->position), SEEK_SET) == 0 ||
        (flags & LOOKUP_NO_SEEK_ERROR))
      return stream;
    obx_set_error(obx_error_system_call);
  }
  _obx_error_handler("reopening %B: %s\n", aobx, obx_errmsg(obx_get_error()));
  return nullptr;
}

// The head of the ring is by far the most common case and needs no lookup.
static FILE* cache_lookup(obx* aobx, int flags) {
  if (aobx == obx_last_cache) return static_cast<FILE*>(aobx->stream);
  return obx_cache_lookup_worker(aobx, flags);
}

static file_ptr cache_bread_1(obx* aobx, void* buf, file_ptr nbytes) {
  if (nbytes == 0) return 0;
  FILE* f = cache_lookup(aobx, 0);
  if (f == nullptr) return 0;
  size_t nread = fread(buf, 1, static_cast<size_t>(nbytes), f);
  if (static_cast<file_ptr>(nread) < nbytes) {
    if (ferror(f)) {
      obx_set_error(obx_error_system_call);
      return -1;
    }
    obx_set_error(obx_error_file_truncated);
  }
  return static_cast<file_ptr>(nread);
}

static file_ptr cache_bread(obx* aobx, void* buf, file_ptr nbytes) {
  file_ptr nread = 0;
  while (nread < nbytes) {
    file_ptr piece = nbytes - nread < max_read_piece ? nbytes - nread : max_read_piece;
    file_ptr got = cache_bread_1(aobx, static_cast<char*>(buf) + nread, piece);
    // A failure after some bytes arrived still hands those bytes over.
    if (got == -1) return nread == 0 ? -1 : nread;
    nread += got;
    if (got < piece) break;
  }
  return nread;
}

static file_ptr cache_bwrite(obx* aobx, const void* buf, file_ptr nbytes) {
  FILE* f = cache_lookup(aobx, 0);
  if (f == nullptr) return 0;
  size_t nwrite = fwrite(buf, 1, static_cast<size_t>(nbytes), f);
  if (static_cast<file_ptr>(nwrite) < nbytes && ferror(f)) {
    obx_set_error(obx_error_system_call);
    return -1;
  }
  return static_cast<file_ptr>(nwrite);
}

static file_ptr cache_btell(obx* aobx) {
  FILE* f = cache_lookup(aobx, LOOKUP_NO_OPEN);
  if (f != nullptr) return real_ftell(f);
  // A closed file's saved position is that of the host file, kept by the
  // descriptor that owns the stream.
  obx* outer = aobx;
  while (outer->containing_archive != nullptr) outer = outer->containing_archive;
  return static_cast<file_ptr>(outer->position);
}

static int cache_bseek(obx* aobx, file_ptr offset, int whence) {
  FILE* f = cache_lookup(aobx, whence == SEEK_CUR ? 0 : LOOKUP_NO_SEEK);
  if (f == nullptr) return -1;
  return real_fseek(f, offset, whence);
}

static int cache_bclose(obx* aobx) { return obx_cache_close(aobx) ? 0 : -1; }

static int cache_bflush(obx* aobx) {
  FILE* f = cache_lookup(aobx, LOOKUP_NO_OPEN);
  if (f == nullptr) return 0;
  int sts = fflush(f);
  if (sts < 0) obx_set_error(obx_error_system_call);
  return sts;
}

static int cache_bstat(obx* aobx, struct stat* sb) {
  FILE* f = cache_lookup(aobx, LOOKUP_NO_SEEK_ERROR);
  if (f == nullptr) return -1;
  int sts = fstat(fileno(f), sb);
  if (sts < 0) obx_set_error(obx_error_system_call);
  return sts;
}

static void* cache_bmmap(obx* aobx, void*, obx_size_type, int, int, file_ptr, void**,
                         obx_size_type*) {
  if (aobx->flags & OBX_IN_MEMORY) obx_abort();
  return reinterpret_cast<void*>(-1);
}

const obx_iovec cache_iovec = {
    .bread = cache_bread,
    .bwrite = cache_bwrite,
    .btell = cache_btell,
    .bseek = cache_bseek,
    .bclose = cache_bclose,
    .bflush = cache_bflush,
    .bstat = cache_bstat,
    .bmmap = cache_bmmap,
};

FILE* close_on_exec(FILE* file) {
  if (file != nullptr) {
    int fd = fileno(file);
    int old = fcntl(fd, F_GETFD, 0);
    if (old >= 0) fcntl(fd, F_SETFD, old | FD_CLOEXEC);
  }
  return file;
}

FILE* real_fopen(const char* filename, const char* modes) {
  return close_on_exec(fopen(filename, modes));
}

file_ptr real_ftell(FILE* file) { return ftello(file); }

int real_fseek(FILE* file, file_ptr offset, int whence) { return fseeko(file, offset, whence); }
