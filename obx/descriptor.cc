// The descriptor: creating, opening, converting, closing and freeing it.
//
// A descriptor owns its arena (per-format data, symbols, the callback
// stream record) and its section table; both go when the descriptor goes.
// It never owns its file name, its target vector or its architecture record.
// The host side is owned by the I/O vector and is closed through it, so that
// a cached file, a memory image and a caller's callback stream each end the
// way they began.
//
// Every failing open undoes all it did: the caller gets null and the last
// error, and no half-made descriptor or host file is left behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The arena header has no C++ linkage block of its own.
extern "C" {
#include <libiberty/objalloc.h>
}

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "obx/archinfo.h"
#include "obx/archive.h"
#include "obx/format.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

static_assert(std::is_standard_layout_v<obx>);
static_assert(std::is_trivially_copyable_v<obx>, "descriptors are made by zero-filled malloc");

uint32_t obx_id_counter = 0;
uint32_t obx_use_reserved_id = 0;
uint32_t obx_reserved_id_counter = 0;

// Sized for the few dozen sections of an object file without growing.
constexpr uint32_t section_table_buckets = 251;

void obx_init() {}

obx* _obx_new_obx() {
  obx* nbfd = static_cast<obx*>(obx_zmalloc(sizeof(obx)));
  if (nbfd == nullptr) return nullptr;

  if (obx_use_reserved_id != 0) {
    nbfd->id = --obx_reserved_id_counter;
    --obx_use_reserved_id;
  } else {
    nbfd->id = obx_id_counter++;
  }

  nbfd->arena = objalloc_create();
  if (nbfd->arena == nullptr) {
    obx_set_error(obx_error_no_memory);
    free(nbfd);
    return nullptr;
  }

  nbfd->arch_info = &obx_default_arch_struct;
  nbfd->direction = OBX_DIR_NONE;
  if (!obx_hash_table_init_n(&nbfd->section_table, obx_section_hash_newfunc,
                             sizeof(section_hash_entry), section_table_buckets)) {
    objalloc_free(nbfd->arena);
    free(nbfd);
    return nullptr;
  }
  return nbfd;
}

obx* _obx_new_obx_contained_in(obx* container) {
  obx* nbfd = _obx_new_obx();
  if (nbfd == nullptr) return nullptr;
  nbfd->target = container->target;
  nbfd->iovec = container->iovec;
  // A cached member reaches the host file through its outermost archive;
  // only a callback stream has no such path and must be shared.
  if (container->iovec == &opncls_iovec) nbfd->stream = container->stream;
  nbfd->containing_archive = container;
  nbfd->direction = OBX_DIR_READ;
  nbfd->target_defaulted = container->target_defaulted;
  return nbfd;
}

// The shared standard sections may hold data from this arena; they must
// let go of it before it is freed.
static void free_arena(obx* abfd) {
  _obx_section_forget_owner(abfd);
  obx_hash_table_free(&abfd->section_table);
  objalloc_free(abfd->arena);
}

void _obx_delete_obx(obx* abfd) {
  if (abfd->arena != nullptr) free_arena(abfd);
  free(abfd);
}

bool _obx_free_cached_info(obx* abfd) {
  if (abfd->arena != nullptr) {
    free_arena(abfd);
    abfd->sections = nullptr;
    abfd->section_last = nullptr;
    abfd->output_symbols = nullptr;
    abfd->private_data = nullptr;
    abfd->user_data = nullptr;
    abfd->arena = nullptr;
  }
  return true;
}

