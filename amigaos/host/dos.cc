/*
 * Stands in on this host for the system's DOS interface, with a lock that is simply a heap record
 * holding a resolved path. Locking turns a name into a host path and checks that it exists, the
 * path is then copied out of the record, and unlocking deletes it. Nothing is locked in the file
 * system, so two exclusive locks on one name both succeed. A mutex guards the settings that tests
 * change, while the two counters are atomics outside it.
 */
#include "amigaos/host/dos.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

struct dos_lock_record {
  std::string path;
  int32_t access_mode;
};

namespace {

constexpr char progdir_name[] = "PROGDIR:";

std::mutex hooks_lock;
std::string program_dir_override;  // empty: the running program's directory
bool lock_fails = false;
bool name_from_lock_fails = false;
std::atomic<unsigned long> lock_count{0};
std::atomic<unsigned long> unlock_count{0};

std::string running_program_dir() {
  std::string exe(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
  // readlink cuts a long path without saying so and adds no terminator, so a completely filled
  // buffer is treated as a failure.
  if (n <= 0 || static_cast<size_t>(n) >= exe.size()) return {};
  exe.resize(static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  // A program directly in "/" has its only slash at 0, where the substring would be empty.
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

// "PROGDIR:" names the program directory, which exists while the program
// runs (a test may name one that does not); "PROGDIR:rest" and every other
// name, taken as a host path, must exist.
bool resolve(const char* name, std::string& path) {
  // Without the terminator the prefix is 8 characters. With the program directory "/work",
  // "PROGDIR:data" becomes "/work/data".
  constexpr size_t prefix = sizeof progdir_name - 1;
  if (std::strncmp(name, progdir_name, prefix) != 0) {
    path = name;
  } else {
    {
      std::lock_guard<std::mutex> guard(hooks_lock);
      path = program_dir_override;
    }
    if (path.empty()) path = running_program_dir();
    if (path.empty()) return false;
    const char* rest = name + prefix;
    if (*rest == '\0') return true;
    // Avoids a double slash when the directory is "/" or was given with a slash at its end.
    if (path.back() != '/') path += '/';
    path += rest;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

dos_lock dos_lock_name(const char* name, int32_t access_mode) {
  if (name == nullptr || (access_mode != shared_lock && access_mode != exclusive_lock))
    return nullptr;
  {
    std::lock_guard<std::mutex> guard(hooks_lock);
    if (lock_fails) return nullptr;
  }
  std::string path;
  if (!resolve(name, path)) return nullptr;
  dos_lock lock = new (std::nothrow) dos_lock_record{std::move(path), access_mode};
  // Only locks really handed out are counted, and null is not counted on release, so equal counts
  // mean that every lock since the last reset was released.
  if (lock != nullptr) lock_count.fetch_add(1, std::memory_order_relaxed);
  return lock;
}

int32_t dos_name_from_lock(dos_lock lock, char* buffer, int32_t length) {
  if (lock == nullptr || buffer == nullptr || length <= 0) return 0;
  {
    std::lock_guard<std::mutex> guard(hooks_lock);
    if (name_from_lock_fails) return 0;
  }
  // The terminator needs a byte too: a path of 5 characters fits a length of 6 but not of 5.
  if (lock->path.size() >= static_cast<uint32_t>(length)) return 0;
  std::memcpy(buffer, lock->path.c_str(), lock->path.size() + 1);
  return 1;
}

void dos_unlock(dos_lock lock) {
  if (lock == nullptr) return;
  unlock_count.fetch_add(1, std::memory_order_relaxed);
  delete lock;
}

constexpr dos_interface dos_host = {
    .lock = dos_lock_name,
    .name_from_lock = dos_name_from_lock,
    .unlock = dos_unlock,
};

}  // namespace

const dos_interface* const IDOS = &dos_host;

void dos_set_program_dir(const char* dir) {
  std::lock_guard<std::mutex> guard(hooks_lock);
  program_dir_override = dir != nullptr ? dir : "";
}

void dos_fail_lock(bool fail) {
  std::lock_guard<std::mutex> guard(hooks_lock);
  lock_fails = fail;
}

void dos_fail_name_from_lock(bool fail) {
  std::lock_guard<std::mutex> guard(hooks_lock);
  name_from_lock_fails = fail;
}

dos_lock_counts dos_counts() {
  return {lock_count.load(std::memory_order_relaxed),
          unlock_count.load(std::memory_order_relaxed)};
}

void dos_reset_hooks() {
  {
    std::lock_guard<std::mutex> guard(hooks_lock);
    program_dir_override.clear();
    lock_fails = false;
    name_from_lock_fails = false;
  }
  // Reset with no locks held, or their later release is counted without a matching lock.
  lock_count.store(0, std::memory_order_relaxed);
  unlock_count.store(0, std::memory_order_relaxed);
}
