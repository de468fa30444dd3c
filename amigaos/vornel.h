// vornel: physfs's platform layer for AmigaOS 4. physfs calls these
// functions for everything it needs of the operating system; they are
// declared here with the types of <physfs.h>, since the library's internal
// header, which declares them for its own platform layers, is not installed.
#pragma once

#include <physfs.h>

#include <atomic>
#include <cstdint>

#include "amigaos/host/newlib.h"

extern "C" {

// The library's current allocator; vornel takes the blocks that the library
// frees later from its Malloc and gives them back through its Free.
extern PHYSFS_Allocator __PHYSFS_AllocatorHooks;

int __PHYSFS_platformInit(void);
void __PHYSFS_platformDeinit(void);
char* __PHYSFS_platformCalcBaseDir(const char* argv0);
char* __PHYSFS_platformCalcUserDir(void);
char* __PHYSFS_platformCalcPrefDir(const char* org, const char* app);
void __PHYSFS_platformDetectAvailableCDs(PHYSFS_StringCallback cb, void* data);
PHYSFS_EnumerateCallbackResult __PHYSFS_platformEnumerate(const char* dirname,
                                                          PHYSFS_EnumerateCallback callback,
                                                          const char* origdir, void* callbackdata);
int __PHYSFS_platformMkDir(const char* path);
void* __PHYSFS_platformOpenRead(const char* filename);
void* __PHYSFS_platformOpenWrite(const char* filename);
void* __PHYSFS_platformOpenAppend(const char* filename);
PHYSFS_sint64 __PHYSFS_platformRead(void* opaque, void* buffer, PHYSFS_uint64 len);
PHYSFS_sint64 __PHYSFS_platformWrite(void* opaque, const void* buffer, PHYSFS_uint64 len);
int __PHYSFS_platformSeek(void* opaque, PHYSFS_uint64 pos);
PHYSFS_sint64 __PHYSFS_platformTell(void* opaque);
PHYSFS_sint64 __PHYSFS_platformFileLength(void* opaque);
int __PHYSFS_platformFlush(void* opaque);
void __PHYSFS_platformClose(void* opaque);
int __PHYSFS_platformDelete(const char* path);
int __PHYSFS_platformStat(const char* filename, PHYSFS_Stat* stat, int follow);
void* __PHYSFS_platformGetThreadID(void);
void* __PHYSFS_platformCreateMutex(void);
void __PHYSFS_platformDestroyMutex(void* mutex);
int __PHYSFS_platformGrabMutex(void* mutex);
void __PHYSFS_platformReleaseMutex(void* mutex);

}  // extern "C"

// The file handle given to physfs: the newlib descriptor, in a block from
// the allocator.
struct platform_file {
  int32_t fd;
};

// A field that only its mutex's owner writes, while holding the pthread
// mutex, and that any thread may read without it: atomic, relaxed, so that
// the unlocked reads are no data race. It reads and assigns like the plain
// field it stands for.
template <typename T>
class relaxed_field {
 public:
  explicit relaxed_field(T value) : value_(value) {}
  operator T() const { return value_.load(std::memory_order_relaxed); }
  relaxed_field& operator=(T value) {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }

 private:
  std::atomic<T> value_;
};

// The recursive mutex given to physfs. Invariants: count is 0 exactly when
// owner is no_owner, and the pthread mutex is locked exactly while count is
// above 0.
struct platform_mutex {
  static constexpr pthread_t no_owner = static_cast<pthread_t>(0xDEADBEEF);

  pthread_mutex_t mutex;
  relaxed_field<pthread_t> owner{no_owner};
  relaxed_field<int32_t> count{0};
};

// The program directory as a block from the allocator; nothing calls it in
// the library, which asks for the user directory instead.
char* getUserDirByUID(void);

// Opens path with newlib flags (O_RDONLY; O_WRONLY|O_CREAT|O_TRUNC;
// O_WRONLY|O_CREAT|O_APPEND) into a platform_file, or null with the error
// reported.
void* doOpen(const char* filename, int mode);

// newlib errno values to physfs error codes.
PHYSFS_ErrorCode errcodeFromErrnoError(int err);
PHYSFS_ErrorCode errcodeFromErrno(void);
