// The allocator that vornel and the library share.
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "amigaos/bridge/bridge.h"
#include "amigaos/vornel.h"

namespace {

// Relaxed order is enough, because the count guards no other memory.
std::atomic<long> live_blocks{0};

int bridge_init() { return 1; }
void bridge_deinit() {}

void* bridge_malloc(PHYSFS_uint64 size) {
  if (size > SIZE_MAX) return nullptr;
  // A request of 0 becomes 1 byte, since malloc(0) may return null, which would read as running
  // out of memory.
  void* block = std::malloc(size != 0 ? static_cast<size_t>(size) : 1);
  if (block != nullptr) live_blocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void* bridge_realloc(void* block, PHYSFS_uint64 size) {
  if (size > SIZE_MAX) return nullptr;
  // Size 0 becomes 1 here too, because realloc(block, 0) may free the block while the count still
  // includes it.
  void* moved = std::realloc(block, size != 0 ? static_cast<size_t>(size) : 1);
  // Only a null block adds to the count: resizing leaves one block out, and after a failure the
  // old block is still out.
  if (moved != nullptr && block == nullptr) live_blocks.fetch_add(1, std::memory_order_relaxed);
  return moved;
}

void bridge_free(void* block) {
  if (block == nullptr) return;
  live_blocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

extern "C" PHYSFS_Allocator __PHYSFS_AllocatorHooks = {
    .Init = bridge_init,
    .Deinit = bridge_deinit,
    .Malloc = bridge_malloc,
    .Realloc = bridge_realloc,
    .Free = bridge_free,
};

int vornel_bridge_set_allocator() { return PHYSFS_setAllocator(&__PHYSFS_AllocatorHooks); }

long vornel_bridge_live_blocks() { return live_blocks.load(std::memory_order_relaxed); }
