// "VDIR": a native directory served through vornel. The archive's name
// "DIR.vdir" gives its root DIR, which must be an existing absolute
// directory other than "/"; the file of that name is only a marker (the
// library opens it, and truncates it when it becomes the write directory).
#include <cstring>
#include <new>
#include <string>

#include "amigaos/bridge/bridge.h"
#include "amigaos/vornel.h"

namespace {

constexpr char vdir_suffix[] = ".vdir";
constexpr size_t vdir_suffix_length = sizeof vdir_suffix - 1;

struct vdir_archive {
  PHYSFS_Io* io;     // the marker's Io, which the archive owns once open
  const char* root;  // follows the record in its block
};

const vdir_archive* from(void* opaque) { return static_cast<const vdir_archive*>(opaque); }

// The native path of an archive path in platform-independent notation,
// which the library has already checked ("" is the root).
std::string native(void* opaque, const char* name) {
  std::string path = from(opaque)->root;
  if (name[0] != '\0') path.append("/").append(name);
  return path;
}

bool ends_with_suffix(const char* name, size_t length) {
  return length >= vdir_suffix_length &&
         std::strcmp(name + length - vdir_suffix_length, vdir_suffix) == 0;
}

void* vdir_open_archive(PHYSFS_Io* io, const char* name, int /*for_write*/, int* claimed) {
  const size_t length = std::strlen(name);
  if (!ends_with_suffix(name, length)) return nullptr;
  *claimed = 1;

  const std::string root(name, length - vdir_suffix_length);
  if (root.empty() || root[0] != '/' || root == "/") {
    PHYSFS_setErrorCode(PHYSFS_ERR_BAD_FILENAME);
    return nullptr;
  }
  PHYSFS_Stat st;
  if (!__PHYSFS_platformStat(root.c_str(), &st, 1)) return nullptr;
  if (st.filetype != PHYSFS_FILETYPE_DIRECTORY) {
    PHYSFS_setErrorCode(PHYSFS_ERR_NOT_FOUND);
    return nullptr;
  }

  void* block = __PHYSFS_AllocatorHooks.Malloc(sizeof(vdir_archive) + root.size() + 1);
  if (block == nullptr) {
    PHYSFS_setErrorCode(PHYSFS_ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  char* root_copy = static_cast<char*>(block) + sizeof(vdir_archive);
  std::memcpy(root_copy, root.c_str(), root.size() + 1);
  return new (block) vdir_archive{.io = io, .root = root_copy};
}

PHYSFS_EnumerateCallbackResult vdir_enumerate(void* opaque, const char* dirname,
                                              PHYSFS_EnumerateCallback callback,
                                              const char* origdir, void* callbackdata) {
  return __PHYSFS_platformEnumerate(native(opaque, dirname).c_str(), callback, origdir,
                                    callbackdata);
}

PHYSFS_Io* vdir_open_read(void* opaque, const char* name) {
  return vornel_io_open(native(opaque, name).c_str(), vornel_io_read);
}

PHYSFS_Io* vdir_open_write(void* opaque, const char* name) {
  return vornel_io_open(native(opaque, name).c_str(), vornel_io_write);
}

PHYSFS_Io* vdir_open_append(void* opaque, const char* name) {
  return vornel_io_open(native(opaque, name).c_str(), vornel_io_append);
}

int vdir_remove(void* opaque, const char* name) {
  return __PHYSFS_platformDelete(native(opaque, name).c_str());
}

int vdir_mkdir(void* opaque, const char* name) {
  return __PHYSFS_platformMkDir(native(opaque, name).c_str());
}

// The library decides about symbolic links from what stat says of the link
// itself.
int vdir_stat(void* opaque, const char* name, PHYSFS_Stat* st) {
  return __PHYSFS_platformStat(native(opaque, name).c_str(), st, 0);
}

void vdir_close_archive(void* opaque) {
  PHYSFS_Io* io = from(opaque)->io;
  io->destroy(io);
  __PHYSFS_AllocatorHooks.Free(opaque);
}

}  // namespace

const PHYSFS_Archiver vdir_archiver = {
    .version = 0,
    .info =
        {
            .extension = "VDIR",
            .description = "Native directories through the vornel platform layer",
            .author = "the Oxel Tarvik developers",
            .url = "amigaos/bridge/vdir.cc",
            .supportsSymlinks = 1,
        },
    .openArchive = vdir_open_archive,
    .enumerate = vdir_enumerate,
    .openRead = vdir_open_read,
    .openWrite = vdir_open_write,
    .openAppend = vdir_open_append,
    .remove = vdir_remove,
    .mkdir = vdir_mkdir,
    .stat = vdir_stat,
    .closeArchive = vdir_close_archive,
};

int vornel_register_vdir() { return PHYSFS_registerArchiver(&vdir_archiver); }
