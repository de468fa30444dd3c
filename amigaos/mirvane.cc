// mirvane: mounts the program directory at the root of physfs's tree and
// lists the directory "books" of it.
#include <physfs.h>

#include <cstdio>
#include <list>
#include <string>

namespace {

// The C standard leaves a null for %s undefined, so a missing reason prints as "(null)".
const char* shown(const char* text) { return text != nullptr ? text : "(null)"; }

std::list<std::string> physfsGetFileNamesInDirectory(const char* directory) {
  std::list<std::string> names;
  char** list = PHYSFS_enumerateFiles(directory);
  // An empty directory comes back as a list whose first entry is the closing null. It is reported
  // just like a null list but still has to be freed.
  if (list == nullptr || *list == nullptr) {
    std::printf("[PhysFS]: Error: Failed to enumerate filenames in directory '%s'\n", directory);
    if (list != nullptr) PHYSFS_freeList(list);
    return names;
  }
  try {
    for (char** i = list; *i != nullptr; ++i) {
      std::printf(" * We've got [%s].\n", *i);
      names.emplace_back(*i);
    }
  } catch (...) {
    // Growing names can throw, and no destructor frees the C list, so it is released before the
    // exception goes on.
    PHYSFS_freeList(list);
    throw;
  }
  PHYSFS_freeList(list);
  return names;
}

}  // namespace

int main(int /*argc*/, char** argv) {
  std::printf("\n");
  if (!PHYSFS_init(argv[0])) {
    std::printf("PHYSFS_init() failed!\n  reason: %s.\n", shown(PHYSFS_getLastError()));
    return 1;
  }
  std::puts("PHYSFS_init() success!");

  const char* base = "PROGDIR:";
  // A null mount point means the root of the tree, and 1 appends base to the search path.
  if (!PHYSFS_mount(base, nullptr, 1)) {
    std::printf("[PhysFS]: unsuccessfully mounted base %s folder. Error code: %d", base,
                int(PHYSFS_getLastErrorCode()));
    return 1;
  }
  physfsGetFileNamesInDirectory("books");

  if (!PHYSFS_deinit())
    std::printf("PHYSFS_deinit() failed!\n  reason: %s.\n", shown(PHYSFS_getLastError()));
  else
    std::puts("PHYSFS_deinit() success!");
  return 0;
}
