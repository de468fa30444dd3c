/*
 * Stands in for the parts of physfs that the platform layer calls, so tests can see which errors
 * it reports and whether it frees its blocks. Allocations pass through the hooks to the C heap and
 * are counted on the way, unless a planned failure is used up first. The state is global to the
 * process, so a test resets it before it starts.
 */
#include "amigaos/vornel-test-support.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "amigaos/vornel.h"

namespace {

std::mutex state_lock;
std::vector<PHYSFS_ErrorCode> recorded;
std::atomic<long> malloc_count{0};
std::atomic<long> free_count{0};
std::atomic<int> failures_left{0};

// Each planned failure goes to exactly one caller. A failed exchange reloads left, so with one
// failure remaining and two threads, the loser sees 0 and allocates normally.
bool take_failure() {
  int left = failures_left.load();
  while (left > 0)
    if (failures_left.compare_exchange_weak(left, left - 1)) return true;
  return false;
}

int counting_init() { return 1; }
void counting_deinit() {}

void* counting_malloc(PHYSFS_uint64 size) {
  if (take_failure()) return nullptr;
  // malloc(0) may return null, which the caller would take for a failed allocation.
  void* block = std::malloc(size != 0 ? size : 1);
  if (block != nullptr) malloc_count.fetch_add(1);
  return block;
}

void* counting_realloc(void* block, PHYSFS_uint64 size) {
  if (take_failure()) return nullptr;
  void* moved = std::realloc(block, size != 0 ? size : 1);
  // Resizing an existing block leaves the number of live blocks as it was; only a null block makes
  // this a new allocation.
  if (moved != nullptr && block == nullptr) malloc_count.fetch_add(1);
  return moved;
}

void counting_free(void* block) {
  if (block == nullptr) return;
  free_count.fetch_add(1);
  std::free(block);
}

}  // namespace

extern "C" {

PHYSFS_Allocator __PHYSFS_AllocatorHooks = {
    .Init = counting_init,
    .Deinit = counting_deinit,
    .Malloc = counting_malloc,
    .Realloc = counting_realloc,
    .Free = counting_free,
};

void PHYSFS_setErrorCode(PHYSFS_ErrorCode code) {
  std::lock_guard<std::mutex> guard(state_lock);
  recorded.push_back(code);
}

}  // extern "C"

namespace vornel_test {

std::vector<PHYSFS_ErrorCode> error_codes() {
  std::lock_guard<std::mutex> guard(state_lock);
  return recorded;
}

void clear_error_codes() {
  std::lock_guard<std::mutex> guard(state_lock);
  recorded.clear();
}

PHYSFS_ErrorCode last_error_code() {
  std::lock_guard<std::mutex> guard(state_lock);
  return recorded.empty() ? PHYSFS_ERR_OK : recorded.back();
}

allocator_counts allocator_stats() { return {malloc_count.load(), free_count.load()}; }

// Blocks still live are forgotten, not freed; freeing one afterwards would take live() to -1.
void reset_allocator() {
  malloc_count.store(0);
  free_count.store(0);
  failures_left.store(0);
}

// Replaces what is left of an earlier request and does not add to it.
void fail_next_allocations(int n) { failures_left.store(n); }

}  // namespace vornel_test
