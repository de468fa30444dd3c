// ostrel: initialises physfs and de-initialises it again.
#include <physfs.h>

#include <cstdio>

int main() {
  PHYSFS_init("/");
  // The result of PHYSFS_init is not looked at; the state asked for here picks the branch.
  if (PHYSFS_isInit()) {
    std::printf("[PhysFS]: successfully initialized, returned: %d\n", int(PHYSFS_getLastErrorCode()));
    if (PHYSFS_isInit()) {
      PHYSFS_deinit();
      std::puts("[PhysFS]: De-initializing...");
    }
    return 0;
  }
  std::printf("[PhysFS]: failed to initialize! Error code: %d\n", int(PHYSFS_getLastErrorCode()));
  // POSIX systems keep the low eight bits, so a parent sees 255.
  return -1;
}
