// kelvash's start: the banner with the versions and the archive types, then
// the command loop until quit or the end of input.
#include <cstdio>
#include <cstdlib>

#include "amigaos/kelvash.h"

namespace {

void output_versions() {
  PHYSFS_Version compiled;
  PHYSFS_Version linked;
  // The PHYSFS_VERSION macro takes its numbers from the headers at compile time, while the next
  // call asks the library at run time, so the two can differ with a shared library.
  PHYSFS_VERSION(&compiled);
  PHYSFS_getLinkedVersion(&linked);
  std::printf(
      "kelvash version %d.%d.%d.\n"
      " Compiled against PhysicsFS version %d.%d.%d,\n"
      " and linked against %d.%d.%d.\n\n",
      kelvash_version_major, kelvash_version_minor, kelvash_version_patch,
      int(compiled.major), int(compiled.minor), int(compiled.patch), int(linked.major),
      int(linked.minor), int(linked.patch));
}

void output_archivers() {
  const PHYSFS_ArchiveInfo** types = PHYSFS_supportedArchiveTypes();
  std::printf("Supported archive types:\n");
  // The list ends with a null pointer, so a list with no types is one whose first entry is null.
  // The null test must come first.
  if (types == nullptr || *types == nullptr) {
    std::printf(" * Apparently, NONE!\n");
  } else {
    for (const PHYSFS_ArchiveInfo** i = types; *i != nullptr; ++i) {
      std::printf(" * %s: %s\n    Written by %s.\n    %s\n", shown((*i)->extension),
                  shown((*i)->description), shown((*i)->author), shown((*i)->url));
      std::printf("    %s symbolic links.\n",
                  (*i)->supportsSymlinks ? "Supports" : "Does not support");
    }
  }
  std::printf("\n");
}

}  // namespace

int main(int /*argc*/, char** argv) {
  std::printf("\n");
  // argv[0] goes to the library, which may use it to work out the base directory.
  if (!PHYSFS_init(argv[0])) {
    std::printf("PHYSFS_init() failed!\n  reason: %s.\n", shown(PHYSFS_getLastError()));
    return 1;
  }
  output_versions();
  output_archivers();
  std::printf("Enter commands. Enter \"help\" for instructions.\n");
  std::fflush(stdout);

  int rc;
  do {
    char* line = read_command_line();
    // An end of input arrives here as the text "quit", and a failed allocation as null; both give
    // 0 and end the loop.
    rc = process_command(line);
    std::fflush(stdout);
    std::free(line);
  } while (rc);

  // After a deinit command with no later init, this call fails too and the message appears. The
  // exit status is still 0.
  if (!PHYSFS_deinit())
    std::printf("PHYSFS_deinit() failed!\n  reason: %s.\n", shown(PHYSFS_getLastError()));
  else
    free_unreleased_images();
  return 0;
}
