// Reading files that are about to become members on helper threads.
//
// Putting thousands of small files into an archive is mostly host calls:
// each file is opened, its status taken, its bytes read and the file closed
// again, and the caller can do nothing else meanwhile. Helper threads make
// those calls for the files ahead of the caller, in the caller's order and
// never more than a window ahead of it; the caller then gets, for each
// file, a descriptor that reads the bytes and status taken (read_ahead_iovec)
// instead of opening the file itself. The helpers touch nothing of the
// library: plain host calls into records of their own. A file they could
// not take whole (missing, unreadable, not a regular file, large) is opened
// by the caller as before, so every failure is met, and reported, exactly
// as without them.
//
// Once the archive writer has taken what it needs of such a descriptor
// (obx_archive_prefetch_member), the descriptor becomes an ordinary file
// of the open-file cache that is not open now: any later read opens it by
// name, as it would after the cache had closed it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "obx/archive/archive.h"
#include "obx/obx.h"
#include "obx/target.h"

namespace {

// Helpers run at most this far ahead of the caller, and take only files
// up to this size; together they bound the memory held for files not yet
// asked for.
constexpr size_t window_files = 128;
constexpr off_t largest_file = 64 * 1024;
constexpr size_t place_size = largest_file + 1;
constexpr unsigned most_helpers = 4;
// Fewer files than this are not worth starting threads for.
constexpr size_t fewest_files = 64;
// The caller wakes waiting helpers once per this many files, not for each.
constexpr size_t wake_step = 32;

// A job moves from waiting to reading (a helper took it up) and on to
// taken or refused. The caller moves it to passed: from waiting when it
// comes to the job first (or goes past it), from reading when it would
// rather not wait (abandoned), and from taken once it has the snapshot.
enum job_state : int { waiting, reading, taken, refused, passed, abandoned };

struct job {
  const char* name;
  std::atomic<int> state;
};

// What a helper took of job i sits in place i % window_files of the ring,
// which the helpers fill and the caller empties: a job is only taken up
// while it is within the window, so its place is free by then. The caller
// copies out what it keeps, so that all the memory the library goes on to
// hold is the caller's own (helpers never allocate).
struct ring_place {
  struct stat status;
  // A helper fills the place; the caller, taking what was read, or the
  // helper, when nobody will, empties it again.
  std::atomic<bool> busy{false};
};

struct read_ahead {
  std::unique_ptr<job[]> jobs;
  size_t count = 0;
  std::unique_ptr<ring_place[]> places;
  std::unique_ptr<char[]> bytes;  // window_files places of place_size bytes
  std::atomic<size_t> next_claim{0};
  std::atomic<size_t> cursor{0};  // the first job the caller has not passed
  std::atomic<bool> stopping{false};
  // Helpers that are a whole window ahead wait here for the caller.
  std::mutex lock;
  std::condition_variable moved;
  std::atomic<int> sleepers{0};
  std::vector<std::thread> helpers;
};

// Never destroyed: an exit part way must not wait for the helpers, nor
// destroy threads that still run.
read_ahead* current = nullptr;

// The stream of a read-ahead descriptor, the caller's own copy.
struct snapshot {
  struct stat status;
  char* bytes;  // status.st_size bytes, malloc'd
};

// The status is taken by name first, so that only a regular file is ever
// opened here: opening a device or a pipe can have effects of its own, and
// the caller opens such a file itself. Asking for one byte more than the
// status gives makes sure the file is still that long.
bool take_file(const char* name, struct stat* status, char* bytes) {
  if (stat(name, status) != 0 || !S_ISREG(status->st_mode) || status->st_size > largest_file)
    return false;
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  auto size = static_cast<size_t>(status->st_size);
  size_t done = 0;
  for (;;) {
    size_t want = size + 1 - done;
    ssize_t got = pread(fd, bytes + done, want, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
    // A regular file reads short only at its end.
    if (done > size || static_cast<size_t>(got) < want) break;
  }
  close(fd);
  return done == size;
}

void free_snapshot(snapshot* shot) {
  if (shot == nullptr) return;
  free(shot->bytes);
  free(shot);
}

// One step of waiting for another helper that is about to finish.
void relax(unsigned spins) {
  if (spins < 1024) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else {
    std::this_thread::yield();
  }
}

bool in_window(read_ahead* ra, size_t i) { return i < ra->cursor + window_files; }

void helper(read_ahead* ra) {
#ifdef __linux__
  // The caller's own work comes first; helpers use what it leaves idle.
  // (Linux sets the priority of the one thread named.)
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
  while (!ra->stopping) {
    size_t i = ra->next_claim++;
    if (i >= ra->count) return;
    if (!in_window(ra, i)) {
      std::unique_lock<std::mutex> hold(ra->lock);
      ra->sleepers++;
      ra->moved.wait(hold, [ra, i] { return ra->stopping || in_window(ra, i); });
      ra->sleepers--;
      if (ra->stopping) return;
    }
    job& j = ra->jobs[i];
    int expected = waiting;
    if (!j.state.compare_exchange_strong(expected, reading)) continue;
    // The place's last user may be a helper whose work was abandoned.
    ring_place& place = ra->places[i % window_files];
    for (unsigned spins = 0; place.busy.exchange(true); spins++) relax(spins);
    bool ok = j.state == reading &&
              take_file(j.name, &place.status, ra->bytes.get() + i % window_files * place_size);
    expected = reading;
    if (!j.state.compare_exchange_strong(expected, ok ? taken : refused) || !ok)
      place.busy = false;
  }
}

// Ends a job for the caller; gives the place of what a helper took, whose
// caller must empty it, or null when the caller must open the file itself.
// Unless the caller would rather wait, a job no helper is done with is
// left to the caller.
ring_place* settle(read_ahead* ra, size_t i, bool wait) {
  job& j = ra->jobs[i];
  int expected = waiting;
  if (!wait && j.state.compare_exchange_strong(expected, passed)) return nullptr;
  expected = reading;
  if (!wait && j.state.compare_exchange_strong(expected, abandoned)) return nullptr;
  for (unsigned spins = 0; j.state == waiting || j.state == reading; spins++) relax(spins);
  // Taken or refused, and no helper touches the job again.
  bool was_taken = j.state == taken;
  j.state = passed;
  return was_taken ? &ra->places[i % window_files] : nullptr;
}

// The snapshot's reads follow the open-file cache's: any position from 0
// on may be sought, also past the end, and a read that runs into the end
// is short with error 17.
snapshot* snapshot_of(obx* aobx) { return static_cast<snapshot*>(aobx->stream); }

file_ptr snapshot_bread(obx* aobx, void* buf, file_ptr nbytes) {
  snapshot* shot = snapshot_of(aobx);
  auto size = static_cast<uint64_t>(shot->status.st_size);
  uint64_t count = static_cast<uint64_t>(nbytes);
  if (aobx->position >= size || count > size - aobx->position) {
    count = aobx->position < size ? size - aobx->position : 0;
    obx_set_error(obx_error_file_truncated);
  }
  if (count != 0) memcpy(buf, shot->bytes + aobx->position, count);
  return static_cast<file_ptr>(count);
}

file_ptr snapshot_bwrite(obx*, const void*, file_ptr) {
  errno = EBADF;
  return -1;
}

file_ptr snapshot_btell(obx* aobx) { return static_cast<file_ptr>(aobx->position); }

int snapshot_bseek(obx* aobx, file_ptr offset, int whence) {
  file_ptr base = whence == SEEK_CUR ? static_cast<file_ptr>(aobx->position) : 0;
  if (whence == SEEK_END) base = snapshot_of(aobx)->status.st_size;
  file_ptr target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

int snapshot_bclose(obx* aobx) {
  free_snapshot(snapshot_of(aobx));
  aobx->stream = nullptr;
  return 0;
}

int snapshot_bflush(obx*) { return 0; }

int snapshot_bstat(obx* aobx, struct stat* sb) {
  *sb = snapshot_of(aobx)->status;
  return 0;
}

void* snapshot_bmmap(obx*, void*, obx_size_type, int, int, file_ptr, void**, obx_size_type*) {
  return reinterpret_cast<void*>(-1);
}

const obx_iovec read_ahead_iovec = {
    .bread = snapshot_bread,
    .bwrite = snapshot_bwrite,
    .btell = snapshot_btell,
    .bseek = snapshot_bseek,
    .bclose = snapshot_bclose,
    .bflush = snapshot_bflush,
    .bstat = snapshot_bstat,
    .bmmap = snapshot_bmmap,
};

}  // namespace

void obx_archive_read_ahead(char* const* files, size_t count) {
  if (current != nullptr || count < fewest_files) return;
  // The processors this process may run on, not all the host has.
  unsigned cpus = std::thread::hardware_concurrency();
#ifdef CPU_COUNT
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    cpus = static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
  unsigned helpers = cpus > most_helpers ? most_helpers : cpus == 0 ? 0 : cpus - 1;
  if (helpers == 0) return;
  auto* ra = new (std::nothrow) read_ahead;
  if (ra == nullptr) return;
  ra->jobs.reset(new (std::nothrow) job[count]);
  ra->places.reset(new (std::nothrow) ring_place[window_files]);
  ra->bytes.reset(new (std::nothrow) char[window_files * place_size]);
  if (ra->jobs == nullptr || ra->places == nullptr || ra->bytes == nullptr) {
    delete ra;
    return;
  }
  ra->count = count;
  for (size_t i = 0; i < count; i++) {
    ra->jobs[i].name = files[i];
    ra->jobs[i].state = waiting;
  }
  // Signals stay with the caller's thread, whose handlers expect them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    ra->helpers.reserve(helpers);
    for (unsigned i = 0; i < helpers; i++) ra->helpers.emplace_back(helper, ra);
  } catch (const std::exception&) {
    // Fewer helpers, or none, only make the reading slower.
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (ra->helpers.empty()) {
    delete ra;
    return;
  }
  current = ra;
}

obx* obx_archive_openr_read_ahead(const char* filename, const char* target, bool wait) {
  read_ahead* ra = current;
  if (ra == nullptr) return nullptr;
  size_t i = ra->cursor;
  while (i < ra->count && ra->jobs[i].name != filename) i++;
  if (i == ra->count) return nullptr;
  // Files passed over are not asked for: what helpers took of them is
  // dropped.
  for (size_t k = ra->cursor; k < i; k++)
    if (ring_place* place = settle(ra, k, false)) place->busy = false;
  if (wait) {
    // The job must be in the window for a helper to take it up.
    ra->cursor = i;
    std::lock_guard<std::mutex> hold(ra->lock);
    ra->moved.notify_all();
  }

  // A file no helper is done with yet is opened by the caller, unless it
  // would rather wait: waiting would only make it slower than doing the
  // work itself.
  snapshot* shot = nullptr;
  if (ring_place* place = settle(ra, i, wait)) {
    auto size = static_cast<size_t>(place->status.st_size);
    shot = static_cast<snapshot*>(malloc(sizeof(snapshot)));
    char* bytes = shot != nullptr ? static_cast<char*>(malloc(size != 0 ? size : 1)) : nullptr;
    if (bytes != nullptr) {
      shot->status = place->status;
      shot->bytes = bytes;
      memcpy(bytes, ra->bytes.get() + i % window_files * place_size, size);
    } else {
      free(shot);
      shot = nullptr;
    }
    place->busy = false;
  }
  ra->cursor = i + 1;
  if ((i + 1) % wake_step == 0 && ra->sleepers > 0) {
    std::lock_guard<std::mutex> hold(ra->lock);
    ra->moved.notify_all();
  }
  if (shot == nullptr) return nullptr;

  // What obx_openr makes, with the stream the snapshot instead of the file.
  obx* nobx = _obx_new_obx();
  if (nobx == nullptr || obx_find_target(target, nobx) == nullptr) {
    if (nobx != nullptr) _obx_delete_obx(nobx);
    free_snapshot(shot);
    return nullptr;
  }
  nobx->filename = filename;
  nobx->direction = OBX_DIR_READ;
  nobx->cacheable = 1;
  nobx->opened_once = 1;
  nobx->iovec = &read_ahead_iovec;
  nobx->stream = shot;
  return nobx;
}

bool obx_archive_is_read_ahead(const obx* aobx) { return aobx->iovec == &read_ahead_iovec; }

char* obx_archive_end_read_ahead_file(obx* aobx) {
  snapshot* shot = snapshot_of(aobx);
  char* bytes = shot->bytes;
  free(shot);
  aobx->iovec = &cache_iovec;
  aobx->stream = nullptr;
  return bytes;
}

void obx_archive_end_read_ahead() {
  read_ahead* ra = current;
  if (ra == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(ra->lock);
    ra->stopping = true;
    ra->moved.notify_all();
  }
  for (std::thread& t : ra->helpers) t.join();
  delete ra;
  current = nullptr;
}
