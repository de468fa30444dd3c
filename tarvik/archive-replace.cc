// Writing a changed archive and putting it in place of the old one.
//
// An archive is never rewritten in place: a failure half way would leave
// neither the old nor the new contents. The new archive is written in full
// to a temporary file beside the old one and then renamed over it. Only
// when a rename would break something the user set up (a symbolic link, a
// second hard link, a special or write-protected file) are the contents
// copied over the old file instead, so that the name keeps its identity.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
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

void write_archive(obx* iarch) {
  char* old_name = xstrdup(iarch->filename);
  obx* contents_head = iarch->next_member;

  char* new_name = make_tempname(old_name);
  if (new_name == nullptr) {
    obx_set_error(obx_error_system_call);
    obx_fatal(_("could not create temporary file whilst writing archive"));
  }
  output_filename = new_name;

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
  output_filename = nullptr;

  // The old archive may not have existed before this run.
  obx_close(iarch);

  if (smart_rename(new_name, old_name, false) != 0) xexit(1);
  free(old_name);
  free(new_name);
}

// Whether the destination was opened, so a failure may have changed it.
static int copy_contents(const char* from, const char* to, bool* to_touched) {
  *to_touched = false;
  int fromfd = open(from, O_RDONLY | O_BINARY);
  if (fromfd < 0) return -1;

  int tofd = open(to, O_CREAT | O_WRONLY | O_TRUNC | O_BINARY, 0777);
  if (tofd < 0) {
    int saved = errno;
    close(fromfd);
    errno = saved;
    return -1;
  }
  *to_touched = true;

  char buf[copy_buffer_size];
  int result = 0;
  int saved = 0;
  for (;;) {
    ssize_t nread = read(fromfd, buf, sizeof buf);
    if (nread == 0) break;
    if (nread < 0) {
      saved = errno;
      result = -1;
      break;
    }
    ssize_t nwritten = write(tofd, buf, static_cast<size_t>(nread));
    if (nwritten != nread) {
      // A short write without an error code is a full device.
      saved = nwritten < 0 ? errno : ENOSPC;
      result = -1;
      break;
    }
  }
  if (close(tofd) != 0 && result == 0) {
    saved = errno;
    result = -1;
  }
  close(fromfd);
  if (result != 0) errno = saved;
  return result;
}

int simple_copy(const char* from, const char* to) {
  bool to_touched;
  return copy_contents(from, to, &to_touched);
}

int smart_rename(const char* from, const char* to, bool preserve_dates) {
  struct stat s;
  bool exists = lstat(to, &s) == 0;

  if (!exists || (!S_ISLNK(s.st_mode) && S_ISREG(s.st_mode) && (s.st_mode & S_IWUSR) != 0 &&
                  s.st_nlink == 1)) {
    int ret = rename(from, to);
    if (ret == 0) {
      if (exists) {
        // The set-id bits are given back only to the owner they belong to.
        chmod(to, s.st_mode & 0777);
        if (chown(to, s.st_uid, s.st_gid) >= 0) chmod(to, s.st_mode & 07777);
      }
    } else {
      int saved = errno;
      non_fatal(_("unable to rename '%s'; reason: %s"), to, strerror(saved));
      unlink(from);
      errno = saved;
    }
    return ret;
  }

  bool to_touched;
  int ret = copy_contents(from, to, &to_touched);
  if (ret != 0) {
    int saved = errno;
    non_fatal(_("unable to copy file '%s'; reason: %s"), to, strerror(saved));
    // Once the old file has been truncated, the temporary file holds the
    // only complete archive left.
    if (to_touched)
      non_fatal(_("new archive kept in '%s'"), from);
    else
      unlink(from);
    errno = saved;
    return ret;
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