static obx_direction direction_of_mode(const char* mode) {
  if ((mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a') && mode[1] == '+') return OBX_DIR_BOTH;
  if (mode[0] == 'r') return OBX_DIR_READ;
  return OBX_DIR_WRITE;
}

static void close_keeping_errno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// An inherited host descriptor (fd >= 0) is handed over to the library: on
// every failure path it is closed here, fdopen's own failure included, so the
// caller never has to guess whether it still owns it. On success it belongs
// to the descriptor's stream and goes with it.
obx* obx_fopen(const char* filename, const char* target, const char* mode, int fd) {
  obx* nbfd = _obx_new_obx();
  if (nbfd == nullptr) {
    if (fd != -1) close_keeping_errno(fd);
    return nullptr;
  }

  if (obx_find_target(target, nbfd) == nullptr) {
    if (fd != -1) close_keeping_errno(fd);
    _obx_delete_obx(nbfd);
    return nullptr;
  }

  if (fd == -1 && !obx_cache_make_room()) {
    _obx_delete_obx(nbfd);
    return nullptr;
  }
  FILE* stream = fd != -1 ? fdopen(fd, mode) : real_fopen(filename, mode);
  if (stream == nullptr) {
    if (fd != -1) close_keeping_errno(fd);
    obx_set_error(obx_error_system_call);
    _obx_delete_obx(nbfd);
    return nullptr;
  }
  nbfd->stream = stream;
  nbfd->filename = filename;
  nbfd->direction = direction_of_mode(mode);

  if (!obx_cache_init(nbfd)) {
    fclose(stream);
    _obx_delete_obx(nbfd);
    return nullptr;
  }
  nbfd->opened_once = 1;
  // A file opened from an inherited descriptor may have no name to reopen.
  if (fd == -1) nbfd->cacheable = 1;
  return nbfd;
}

obx* obx_openr(const char* filename, const char* target) {
  return obx_fopen(filename, target, "rb", -1);
}

obx* obx_fdopenr(const char* filename, const char* target, int fd) {
  int fdflags = fcntl(fd, F_GETFL);
  if (fdflags == -1) {
    close_keeping_errno(fd);
    obx_set_error(obx_error_system_call);
    return nullptr;
  }
  const char* mode;
  switch (fdflags & O_ACCMODE) {
    case O_RDONLY:
      mode = "rb";
      break;
    case O_WRONLY:
    case O_RDWR:
      mode = "r+b";
      break;
    default:
      obx_abort();
  }
  return obx_fopen(filename, target, mode, fd);
}

obx* obx_openstreamr(const char* filename, const char* target, FILE* stream) {
  obx* nbfd = _obx_new_obx();
  if (nbfd == nullptr) return nullptr;
  if (obx_find_target(target, nbfd) == nullptr) {
    _obx_delete_obx(nbfd);
    return nullptr;
  }
  nbfd->stream = stream;
  nbfd->filename = filename;
  nbfd->direction = OBX_DIR_READ;
  if (!obx_cache_init(nbfd)) {
    _obx_delete_obx(nbfd);
    return nullptr;
  }
  return nbfd;
}

obx* obx_openr_iovec(const char* filename, const char* target,
                     void* (*open_func)(obx* abfd, void* open_closure), void* open_closure,
                     file_ptr (*pread_func)(obx* abfd, void* stream, void* buf, file_ptr nbytes,
                                            file_ptr offset),
                     int (*close_func)(obx* abfd, void* stream),
                     int (*stat_func)(obx* abfd, void* stream, struct stat* sb)) {
  obx* nbfd = _obx_new_obx();
  if (nbfd == nullptr) return nullptr;
  if (obx_find_target(target, nbfd) == nullptr) {
    _obx_delete_obx(nbfd);
    return nullptr;
  }
  nbfd->filename = filename;
  nbfd->direction = OBX_DIR_READ;

  void* stream = open_func(nbfd, open_closure);
  if (stream == nullptr) {
    _obx_delete_obx(nbfd);
    return nullptr;
  }

  auto* vec = static_cast<obx_callback_stream*>(obx_zalloc(nbfd, sizeof(obx_callback_stream)));
  if (vec == nullptr) {
    // The caller's stream was opened on our behalf; without a descriptor
    // nothing else could ever close it.
    if (close_func != nullptr) close_func(nbfd, stream);
    _obx_delete_obx(nbfd);
    return nullptr;
  }
  vec->stream = stream;
  vec->pread = pread_func;
  vec->close = close_func;
  vec->stat = stat_func;
  vec->position = 0;
  nbfd->iovec = &opncls_iovec;
  nbfd->stream = vec;
  return nbfd;
}

obx* obx_openw(const char* filename, const char* target) {
  obx* nbfd = _obx_new_obx();
  if (nbfd == nullptr) return nullptr;
  if (obx_find_target(target, nbfd) == nullptr) {
    _obx_delete_obx(nbfd);
    return nullptr;
  }
  nbfd->filename = filename;
  nbfd->direction = OBX_DIR_WRITE;
  if (obx_open_file(nbfd) == nullptr) {
    obx_set_error(obx_error_system_call);
    _obx_delete_obx(nbfd);
    return nullptr;
  }
  return nbfd;
}

obx* obx_create(const char* filename, obx* templ) {
  if (templ == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  obx* nbfd = _obx_new_obx();
  if (nbfd == nullptr) return nullptr;
  nbfd->filename = filename;
  nbfd->target = templ->target;
  nbfd->direction = OBX_DIR_NONE;
  obx_set_format(nbfd, OBX_FORMAT_OBJECT);
  return nbfd;
}

bool obx_make_writable(obx* abfd) {
  if (abfd->direction != OBX_DIR_NONE) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  auto* image = static_cast<obx_memory_image*>(obx_malloc(sizeof(obx_memory_image)));
  if (image == nullptr) return false;
  image->size = 0;
  image->buffer = nullptr;
  abfd->stream = image;
  abfd->flags |= OBX_IN_MEMORY;
  abfd->iovec = &_obx_memory_iovec;
  abfd->origin = 0;
  abfd->direction = OBX_DIR_WRITE;
  abfd->position = 0;
  return true;
}

// A descriptor without a target has no format that could write anything,
// and no format data to clean up.
static bool write_contents(obx* abfd) {
  if (abfd->target == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  return abfd->target->write_contents[abfd->format](abfd);
}

static bool close_and_cleanup(obx* abfd) {
  // A read archive's member cache is host memory whatever its vector, and
  // no vector's own clean-up knows it.
  if (abfd->format == OBX_FORMAT_ARCHIVE) _obx_archive_close_and_cleanup(abfd);
  return abfd->target == nullptr || abfd->target->close_and_cleanup(abfd);
}

bool obx_make_readable(obx* abfd) {
  if (abfd->direction != OBX_DIR_WRITE || (abfd->flags & OBX_IN_MEMORY) == 0) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  if (!write_contents(abfd) || !close_and_cleanup(abfd)) return false;

  abfd->arch_info = &obx_default_arch_struct;
  abfd->position = 0;
  abfd->format = OBX_FORMAT_UNKNOWN;
  abfd->containing_archive = nullptr;
  abfd->origin = 0;
  abfd->opened_once = 0;
  abfd->output_begun = 0;
  abfd->cacheable = 0;
  abfd->mtime_known = 0;
  abfd->section_count = 0;
  abfd->user_data = nullptr;
  abfd->flags |= OBX_IN_MEMORY;
  abfd->target_defaulted = 1;
  abfd->direction = OBX_DIR_READ;
  abfd->sections = nullptr;
  abfd->symbol_count = 0;
  abfd->output_symbols = nullptr;
  abfd->private_data = nullptr;
  obx_section_list_clear(abfd);

  obx_check_format(abfd, OBX_FORMAT_OBJECT);
  return true;
}

// Closing the host side always goes through the I/O vector, so that a memory
// image is freed and a callback stream reaches the caller's close callback;
// for a cached file this is exactly obx_cache_close.
static bool close_host_side(obx* abfd) {
  return abfd->iovec == nullptr || abfd->iovec->bclose(abfd) == 0;
}

bool obx_close(obx* abfd) {
  if (abfd->direction == OBX_DIR_WRITE || abfd->direction == OBX_DIR_BOTH) {
    if (!write_contents(abfd)) return false;
  }

  for (obx* nested = abfd->nested_archives; nested != nullptr;) {
    obx* next = nested->next_member;
    obx_close(nested);
    nested = next;
  }

  if (!close_and_cleanup(abfd)) return false;

  bool ret = close_host_side(abfd);
  if (ret) _maybe_make_executable(abfd);
  _obx_delete_obx(abfd);
  return ret;
}

bool obx_close_all_done(obx* abfd) {
  bool ret = close_host_side(abfd);
  if (ret) _maybe_make_executable(abfd);
  _obx_delete_obx(abfd);
  return ret;
}

void _maybe_make_executable(obx* abfd) {
  if (abfd->direction != OBX_DIR_WRITE || (abfd->flags & (OBX_EXECUTABLE | OBX_DYNAMIC)) == 0)
    return;
  struct stat buf;
  if (abfd->filename == nullptr || stat(abfd->filename, &buf) != 0 || !S_ISREG(buf.st_mode)) return;
  mode_t mask = umask(0);
  umask(mask);
  chmod(abfd->filename, (buf.st_mode | (0111 & ~mask)) & 0777);
}

void* obx_alloc(obx* abfd, obx_size_type size) {
  if (abfd->arena == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  void* ret = objalloc_alloc(abfd->arena, size);
  if (ret == nullptr) obx_set_error(obx_error_no_memory);
  return ret;
}

void* obx_alloc2(obx* abfd, obx_size_type count, obx_size_type size) {
  obx_size_type total;
  if (obx_mul_overflows(count, size, &total)) {
    obx_set_error(obx_error_no_memory);
    return nullptr;
  }
  return obx_alloc(abfd, total);
}

void* obx_zalloc(obx* abfd, obx_size_type size) {
  void* ret = obx_alloc(abfd, size);
  if (ret != nullptr) memset(ret, 0, size);
  return ret;
}

void* obx_zalloc2(obx* abfd, obx_size_type count, obx_size_type size) {
  obx_size_type total;
  if (obx_mul_overflows(count, size, &total)) {
    obx_set_error(obx_error_no_memory);
    return nullptr;
  }
  return obx_zalloc(abfd, total);
}

void obx_release(obx* abfd, void* block) {
  if (abfd->arena != nullptr) objalloc_free_block(abfd->arena, block);
}

char* obx_core_file_failing_command(obx* abfd) {
  if (abfd->format != OBX_FORMAT_CORE) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  return abfd->target->core_file_failing_command(abfd);
}

int obx_core_file_failing_signal(obx* abfd) {
  if (abfd->format != OBX_FORMAT_CORE) {
    obx_set_error(obx_error_invalid_operation);
    return 0;
  }
  return abfd->target->core_file_failing_signal(abfd);
}

int obx_core_file_pid(obx* abfd) {
  if (abfd->format != OBX_FORMAT_CORE) {
    obx_set_error(obx_error_invalid_operation);
    return 0;
  }
  return abfd->target->core_file_pid(abfd);
}

bool core_file_matches_executable_p(obx* core_obx, obx* exec_obx) {
  if (core_obx->format != OBX_FORMAT_CORE || exec_obx->format != OBX_FORMAT_OBJECT) {
    obx_set_error(obx_error_wrong_format);
    return false;
  }
  return core_obx->target->core_file_matches_executable_p(core_obx, exec_obx);
}

extern "C" int filename_cmp(const char* s1, const char* s2);

static const char* after_last_slash(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

bool generic_core_file_matches_executable_p(obx* core_obx, obx* exec_obx) {
  if (core_obx == nullptr || exec_obx == nullptr) return true;
  const char* core = obx_core_file_failing_command(core_obx);
  const char* exec = exec_obx->filename;
  if (core == nullptr || exec == nullptr) return true;
  return filename_cmp(after_last_slash(core), after_last_slash(exec)) == 0;
}
