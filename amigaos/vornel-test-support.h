// What vornel's unit tests link in place of physfs: a PHYSFS_setErrorCode
// that records the codes it is given, and __PHYSFS_AllocatorHooks that count
// live blocks and can be told to refuse the next allocations.
#pragma once

#include <physfs.h>

#include <string>
#include <vector>

namespace vornel_test {

// The codes reported since the last clear, in order.
std::vector<PHYSFS_ErrorCode> error_codes();
void clear_error_codes();
// The last code reported, or PHYSFS_ERR_OK when there was none.
PHYSFS_ErrorCode last_error_code();

struct allocator_counts {
  long mallocs;
  long frees;
  long live() const { return mallocs - frees; }
};
allocator_counts allocator_stats();
void reset_allocator();
// Makes the next n calls of Malloc (or Realloc) return null.
void fail_next_allocations(int n);

}  // namespace vornel_test
