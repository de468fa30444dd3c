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

#include "obx/core/archinfo.h"
#include "obx/core/format.h"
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

// The arena and the section table's buckets are made on first use: a member
// of a large archive that is only listed never needs either.
obx* _obx_new_obx() {
  obx* nobx = static_cast<obx*>(obx_zmalloc(sizeof(obx)));
  if (nobx == nullptr) return nullptr;

  if (obx_use_reserved_id != 0) {
    nobx->id = --obx_reserved_id_counter;
    --obx_use_reserved_id;
  } else {
    nobx->id = obx_id_counter++;
  }

  nobx->arch_info = &obx_default_arch_struct;
  nobx->direction = OBX_DIR_NONE;
  if (!obx_hash_table_init_n(&nobx->section_table, obx_section_hash_newfunc,
                             sizeof(section_hash_entry), section_table_buckets)) {
    free(nobx);
    return nullptr;
  }
  return nobx;
}

obx* _obx_new_obx_contained_in(obx* container) {
  obx* nobx = _obx_new_obx();
  if (nobx == nullptr) return nullptr;
  nobx->target = container->target;
  nobx->iovec = container->iovec;
  // A cached member reaches the host file through its outermost archive;
  // only a callback stream has no such path and must be shared.
  if (container->iovec == &opncls_iovec) nobx->stream = container->stream;
  nobx->containing_archive = container;
  nobx->direction = OBX_DIR_READ;
  nobx->target_defaulted = container->target_defaulted;
  return nobx;
}

// The shared standard sections may hold data from this arena; they must
// let go of it before it is freed.
static void free_arena(obx* aobx) {
  _obx_section_forget_owner(aobx);
  obx_hash_table_free(&aobx->section_table);
  if (aobx->arena != nullptr) objalloc_free(aobx->arena);
  aobx->arena = nullptr;
}

void _obx_delete_obx(obx* aobx) {
  free_arena(aobx);
  _obx_free_member_prefetch(aobx);
  free(aobx);
}

