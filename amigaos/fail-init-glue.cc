// Linked with --wrap=PHYSFS_init into test builds of the programs: the
// library gets an allocator whose Init fails, so every init fails, which
// lets the tests see how the programs take that.
#include <physfs.h>

#include <cstdlib>

namespace {

int refuse_init() { return 0; }
void no_deinit() {}
void* plain_malloc(PHYSFS_uint64 size) { return std::malloc(size); }
void* plain_realloc(void* block, PHYSFS_uint64 size) { return std::realloc(block, size); }
void plain_free(void* block) { std::free(block); }

constexpr PHYSFS_Allocator failing_allocator = {
    .Init = refuse_init,
    .Deinit = no_deinit,
    .Malloc = plain_malloc,
    .Realloc = plain_realloc,
    .Free = plain_free,
};

}  // namespace

extern "C" int __real_PHYSFS_init(const char* argv0);

extern "C" int __wrap_PHYSFS_init(const char* argv0) {
  PHYSFS_setAllocator(&failing_allocator);
  return __real_PHYSFS_init(argv0);
}
