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
//
// A file the cache opened by name for reading is read through a window of
// its own with pread rather than through stdio: the readers hop about (an
// archive's headers, an object's section headers and symbols), and every
// fseeko costs a host call even when the bytes are already buffered. So a
// seek here only moves the position, and a read is served from the window
// when the window holds it. Files opened for writing keep stdio, with a
// buffer large enough that an archive goes out in few host writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

#include "obx/obx.h"

obx* obx_last_cache = nullptr;
int open_files = 0;

// Host reads are cut into pieces so that one huge request never asks the
// host for more than it may transfer at once.
constexpr file_ptr max_read_piece = 0x800000;

namespace {

// The window of a read-only file grows to this once reading goes on forward;
// a read that hops elsewhere fetches only `first_fill` bytes, so scattered
// small reads of a large file do not each drag in the whole window.
constexpr size_t window_capacity = 64 * 1024;
constexpr size_t first_fill = 8 * 1024;
// The stdio buffer of a file opened for writing.
constexpr size_t write_buffer_size = 64 * 1024;

// What the cache keeps beside a stream it opened by name.
struct host_buffer {
  FILE* stream;
  bool windowed;        // read through `bytes` with pread, not through stdio
  uint64_t position;    // windowed: the host position
  uint64_t start;       // windowed: file offset of bytes[0]
  size_t length;        // windowed: bytes of the file held
  std::unique_ptr<char[]> bytes;  // the window, or the stdio buffer
  // windowed: the file's status once asked; readers ask for its size over
  // and over to bound what they read.
  bool status_known;
  struct stat status;
};

// One record per open file of the cache; at most a few more than ten.
std::vector<host_buffer>& host_buffers() {
  // Never destroyed: streams may still be closed by exit handlers.
  static auto* buffers = new std::vector<host_buffer>;
  return *buffers;
}

// Windows of closed files, kept for the next files to open: a run over
// thousands of files would otherwise take and give back one for each.
std::vector<std::unique_ptr<char[]>>& spare_windows() {
  static auto* spares = new std::vector<std::unique_ptr<char[]>>;
  return *spares;
}
constexpr size_t max_spare_windows = 4;

std::unique_ptr<char[]> take_window() {
  std::vector<std::unique_ptr<char[]>>& spares = spare_windows();
  if (spares.empty()) return std::unique_ptr<char[]>(new (std::nothrow) char[window_capacity]);
  std::unique_ptr<char[]> window = std::move(spares.back());
  spares.pop_back();
  return window;
}

host_buffer* buffer_of(FILE* stream) {
  for (host_buffer& hb : host_buffers())
    if (hb.stream == stream) return &hb;
  return nullptr;
}

host_buffer* window_of(FILE* stream) {
  host_buffer* hb = buffer_of(stream);
  return hb != nullptr && hb->windowed ? hb : nullptr;
}

// Must run before the first I/O on the stream: stdio takes a buffer only
// then.
void attach_buffer(obx* aobx) {
  auto* stream = static_cast<FILE*>(aobx->stream);
  bool windowed = aobx->direction == OBX_DIR_NONE || aobx->direction == OBX_DIR_READ;
  host_buffer hb{.stream = stream, .windowed = windowed, .position = 0, .start = 0, .length = 0,
                 .bytes = nullptr, .status_known = false, .status = {}};
  if (!windowed) {
    hb.bytes.reset(new (std::nothrow) char[write_buffer_size]);
    if (hb.bytes == nullptr) return;  // stdio's own buffer serves as well
    setvbuf(stream, hb.bytes.get(), _IOFBF, write_buffer_size);
  }
  host_buffers().push_back(std::move(hb));
}

// After the stream is closed: a stdio buffer must outlive its stream.
void drop_buffer(FILE* stream) {
  std::vector<host_buffer>& buffers = host_buffers();
  for (size_t i = 0; i < buffers.size(); ++i) {
    if (buffers[i].stream == stream) {
      if (buffers[i].windowed && buffers[i].bytes != nullptr &&
          spare_windows().size() < max_spare_windows)
        spare_windows().push_back(std::move(buffers[i].bytes));
      buffers[i] = std::move(buffers.back());
      buffers.pop_back();
      return;
    }
  }
}

bool pread_failed(ssize_t got) { return got < 0 && errno != EINTR; }

// Reads like fread from a stream, but through the window: a short count
// means the end of the file (error 17), -1 a host failure (error 1).
file_ptr window_read(host_buffer* hb, void* buf, file_ptr nbytes) {
  int fd = fileno(hb->stream);
  auto* out = static_cast<char*>(buf);
  const auto want = static_cast<uint64_t>(nbytes);
  uint64_t done = 0;
  while (done < want) {
    const uint64_t pos = hb->position;
    const uint64_t held_end = hb->start + hb->length;
    if (pos >= hb->start && pos < held_end) {
      uint64_t n = held_end - pos < want - done ? held_end - pos : want - done;
      memcpy(out + done, hb->bytes.get() + (pos - hb->start), n);
      hb->position += n;
      done += n;
      continue;
    }
    const uint64_t left = want - done;
    ssize_t got;
    if (left >= window_capacity / 2) {
      // Large reads go straight to the caller.
      got = pread(fd, out + done, left, static_cast<off_t>(pos));
      if (got > 0) {
        hb->position += static_cast<uint64_t>(got);
        done += static_cast<uint64_t>(got);
      }
    } else {
      if (hb->bytes == nullptr) {
        hb->bytes = take_window();
        if (hb->bytes == nullptr) {
          obx_set_error(obx_error_no_memory);
          return -1;
        }
      }
      bool onward = hb->length != 0 && pos >= held_end && pos - held_end < window_capacity;
      got = pread(fd, hb->bytes.get(), onward ? window_capacity : first_fill,
                  static_cast<off_t>(pos));
      if (got >= 0) {
        hb->start = pos;
        hb->length = static_cast<size_t>(got);
      }
    }
    if (got == 0) break;
    if (pread_failed(got)) {
      obx_set_error(obx_error_system_call);
      return -1;
    }
  }
  if (done < want) obx_set_error(obx_error_file_truncated);
  return static_cast<file_ptr>(done);
}

// fseeko's rules: any position from 0 on, also past the end.
int window_seek(host_buffer* hb, file_ptr offset, int whence) {
  file_ptr base = 0;
  if (whence == SEEK_CUR) {
    base = static_cast<file_ptr>(hb->position);
  } else if (whence == SEEK_END) {
    struct stat st;
    if (fstat(fileno(hb->stream), &st) != 0) return -1;
    base = st.st_size;
  } else if (whence != SEEK_SET) {
    errno = EINVAL;
    return -1;
  }
  file_ptr target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    errno = EINVAL;
    return -1;
  }
  hb->position = static_cast<uint64_t>(target);
  return 0;
}