// The section table stays ready for use: its buckets come back with the
// next section, as the arena does with the next allocation.
bool _obx_free_cached_info(obx* aobx) {
  if (aobx->arena != nullptr || aobx->section_table.memory != nullptr) {
    free_arena(aobx);
    aobx->sections = nullptr;
    aobx->section_last = nullptr;
    aobx->output_symbols = nullptr;
    aobx->private_data = nullptr;
    aobx->user_data = nullptr;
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
  obx* nobx = _obx_new_obx();
  if (nobx == nullptr) {
    if (fd != -1) close_keeping_errno(fd);
    return nullptr;
  }

  if (obx_find_target(target, nobx) == nullptr) {
    if (fd != -1) close_keeping_errno(fd);
    _obx_delete_obx(nobx);
    return nullptr;
  }

  if (fd == -1 && !obx_cache_make_room()) {
    _obx_delete_obx(nobx);
    return nullptr;
  }
  FILE* stream = fd != -1 ? fdopen(fd, mode) : real_fopen(filename, mode);
  if (stream == nullptr) {
    if (fd != -1) close_keeping_errno(fd);
    obx_set_error(obx_error_system_call);
    _obx_delete_obx(nobx);
    return nullptr;
  }
  nobx->stream = stream;
  nobx->filename = filename;
  nobx->direction = direction_of_mode(mode);
  // A file opened from an inherited descriptor may have no name to reopen.
  if (fd == -1) nobx->cacheable = 1;

  if (!obx_cache_init(nobx)) {
    fclose(stream);
    _obx_delete_obx(nobx);
    return nullptr;
  }
  nobx->opened_once = 1;
  return nobx;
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
  obx* nobx = _obx_new_obx();
  if (nobx == nullptr) return nullptr;
  if (obx_find_target(target, nobx) == nullptr) {
    _obx_delete_obx(nobx);
    return nullptr;
  }
  nobx->stream = stream;
  nobx->filename = filename;
  nobx->direction = OBX_DIR_READ;
  if (!obx_cache_init(nobx)) {
    _obx_delete_obx(nobx);
    return nullptr;
  }
  return nobx;
}

obx* obx_openr_iovec(const char* filename, const char* target,
                     void* (*open_func)(obx* aobx, void* open_closure), void* open_closure,
                     file_ptr (*pread_func)(obx* aobx, void* stream, void* buf, file_ptr nbytes,
                                            file_ptr offset),
                     int (*close_func)(obx* aobx, void* stream),
                     int (*stat_func)(obx* aobx, void* stream, struct stat* sb)) {
  obx* nobx = _obx_new_obx();
  if (nobx == nullptr) return nullptr;
  if (obx_find_target(target, nobx) == nullptr) {
    _obx_delete_obx(nobx);
    return nullptr;
  }
  nobx->filename = filename;
  nobx->direction = OBX_DIR_READ;

  void* stream = open_func(nobx, open_closure);
  if (stream == nullptr) {
    _obx_delete_obx(nobx);
    return nullptr;
  }

  auto* vec = static_cast<obx_callback_stream*>(obx_zalloc(nobx, sizeof(obx_callback_stream)));
  if (vec == nullptr) {
    // The caller's stream was opened on our behalf; without a descriptor
    // nothing else could ever close it.
    if (close_func != nullptr) close_func(nobx, stream);
    _obx_delete_obx(nobx);
    return nullptr;
  }
  vec->stream = stream;
  vec->pread = pread_func;
  vec->close = close_func;
  vec->stat = stat_func;
  vec->position = 0;
  nobx->iovec = &opncls_iovec;
  nobx->stream = vec;
  return nobx;
}

obx* obx_openw(const char* filename, const char* target) {
  obx* nobx = _obx_new_obx();
  if (nobx == nullptr) return nullptr;
  if (obx_find_target(target, nobx) == nullptr) {
    _obx_delete_obx(nobx);
    return nullptr;
  }
  nobx->filename = filename;
  nobx->direction = OBX_DIR_WRITE;
  if (obx_open_file(nobx) == nullptr) {
    obx_set_error(obx_error_system_call);
    _obx_delete_obx(nobx);
    return nullptr;
  }
  return nobx;
}

obx* obx_create(const char* filename, obx* templ) {
  if (templ == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  obx* nobx = _obx_new_obx();
  if (nobx == nullptr) return nullptr;
  nobx->filename = filename;
  nobx->target = templ->target;
  nobx->direction = OBX_DIR_NONE;
  obx_set_format(nobx, OBX_FORMAT_OBJECT);
  return nobx;
}

bool obx_make_writable(obx* aobx) {
  if (aobx->direction != OBX_DIR_NONE) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  auto* image = static_cast<obx_memory_image*>(obx_malloc(sizeof(obx_memory_image)));
  if (image == nullptr) return false;
  image->size = 0;
  image->buffer = nullptr;
  aobx->stream = image;
  aobx->flags |= OBX_IN_MEMORY;
  aobx->iovec = &_obx_memory_iovec;
  aobx->origin = 0;
  aobx->direction = OBX_DIR_WRITE;
  aobx->position = 0;
  return true;
}

// A descriptor without a target has no format that could write anything,
// and no format data to clean up.
static bool write_contents(obx* aobx) {
  if (aobx->target == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  return aobx->target->write_contents[aobx->format](aobx);
}

static bool close_and_cleanup(obx* aobx) {
  // A read archive's member cache is host memory whatever its vector, and
  // no vector's own clean-up knows it.
  if (aobx->format == OBX_FORMAT_ARCHIVE) _obx_archive_close_and_cleanup(aobx);
  return aobx->target == nullptr || aobx->target->close_and_cleanup(aobx);
}

bool obx_make_readable(obx* aobx) {
  if (aobx->direction != OBX_DIR_WRITE || (aobx->flags & OBX_IN_MEMORY) == 0) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  if (!write_contents(aobx) || !close_and_cleanup(aobx)) return false;

  aobx->arch_info = &obx_default_arch_struct;
  aobx->position = 0;
  aobx->format = OBX_FORMAT_UNKNOWN;
  aobx->containing_archive = nullptr;
  aobx->origin = 0;
  aobx->opened_once = 0;
  aobx->output_begun = 0;
  aobx->cacheable = 0;
  aobx->mtime_known = 0;
  aobx->section_count = 0;
  aobx->user_data = nullptr;
  aobx->flags |= OBX_IN_MEMORY;
  aobx->target_defaulted = 1;
  aobx->direction = OBX_DIR_READ;
  aobx->sections = nullptr;
  aobx->symbol_count = 0;
  aobx->output_symbols = nullptr;
  aobx->private_data = nullptr;
  obx_section_list_clear(aobx);

  obx_check_format(aobx, OBX_FORMAT_OBJECT);
  return true;
}

// Closing the host side always goes through the I/O vector, so that a memory
// image is freed and a callback stream reaches the caller's close callback;
// for a cached file this is exactly obx_cache_close.
static bool close_host_side(obx* aobx) {
  return aobx->iovec == nullptr || aobx->iovec->bclose(aobx) == 0;
}

bool obx_close(obx* aobx) {
  if (aobx->direction == OBX_DIR_WRITE || aobx->direction == OBX_DIR_BOTH) {
    if (!write_contents(aobx)) return false;
  }

  for (obx* nested = aobx->nested_archives; nested != nullptr;) {
    obx* next = nested->next_member;
    obx_close(nested);
    nested = next;
  }

  if (!close_and_cleanup(aobx)) return false;

  bool ret = close_host_side(aobx);
  if (ret) _maybe_make_executable(aobx);
  _obx_delete_obx(aobx);
  return ret;
}

bool obx_close_all_done(obx* aobx) {
  bool ret = close_host_side(aobx);
  if (ret) _maybe_make_executable(aobx);
  _obx_delete_obx(aobx);
  return ret;
}

void _maybe_make_executable(obx* aobx) {
  if (aobx->direction != OBX_DIR_WRITE || (aobx->flags & (OBX_EXECUTABLE | OBX_DYNAMIC)) == 0)
    return;
  struct stat buf;
  if (aobx->filename == nullptr || stat(aobx->filename, &buf) != 0 || !S_ISREG(buf.st_mode)) return;
  mode_t mask = umask(0);
  umask(mask);
  chmod(aobx->filename, (buf.st_mode | (0111 & ~mask)) & 0777);
}

void* obx_alloc(obx* aobx, obx_size_type size) {
  if (aobx->arena == nullptr) aobx->arena = objalloc_create();
  void* ret = aobx->arena != nullptr ? objalloc_alloc(aobx->arena, size) : nullptr;
  if (ret == nullptr) obx_set_error(obx_error_no_memory);
  return ret;
}

void* obx_alloc2(obx* aobx, obx_size_type count, obx_size_type size) {
  obx_size_type total;
  if (obx_mul_overflows(count, size, &total)) {
    obx_set_error(obx_error_no_memory);
    return nullptr;
  }
  return obx_alloc(aobx, total);
}

void* obx_zalloc(obx* aobx, obx_size_type size) {
  void* ret = obx_alloc(aobx, size);
  if (ret != nullptr) memset(ret, 0, size);
  return ret;
}

void* obx_zalloc2(obx* aobx, obx_size_type count, obx_size_type size) {
  obx_size_type total;
  if (obx_mul_overflows(count, size, &total)) {
    obx_set_error(obx_error_no_memory);
    return nullptr;
  }
  return obx_zalloc(aobx, total);
}

void obx_release(obx* aobx, void* block) {
  if (aobx->arena != nullptr) objalloc_free_block(aobx->arena, block);
}

char* obx_core_file_failing_command(obx* aobx) {
  if (aobx->format != OBX_FORMAT_CORE) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  return aobx->target->core_file_failing_command(aobx);
}

int obx_core_file_failing_signal(obx* aobx) {
  if (aobx->format != OBX_FORMAT_CORE) {
    obx_set_error(obx_error_invalid_operation);
    return 0;
  }
  return aobx->target->core_file_failing_signal(aobx);
}

int obx_core_file_pid(obx* aobx) {
  if (aobx->format != OBX_FORMAT_CORE) {
    obx_set_error(obx_error_invalid_operation);
    return 0;
  }
  return aobx->target->core_file_pid(aobx);
}

bool core_file_matches_executable_p(obx* core_obx, obx* exec_obx) {
  if (core_obx->format != OBX_FORMAT_CORE || exec_obx->format != OBX_FORMAT_OBJECT) {
    obx_set_error(obx_error_wrong_format);
    return false;
  }
  return core_obx->target->core_file_matches_executable_p(core_obx, exec_obx);
}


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
