// vornel files as PHYSFS_Io. Each Io and its path live in one block from
// the shared allocator; duplicate reopens the path for reading.
#include <atomic>
#include <cstring>
#include <new>

#include "amigaos/bridge/bridge.h"
#include "amigaos/vornel.h"

namespace {

// Record and path share one block, so a single Free releases both, and io.opaque points back to
// the record. The library sees only the io member.
struct vornel_io {
  PHYSFS_Io io;
  void* file;
  const char* path;  // follows the record in its block
};

std::atomic<long> made{0};
std::atomic<long> destroyed{0};

vornel_io* from(PHYSFS_Io* io) { return static_cast<vornel_io*>(io->opaque); }

PHYSFS_sint64 io_read(PHYSFS_Io* io, void* buffer, PHYSFS_uint64 len) {
  return __PHYSFS_platformRead(from(io)->file, buffer, len);
}

PHYSFS_sint64 io_write(PHYSFS_Io* io, const void* buffer, PHYSFS_uint64 len) {
  return __PHYSFS_platformWrite(from(io)->file, buffer, len);
}

// An Io must not seek past its end; vornel itself would.
int io_seek(PHYSFS_Io* io, PHYSFS_uint64 offset) {
  // A failed length is negative and must be caught before the cast below, which would turn it into
  // a huge limit and let any offset pass.
  const PHYSFS_sint64 length = __PHYSFS_platformFileLength(from(io)->file);
  if (length < 0) return 0;
  if (offset > static_cast<PHYSFS_uint64>(length)) {
    PHYSFS_setErrorCode(PHYSFS_ERR_PAST_EOF);
    return 0;
  }
  return __PHYSFS_platformSeek(from(io)->file, offset);
}

PHYSFS_sint64 io_tell(PHYSFS_Io* io) { return __PHYSFS_platformTell(from(io)->file); }

PHYSFS_sint64 io_length(PHYSFS_Io* io) { return __PHYSFS_platformFileLength(from(io)->file); }

// The copy gets its own file handle, so the two positions move independently. It is opened for
// reading whatever the mode of the original, and the path must still lead to the file.
PHYSFS_Io* io_duplicate(PHYSFS_Io* io) {
  const PHYSFS_sint64 pos = __PHYSFS_platformTell(from(io)->file);
  if (pos < 0) return nullptr;
  PHYSFS_Io* copy = vornel_io_open(from(io)->path, vornel_io_read);
  if (copy == nullptr) return nullptr;
  if (!__PHYSFS_platformSeek(from(copy)->file, static_cast<PHYSFS_uint64>(pos))) {
    // destroy closes the file and frees the block, and keeps the counts of made and destroyed Ios
    // equal.
    copy->destroy(copy);
    return nullptr;
  }
  return copy;
}

int io_flush(PHYSFS_Io* io) { return __PHYSFS_platformFlush(from(io)->file); }

// The Io lies inside the freed block, so neither it nor its path may be used afterwards.
void io_destroy(PHYSFS_Io* io) {
  vornel_io* record = from(io);
  __PHYSFS_platformClose(record->file);
  __PHYSFS_AllocatorHooks.Free(record);
  destroyed.fetch_add(1, std::memory_order_relaxed);
}

constexpr PHYSFS_Io io_operations = {
    .version = 0,
    .opaque = nullptr,
    .read = io_read,
    .write = io_write,
    .seek = io_seek,
    .tell = io_tell,
    .length = io_length,
    .duplicate = io_duplicate,
    .flush = io_flush,
    .destroy = io_destroy,
};

}  // namespace

// The path is copied, so the caller may pass a temporary string, as the archiver in vdir.cc does.
// The Io counts as made only once it is complete; a failure before that leaves nothing open.
PHYSFS_Io* vornel_io_open(const char* path, vornel_io_mode mode) {
  void* file = mode == vornel_io_read    ? __PHYSFS_platformOpenRead(path)
               : mode == vornel_io_write ? __PHYSFS_platformOpenWrite(path)
                                         : __PHYSFS_platformOpenAppend(path);
  if (file == nullptr) return nullptr;
  const size_t path_size = std::strlen(path) + 1;
  // path_size includes the terminator: for "/a" it is 3 bytes after the record.
  void* block = __PHYSFS_AllocatorHooks.Malloc(sizeof(vornel_io) + path_size);
  if (block == nullptr) {
    __PHYSFS_platformClose(file);
    PHYSFS_setErrorCode(PHYSFS_ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  char* path_copy = static_cast<char*>(block) + sizeof(vornel_io);
  std::memcpy(path_copy, path, path_size);
  vornel_io* record = new (block) vornel_io{.io = io_operations, .file = file, .path = path_copy};
  // The operations find the file through opaque, so it must be set before the Io is handed out.
  record->io.opaque = record;
  made.fetch_add(1, std::memory_order_relaxed);
  return &record->io;
}

vornel_io_counts vornel_io_stats() {
  return {made.load(std::memory_order_relaxed), destroyed.load(std::memory_order_relaxed)};
}

int vornel_mount_io(const char* path, const char* name, const char* mount_point, int append) {
  PHYSFS_Io* io = vornel_io_open(path, vornel_io_read);
  if (io == nullptr) return 0;
  // On success the library owns the Io and destroys it when the archive is unmounted.
  if (PHYSFS_mountIo(io, name, mount_point, append)) return 1;
  io->destroy(io);
  return 0;
}
