// Writing a changed archive and putting it in place of the old one.
//
// An archive is never rewritten in place: a failure half way would leave
// neither the old nor the new contents. The new archive is written in full
// to a temporary file beside the old one and then renamed over it. Only
// when a rename would break something the user set up (a symbolic link, a
// second hard link, a special or write-protected file) are the contents
// copied over the old file instead, so that the name keeps its identity;
// the new archive's length is reserved in the old file first, so that a
// lack of space is found while the old archive is still whole.
//
// Whatever output is pending is removed when the run ends early, by exit
// or by a signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

#include "obx/archive/archive.h"
#include "obx/core/format.h"
#include "obx/target.h"
#include "tarvik/cli-support.h"
#include "tarvik/tolvi.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif

static constexpr size_t copy_buffer_size = 8192;

namespace {

// A name kept where a signal handler may read it: the handler can neither
// follow pointers that the program may be changing nor allocate.
struct pending_file {
  volatile sig_atomic_t armed;
  char name[4096];
};
pending_file pending_files[2];

extern "C" void remove_pending_and_die(int sig) {
  for (const pending_file& p : pending_files) {
    struct stat st;
    if (p.armed != 0 && lstat(p.name, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
      unlink(p.name);
  }
  // The handler was reset on entry; the signal, blocked until the handler
  // returns, then ends the process as it would have without us.
  raise(sig);
}

}  // namespace

void note_pending_file(pending_slot slot, const char* name) {
  pending_file& p = pending_files[slot];
  p.armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (name == nullptr || strlen(name) >= sizeof p.name) return;
  memcpy(p.name, name, strlen(name) + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  p.armed = 1;
}

void set_output_filename(const char* name) {
  output_filename = name;
  note_pending_file(pending_output, name);
}

void remove_pending_on_signals() {
  static constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
  struct sigaction action {};
  action.sa_handler = remove_pending_and_die;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : signals) sigaddset(&action.sa_mask, sig);
  for (int sig : signals) {
    // A run started with a signal ignored (nohup, a shell's background job)
    // keeps it ignored.
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

void write_archive(obx* iarch) {
  char* old_name = xstrdup(iarch->filename);
  obx* contents_head = iarch->next_member;

  char* new_name = make_tempname(old_name);
  if (new_name == nullptr) {
    obx_set_error(obx_error_system_call);
    obx_fatal(_("could not create temporary file whilst writing archive"));
  }
  set_output_filename(new_name);

  obx* oobx = obx_openw(new_name, iarch->target->name);
  if (oobx == nullptr) obx_fatal(old_name);
  output_obx = oobx;

  obx_set_format(oobx, OBX_FORMAT_ARCHIVE);
  oobx->has_index = write_armap >= 0;
  if (tolvi_truncate) oobx->flags |= OBX_TRADITIONAL_FORMAT;
  if (deterministic != 0) oobx->flags |= OBX_DETERMINISTIC_OUTPUT;
  if (make_thin_archive || iarch->thin_archive) oobx->thin_archive = 1;

  if (!obx_set_archive_head(oobx, contents_head)) obx_fatal(old_name);
  if (!obx_close(oobx)) obx_fatal(old_name);

  output_obx = nullptr;
  // The new archive is complete and no exit may remove it now; smart_rename
  // decides its fate. The signal record keeps its name until then.
  output_filename = nullptr;

  // The old archive may not have existed before this run.
  obx_close(iarch);

  if (smart_rename(new_name, old_name, false) != 0) xexit(1);
  free(old_name);
  free(new_name);
}

// Makes sure `length` bytes fit in the open regular file `fd`, whose size
// is now `old_size`, before anything is written to it: 0, or the host's
// error number with the file as it was. Where the file system cannot
// reserve space, its free space is checked instead.
static int reserve_space(int fd, off_t old_size, off_t length) {
  int err = posix_fallocate(fd, 0, length);
  if (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) {
    struct statvfs vfs;
    struct stat st;
    if (fstatvfs(fd, &vfs) != 0 || fstat(fd, &st) != 0) return 0;
    const auto have = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize +
                      static_cast<uint64_t>(st.st_blocks) * 512;
    return have >= static_cast<uint64_t>(length) ? 0 : ENOSPC;
  }
  // A reservation that fails part way may have made the file longer.
  if (err != 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size != old_size) ftruncate(fd, old_size);
  }
  return err;
}

// A copy of one file over another, in two steps: nothing is written to the
// destination before the first step has succeeded. A regular destination is
// not truncated when opened: the new contents are first known to fit, then
// written over the old ones, then cut to length.
struct file_copy {
  int fromfd = -1;
  int tofd = -1;
  bool regular = false;
  off_t length = 0;
};

static int abandon_copy(file_copy* copy, int err) {
  if (copy->tofd >= 0) close(copy->tofd);
  if (copy->fromfd >= 0) close(copy->fromfd);
  errno = err;
  return -1;
}

// Opens both files and makes room for the contents; -1 with errno.
static int start_copy(const char* from, const char* to, file_copy* copy) {
  copy->fromfd = open(from, O_RDONLY | O_BINARY);
  if (copy->fromfd < 0) return -1;
  copy->tofd = open(to, O_CREAT | O_WRONLY | O_BINARY, 0777);
  if (copy->tofd < 0) return abandon_copy(copy, errno);

  struct stat from_st, to_st;
  if (fstat(copy->tofd, &to_st) != 0 || fstat(copy->fromfd, &from_st) != 0)
    return abandon_copy(copy, errno);
  copy->regular = S_ISREG(to_st.st_mode);
  copy->length = from_st.st_size;
  if (copy->regular) {
    int err = reserve_space(copy->tofd, to_st.st_size, copy->length);
    if (err != 0) return abandon_copy(copy, err);
  }
  return 0;
}

// Writes the contents and closes both files; -1 with the errno of the call
// that failed.
static int finish_copy(file_copy* copy) {
  char buf[copy_buffer_size];
  int result = 0;
  int saved = 0;
  for (;;) {
    ssize_t nread = read(copy->fromfd, buf, sizeof buf);
    if (nread == 0) break;
    if (nread < 0) {
      saved = errno;
      result = -1;
      break;
    }
    ssize_t nwritten = write(copy->tofd, buf, static_cast<size_t>(nread));
    if (nwritten != nread) {
      // A short write without an error code is a full device.
      saved = nwritten < 0 ? errno : ENOSPC;
      result = -1;
      break;
    }
  }
  if (result == 0 && copy->regular && ftruncate(copy->tofd, copy->length) != 0) {
    saved = errno;
    result = -1;
  }
  if (close(copy->tofd) != 0 && result == 0) {
    saved = errno;
    result = -1;
  }
  close(copy->fromfd);
  if (result != 0) errno = saved;
  return result;
}

int simple_copy(const char* from, const char* to) {
  file_copy copy;
  if (start_copy(from, to, &copy) != 0) return -1;
  return finish_copy(&copy);
}

int smart_rename(const char* from, const char* to, bool preserve_dates) {
  // Until the old archive is touched, the new one is only a temporary file
  // that a signal must not leave behind.
  set_output_filename(from);
  struct stat s;
  bool exists = lstat(to, &s) == 0;

  if (!exists || (!S_ISLNK(s.st_mode) && S_ISREG(s.st_mode) && (s.st_mode & S_IWUSR) != 0 &&
                  s.st_nlink == 1)) {
    int ret = rename(from, to);
    if (ret == 0) {
      set_output_filename(nullptr);
      if (exists) {
        // The set-id bits are given back only to the owner they belong to.
        chmod(to, s.st_mode & 0777);
        if (chown(to, s.st_uid, s.st_gid) >= 0) chmod(to, s.st_mode & 07777);
      }
    } else {
      int saved = errno;
      non_fatal(_("unable to rename '%s'; reason: %s"), to, strerror(saved));
      unlink(from);
      set_output_filename(nullptr);
      errno = saved;
    }
    return ret;
  }

  file_copy copy;
  if (start_copy(from, to, &copy) != 0) {
    int saved = errno;
    non_fatal(_("unable to copy file '%s'; reason: %s"), to, strerror(saved));
    unlink(from);
    set_output_filename(nullptr);
    errno = saved;
    return -1;
  }
  // From here on the old file may be part overwritten, and the temporary
  // file holds the only complete archive: it stays, whatever happens.
  set_output_filename(nullptr);
  if (finish_copy(&copy) != 0) {
    int saved = errno;
    non_fatal(_("unable to copy file '%s'; reason: %s"), to, strerror(saved));
    non_fatal(_("new archive kept in '%s'"), from);
    errno = saved;
    return -1;
  }
  if (preserve_dates) set_times(to, &s);
  unlink(from);
  return 0;
}

void set_times(const char* destination, const struct stat* statbuf) {
  struct utimbuf tb;
  tb.actime = statbuf->st_atime;
  tb.modtime = statbuf->st_mtime;
  if (utime(destination, &tb) != 0)
    non_fatal(_("%s: cannot set time: %s"), destination, strerror(errno));
}

void remove_output() {
  if (output_filename == nullptr) return;
  if (output_obx != nullptr) obx_cache_close(output_obx);
  if (output_file != nullptr) fclose(output_file);
  unlink_if_ordinary(output_filename);
}
