// The DOS library interface `IDOS` as vornel uses it: a shared lock on a
// name, the full path of a lock, and the release of a lock.
//
// On AmigaOS the interface comes from the system. On this host it is a
// small record of functions of our own: "PROGDIR:" (the directory the
// program was started from) is the directory of /proc/self/exe, and any
// other name is a host path. The hooks at the end let tests choose the
// program directory, make the lock or the name lookup fail, and count
// locks against unlocks.
#pragma once

#include <cstdint>

struct dos_lock_record;
using dos_lock = dos_lock_record*;  // null: no lock

constexpr int32_t exclusive_lock = -1;
constexpr int32_t shared_lock = -2;

struct dos_interface {
  // A lock on name with the given access mode, or null.
  dos_lock (*lock)(const char* name, int32_t access_mode);
  // Writes the full path of the lock into buffer, terminated, when it fits
  // in length bytes with its terminator; nonzero on success. A path that
  // does not fit leaves the buffer untouched and gives 0.
  int32_t (*name_from_lock)(dos_lock lock, char* buffer, int32_t length);
  // Releases a lock; null is ignored.
  void (*unlock)(dos_lock lock);
};

extern const dos_interface* const IDOS;

// Test hooks.
struct dos_lock_counts {
  unsigned long locks;    // locks handed out
  unsigned long unlocks;  // locks released
};

// The program directory that "PROGDIR:" names; null restores /proc/self/exe's.
void dos_set_program_dir(const char* dir);
void dos_fail_lock(bool fail);
void dos_fail_name_from_lock(bool fail);
dos_lock_counts dos_counts();
// Clears the hooks and the counts.
void dos_reset_hooks();
