// Linked with --wrap=PHYSFS_init into the kelvash build that runs on vornel:
// every init, at start and from the init command, first installs the
// bridge's allocator and afterwards registers "VDIR".
#include <physfs.h>

#include "amigaos/bridge/bridge.h"

extern "C" int __real_PHYSFS_init(const char* argv0);

extern "C" int __wrap_PHYSFS_init(const char* argv0) {
  vornel_bridge_set_allocator();
  if (!__real_PHYSFS_init(argv0)) return 0;
  vornel_register_vdir();
  return 1;
}