file_ptr host_tell(FILE* f) {
  if (host_buffer* hb = window_of(f)) return static_cast<file_ptr>(hb->position);
  return real_ftell(f);
}

int host_seek(FILE* f, file_ptr offset, int whence) {
  if (host_buffer* hb = window_of(f)) return window_seek(hb, offset, whence);
  return real_fseek(f, offset, whence);
}

}  // namespace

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
  auto* stream = static_cast<FILE*>(aobx->stream);
  if (fclose(stream) != 0) {
    ret = false;
    obx_set_error(obx_error_system_call);
  }
  drop_buffer(stream);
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
  to_kill->position = static_cast<uint64_t>(host_tell(static_cast<FILE*>(to_kill->stream)));
  return obx_cache_delete(to_kill);
}

bool obx_cache_make_room() { return open_files < obx_cache_max_open || close_one(); }

bool obx_cache_init(obx* aobx) {
  OBX_ASSERT(aobx->stream != nullptr);
  if (!obx_cache_make_room()) return false;
  // Only a stream the cache opened by name is fresh and ours to buffer.
  if (aobx->cacheable) attach_buffer(aobx);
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
        host_seek(stream, static_cast<file_ptr>(outer->position), SEEK_SET) == 0 ||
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
  if (host_buffer* hb = window_of(f)) return window_read(hb, buf, nbytes);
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
  if (f != nullptr) return host_tell(f);
  // A closed file's saved position is that of the host file, kept by the
  // descriptor that owns the stream.
  obx* outer = aobx;
  while (outer->containing_archive != nullptr) outer = outer->containing_archive;
  return static_cast<file_ptr>(outer->position);
}

static int cache_bseek(obx* aobx, file_ptr offset, int whence) {
  FILE* f = cache_lookup(aobx, whence == SEEK_CUR ? 0 : LOOKUP_NO_SEEK);
  if (f == nullptr) return -1;
  return host_seek(f, offset, whence);
}

static int cache_bclose(obx* aobx) { return obx_cache_close(aobx) ? 0 : -1; }

static int cache_bflush(obx* aobx) {
  FILE* f = cache_lookup(aobx, LOOKUP_NO_OPEN);
  if (f == nullptr) return 0;
  int sts = fflush(f);
  if (sts < 0) obx_set_error(obx_error_system_call);
  return sts;
}

// A file opened for reading is read as it was when opened (its window is
// no fresher), so its status is taken once per opening.
static int cache_bstat(obx* aobx, struct stat* sb) {
  FILE* f = cache_lookup(aobx, LOOKUP_NO_SEEK_ERROR);
  if (f == nullptr) return -1;
  host_buffer* hb = window_of(f);
  if (hb != nullptr && hb->status_known) {
    *sb = hb->status;
    return 0;
  }
  int sts = fstat(fileno(f), sb);
  if (sts < 0) {
    obx_set_error(obx_error_system_call);
  } else if (hb != nullptr) {
    hb->status = *sb;
    hb->status_known = true;
  }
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
#ifdef __GLIBC__
  // glibc's "e" opens the file close-on-exec at once, without the two fcntl
  // calls per file that an archive of thousands of members would pay.
  char mode[16];
  if (strlen(modes) < sizeof mode - 1) {
    strcpy(mode, modes);
    strcat(mode, "e");
    return fopen(filename, mode);
  }
#endif
  return close_on_exec(fopen(filename, modes));
}

file_ptr real_ftell(FILE* file) { return ftello(file); }

int real_fseek(FILE* file, file_ptr offset, int whence) { return fseeko(file, offset, whence); }
