// vornel: the platform layer with which physfs runs on AmigaOS 4.
//
// physfs asks its platform layer for the program and user directories,
// native directory listings, native file handles, file status, the thread
// identity and recursive mutexes. On AmigaOS the files come from newlib's
// POSIX-style calls, the program directory from the DOS library ("PROGDIR:"
// is where the program was started from) and mutexes from pthreads.
//
// Every failing call leaves its errno, mapped to a physfs code, in the
// library's per-thread error state; the function then returns 0, -1 or
// null. Blocks that the library frees later (file handles, mutexes,
// directory names) come from the library's allocator.
//
// newlib's file offsets and sizes are 32 bits wide, so lengths and
// positions that need more are refused before a descriptor is touched.

#include "amigaos/vornel.h"

#include <cstring>
#include <new>

#include "amigaos/host/dos.h"

// The assertions mark misuse by the caller or a broken system call and end
// the program in every build, the release build included.
#undef NDEBUG
#include <cassert>

namespace {

struct errno_row {
  int err;
  PHYSFS_ErrorCode code;
};

// By symbolic name: the numbers differ between newlib and other systems.
constexpr errno_row errno_table[] = {
    {0, PHYSFS_ERR_OK},
    {EPERM, PHYSFS_ERR_PERMISSION},
    {EACCES, PHYSFS_ERR_PERMISSION},
    {ENOENT, PHYSFS_ERR_NOT_FOUND},
    {ENOTDIR, PHYSFS_ERR_NOT_FOUND},
    {EIO, PHYSFS_ERR_IO},
    {ENOMEM, PHYSFS_ERR_OUT_OF_MEMORY},
    {EBUSY, PHYSFS_ERR_BUSY},
    {ETXTBSY, PHYSFS_ERR_BUSY},
    {EISDIR, PHYSFS_ERR_NOT_A_FILE},
    {ENOSPC, PHYSFS_ERR_NO_SPACE},
    {EMLINK, PHYSFS_ERR_NO_SPACE},
    {EDQUOT, PHYSFS_ERR_NO_SPACE},
    {EROFS, PHYSFS_ERR_READ_ONLY},
    {ELOOP, PHYSFS_ERR_SYMLINK_LOOP},
    {ENAMETOOLONG, PHYSFS_ERR_BAD_FILENAME},
    {ENOTEMPTY, PHYSFS_ERR_DIR_NOT_EMPTY},
};
static_assert(sizeof errno_table / sizeof errno_table[0] == 17);

constexpr PHYSFS_uint64 dir_buffer_size = 2048;
constexpr char missing_dir[] = "PROGDIR:dir-not-exist";
static_assert(sizeof missing_dir <= dir_buffer_size);

// The largest length newlib's 32-bit calls take: the low word 0xFFFFFFFF
// would read as -1.
constexpr PHYSFS_uint64 max_io_length = 0xFFFFFFFEu;

constexpr mode_t file_permissions = 0600;
constexpr mode_t dir_permissions = 0700;

void report(PHYSFS_ErrorCode code) {
  if (code != PHYSFS_ERR_OK) PHYSFS_setErrorCode(code);
}

void report_errno() { report(errcodeFromErrno()); }

int descriptor(void* opaque) { return static_cast<platform_file*>(opaque)->fd; }

// The fallback directory name, in a block of its own; null when even that
// cannot be had.
char* missing_dir_block() {
  void* block = __PHYSFS_AllocatorHooks.Malloc(sizeof missing_dir);
  if (block == nullptr) {
    PHYSFS_setErrorCode(PHYSFS_ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  return static_cast<char*>(std::memcpy(block, missing_dir, sizeof missing_dir));
}

}  // namespace

PHYSFS_ErrorCode errcodeFromErrnoError(int err) {
  for (const errno_row& row : errno_table)
    if (row.err == err) return row.code;
  return PHYSFS_ERR_OS_ERROR;
}

PHYSFS_ErrorCode errcodeFromErrno(void) { return errcodeFromErrnoError(errno); }

int __PHYSFS_platformInit(void) { return 1; }

void __PHYSFS_platformDeinit(void) {}

// The lock's name goes into a 2048-byte buffer. When the name cannot be had
// (no name, an empty one, or one too long for the buffer) the buffer holds
// the fallback instead, so the library always gets a terminated, non-empty
// string it can free.
char* __PHYSFS_platformCalcBaseDir(const char* /*argv0*/) {
  char* dir = nullptr;
  dos_lock lock = IDOS->lock("PROGDIR:", shared_lock);
  if (lock != nullptr) {
    dir = static_cast<char*>(__PHYSFS_AllocatorHooks.Malloc(dir_buffer_size));
    if (dir != nullptr) {
      bool named = IDOS->name_from_lock(lock, dir, dir_buffer_size) != 0;
      dir[dir_buffer_size - 1] = '\0';
      if (!named || dir[0] == '\0') std::memcpy(dir, missing_dir, sizeof missing_dir);
    }
    IDOS->unlock(lock);
  }
  return dir != nullptr ? dir : missing_dir_block();
}

char* getUserDirByUID(void) { return __PHYSFS_platformCalcBaseDir("PROGDIR:"); }

char* __PHYSFS_platformCalcUserDir(void) { return __PHYSFS_platformCalcBaseDir("PROGDIR:"); }

char* __PHYSFS_platformCalcPrefDir(const char* /*org*/, const char* /*app*/) {
  return __PHYSFS_platformCalcBaseDir("PROGDIR:");
}

// AmigaOS offers no way to tell CD drives from other volumes here.
void __PHYSFS_platformDetectAvailableCDs(PHYSFS_StringCallback /*cb*/, void* /*data*/) {}

PHYSFS_EnumerateCallbackResult __PHYSFS_platformEnumerate(const char* dirname,
                                                          PHYSFS_EnumerateCallback callback,
                                                          const char* origdir,
                                                          void* callbackdata) {
  DIR* dir = opendir(dirname);
  if (dir == nullptr) {
    report_errno();
    return PHYSFS_ENUM_ERROR;
  }
  PHYSFS_EnumerateCallbackResult result = PHYSFS_ENUM_OK;
  while (result == PHYSFS_ENUM_OK) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    result = callback(callbackdata, origdir, entry->d_name);
    if (result == PHYSFS_ENUM_ERROR) PHYSFS_setErrorCode(PHYSFS_ERR_APP_CALLBACK);
  }
  closedir(dir);
  return result;
}

int __PHYSFS_platformMkDir(const char* path) {
  if (mkdir(path, dir_permissions) == -1) {
    report_errno();
    return 0;
  }
  return 1;
}

void* doOpen(const char* filename, int mode) {
  const bool append = (mode & O_APPEND) != 0;
  mode &= ~O_APPEND;

  errno = 0;
  int fd = open(filename, mode, file_permissions);
  if (fd == -1) {
    report_errno();
    return nullptr;
  }
  if (append && lseek(fd, 0, SEEK_END) == -1) {
    int err = errno;
    close(fd);
    report(errcodeFromErrnoError(err));
    return nullptr;
  }
  void* block = __PHYSFS_AllocatorHooks.Malloc(sizeof(platform_file));
  if (block == nullptr) {
    close(fd);
    PHYSFS_setErrorCode(PHYSFS_ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  return new (block) platform_file{.fd = fd};
}

void* __PHYSFS_platformOpenRead(const char* filename) { return doOpen(filename, O_RDONLY); }

void* __PHYSFS_platformOpenWrite(const char* filename) {
  return doOpen(filename, O_WRONLY | O_CREAT | O_TRUNC);
}

void* __PHYSFS_platformOpenAppend(const char* filename) {
  return doOpen(filename, O_WRONLY | O_CREAT | O_APPEND);
}

PHYSFS_sint64 __PHYSFS_platformRead(void* opaque, void* buffer, PHYSFS_uint64 length) {
  if (length > max_io_length) {
    PHYSFS_setErrorCode(PHYSFS_ERR_INVALID_ARGUMENT);
    return -1;
  }
  const PHYSFS_sint64 len = static_cast<PHYSFS_sint64>(length);
  const PHYSFS_sint64 rc = read(descriptor(opaque), buffer, static_cast<uint32_t>(length));
  if (rc == -1) {
    report_errno();
    return -1;
  }
  assert(rc >= 0);
  assert(rc <= len);
  return rc;
}

PHYSFS_sint64 __PHYSFS_platformWrite(void* opaque, const void* buffer, PHYSFS_uint64 length) {
  if (length > max_io_length) {
    PHYSFS_setErrorCode(PHYSFS_ERR_INVALID_ARGUMENT);
    return -1;
  }
  const PHYSFS_sint64 len = static_cast<PHYSFS_sint64>(length);
  const PHYSFS_sint64 rc = write(descriptor(opaque), buffer, static_cast<uint32_t>(length));
  if (rc == -1) {
    report_errno();
    return -1;
  }
  assert(rc >= 0);
  assert(rc <= len);
  return rc;
}

// A position newlib cannot reach is refused rather than cut to its low word,
// which would land elsewhere in the file and report success.
int __PHYSFS_platformSeek(void* opaque, PHYSFS_uint64 pos) {
  if ((pos >> 32) != 0) {
    PHYSFS_setErrorCode(PHYSFS_ERR_INVALID_ARGUMENT);
    return 0;
  }
  if (lseek(descriptor(opaque), static_cast<off_t>(static_cast<uint32_t>(pos)), SEEK_SET) == -1) {
    report_errno();
    return 0;
  }
  return 1;
}

PHYSFS_sint64 __PHYSFS_platformTell(void* opaque) {
  off_t pos = lseek(descriptor(opaque), 0, SEEK_CUR);
  if (pos == -1) report_errno();
  return static_cast<PHYSFS_sint64>(pos);
}

PHYSFS_sint64 __PHYSFS_platformFileLength(void* opaque) {
  struct stat st;
  if (fstat(descriptor(opaque), &st) == -1) {
    report_errno();
    return -1;
  }
  return static_cast<PHYSFS_sint64>(st.st_size);
}

int __PHYSFS_platformFlush(void* opaque) {
  const int fd = descriptor(opaque);
  if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) return 1;
  if (fsync(fd) == -1) {
    report_errno();
    return 0;
  }
  return 1;
}

void __PHYSFS_platformClose(void* opaque) {
  close(descriptor(opaque));
  __PHYSFS_AllocatorHooks.Free(opaque);
}

int __PHYSFS_platformDelete(const char* path) {
  if (remove(path) == -1) {
    report_errno();
    return 0;
  }
  return 1;
}

int __PHYSFS_platformStat(const char* filename, PHYSFS_Stat* st, int follow) {
  struct stat native;
  if ((follow ? stat(filename, &native) : lstat(filename, &native)) == -1) {
    report_errno();
    return 0;
  }
  if (S_ISREG(native.st_mode)) {
    st->filetype = PHYSFS_FILETYPE_REGULAR;
    st->filesize = static_cast<PHYSFS_sint64>(native.st_size);
  } else if (S_ISDIR(native.st_mode)) {
    st->filetype = PHYSFS_FILETYPE_DIRECTORY;
    st->filesize = 0;
  } else if (S_ISLNK(native.st_mode)) {
    st->filetype = PHYSFS_FILETYPE_SYMLINK;
    st->filesize = 0;
  } else {
    st->filetype = PHYSFS_FILETYPE_OTHER;
    st->filesize = static_cast<PHYSFS_sint64>(native.st_size);
  }
  st->modtime = static_cast<PHYSFS_sint64>(native.st_mtime);
  st->createtime = static_cast<PHYSFS_sint64>(native.st_ctime);
  st->accesstime = static_cast<PHYSFS_sint64>(native.st_atime);
  st->readonly = access(filename, W_OK) == -1 ? 1 : 0;
  return 1;
}

void* __PHYSFS_platformGetThreadID(void) { return reinterpret_cast<void*>(pthread_self()); }

void* __PHYSFS_platformCreateMutex(void) {
  void* block = __PHYSFS_AllocatorHooks.Malloc(sizeof(platform_mutex));
  if (block == nullptr) {
    PHYSFS_setErrorCode(PHYSFS_ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  platform_mutex* m = new (block) platform_mutex;
  if (pthread_mutex_init(&m->mutex, nullptr) != 0) {
    m->~platform_mutex();
    __PHYSFS_AllocatorHooks.Free(block);
    PHYSFS_setErrorCode(PHYSFS_ERR_OS_ERROR);
    return nullptr;
  }
  return m;
}

void __PHYSFS_platformDestroyMutex(void* mutex) {
  platform_mutex* m = static_cast<platform_mutex*>(mutex);
  if (m->owner == pthread_self() && m->count != 0) pthread_mutex_unlock(&m->mutex);
  pthread_mutex_destroy(&m->mutex);
  m->~platform_mutex();
  __PHYSFS_AllocatorHooks.Free(mutex);
}

// Only the owner writes owner and count, and only while it holds the pthread
// mutex; another thread reading them sees either no_owner or a thread that
// is not itself, and either way takes the pthread lock.
int __PHYSFS_platformGrabMutex(void* mutex) {
  platform_mutex* m = static_cast<platform_mutex*>(mutex);
  const pthread_t tid = pthread_self();
  if (m->owner != tid) {
    if (pthread_mutex_lock(&m->mutex) != 0) return 0;
    m->owner = tid;
  }
  m->count = m->count + 1;
  return 1;
}

void __PHYSFS_platformReleaseMutex(void* mutex) {
  platform_mutex* m = static_cast<platform_mutex*>(mutex);
  assert(m->owner == pthread_self());
  assert(m->count > 0);
  if (m->owner == pthread_self()) {
    m->count = m->count - 1;
    if (m->count == 0) {
      m->owner = platform_mutex::no_owner;
      pthread_mutex_unlock(&m->mutex);
    }
  }
}
