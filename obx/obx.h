// The object-file library's descriptor and its core services.
//
// A descriptor (struct obx) is the handle of one open file, archive member
// or memory image. The library is written as plain records and tables of
// functions: everything format-specific goes through the descriptor's target
// vector (target.h), everything host-specific through its I/O vector.
// Failures return false, null or -1 and leave a code in the library-wide
// last error (errors.cc).
#pragma once

#include <libintl.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "obx/core/hash.h"

struct obx;
struct obx_target;
struct obx_section;
struct obx_symbol;
struct obx_arch_info;
struct obx_link_hash_table;
struct obx_member_prefetch;

using obx_vma = uint64_t;
using obx_size_type = uint64_t;
using obx_signed_vma = int64_t;
using file_ptr = int64_t;
using ufile_ptr = uint64_t;

enum obx_format : uint32_t {
  OBX_FORMAT_UNKNOWN = 0,
  OBX_FORMAT_OBJECT = 1,
  OBX_FORMAT_ARCHIVE = 2,
  OBX_FORMAT_CORE = 3,
  OBX_FORMAT_END = 4,
};

enum obx_direction : uint32_t {
  OBX_DIR_NONE = 0,
  OBX_DIR_READ = 1,
  OBX_DIR_WRITE = 2,
  OBX_DIR_BOTH = 3,
};

// File flags word (obx::flags).
constexpr uint32_t OBX_NO_FLAGS = 0x0;
constexpr uint32_t OBX_HAS_RELOCS = 0x1;
constexpr uint32_t OBX_EXECUTABLE = 0x2;
constexpr uint32_t OBX_HAS_SYMBOLS = 0x10;
constexpr uint32_t OBX_HAS_LOCALS = 0x20;
constexpr uint32_t OBX_DYNAMIC = 0x40;
constexpr uint32_t OBX_DEMAND_PAGED = 0x100;
constexpr uint32_t OBX_TRADITIONAL_FORMAT = 0x400;
constexpr uint32_t OBX_IN_MEMORY = 0x800;
constexpr uint32_t OBX_LINKER_CREATED = 0x2000;
constexpr uint32_t OBX_DETERMINISTIC_OUTPUT = 0x4000;
constexpr uint32_t OBX_COMPRESS = 0x8000;
constexpr uint32_t OBX_DECOMPRESS = 0x10000;
constexpr uint32_t OBX_PLUGIN = 0x20000;
// Bits that survive a failed recognition attempt.
constexpr uint32_t OBX_FLAGS_SAVED = OBX_IN_MEMORY | OBX_COMPRESS | OBX_DECOMPRESS | OBX_PLUGIN;

enum obx_error : uint32_t {
  obx_error_no_error = 0,
  obx_error_system_call = 1,
  obx_error_invalid_target = 2,
  obx_error_wrong_format = 3,
  obx_error_wrong_object_format = 4,
  obx_error_invalid_operation = 5,
  obx_error_no_memory = 6,
  obx_error_no_symbols = 7,
  obx_error_no_armap = 8,
  obx_error_no_more_archived_files = 9,
  obx_error_malformed_archive = 10,
  obx_error_file_not_recognized = 11,
  obx_error_file_ambiguously_recognized = 12,
  obx_error_no_contents = 13,
  obx_error_nonrepresentable_section = 14,
  obx_error_no_debug_section = 15,
  obx_error_bad_value = 16,
  obx_error_file_truncated = 17,
  obx_error_file_too_big = 18,
  obx_error_on_input = 19,
  obx_error_invalid_error_code = 20,
};

// I/O vector: the host side of a descriptor.
struct obx_iovec {
  file_ptr (*bread)(obx* aobx, void* buf, file_ptr nbytes);
  file_ptr (*bwrite)(obx* aobx, const void* buf, file_ptr nbytes);
  file_ptr (*btell)(obx* aobx);
  int (*bseek)(obx* aobx, file_ptr offset, int whence);
  int (*bclose)(obx* aobx);
  int (*bflush)(obx* aobx);
  int (*bstat)(obx* aobx, struct stat* sb);
  void* (*bmmap)(obx* aobx, void* addr, obx_size_type len, int prot, int flags,
                 file_ptr offset, void** map_addr, obx_size_type* map_len);
};

extern const obx_iovec cache_iovec;
extern const obx_iovec opncls_iovec;
extern const obx_iovec _obx_memory_iovec;

struct obx_memory_image {
  obx_size_type size;
  uint8_t* buffer;
};

struct obx_callback_stream {
  void* stream;
  file_ptr (*pread)(obx* aobx, void* stream, void* buf, file_ptr nbytes, file_ptr offset);
  int (*close)(obx* aobx, void* stream);
  int (*stat)(obx* aobx, void* stream, struct stat* sb);
  file_ptr position;
};

struct obx {
  uint32_t id;
  const char* filename;
  const obx_target* target;
  void* stream;
  const obx_iovec* iovec;
  obx* cache_prev;
  obx* cache_next;
  uint64_t position;
  int64_t mtime;
  obx_format format;
  obx_direction direction;
  uint32_t flags;
  uint64_t origin;
  uint64_t proxy_origin;
  obx_hash_table section_table;
  obx_section* sections;
  obx_section* section_last;
  uint32_t section_count;
  obx_vma start_address;
  uint32_t symbol_count;
  obx_symbol** output_symbols;
  uint32_t dynamic_symbol_count;
  const obx_arch_info* arch_info;
  void* member_data;
  obx* containing_archive;
  obx* next_member;
  obx* first_member;
  obx* nested_archives;
  union {
    obx* link_next;
    obx_link_hash_table* link_table;
  };
  int32_t archive_pass;
  void* private_data;
  void* user_data;
  objalloc* arena;
  // What writing this file into an archive needs, read while it was open.
  obx_member_prefetch* prefetch;
  unsigned cacheable : 1;
  unsigned target_defaulted : 1;
  unsigned opened_once : 1;
  unsigned mtime_known : 1;
  unsigned no_export : 1;
  unsigned output_begun : 1;
  unsigned has_index : 1;
  unsigned thin_archive : 1;
};

// Descriptor and its lifetime.
extern uint32_t obx_id_counter;
extern uint32_t obx_use_reserved_id;
extern uint32_t obx_reserved_id_counter;

void obx_init();
obx* _obx_new_obx();
obx* _obx_new_obx_contained_in(obx* container);
void _obx_delete_obx(obx* aobx);
bool _obx_free_cached_info(obx* aobx);
obx* obx_fopen(const char* filename, const char* target, const char* mode, int fd);
obx* obx_openr(const char* filename, const char* target);
obx* obx_fdopenr(const char* filename, const char* target, int fd);
obx* obx_openstreamr(const char* filename, const char* target, FILE* stream);
obx* obx_openr_iovec(const char* filename, const char* target,
                     void* (*open_func)(obx* aobx, void* open_closure), void* open_closure,
                     file_ptr (*pread_func)(obx* aobx, void* stream, void* buf,
                                            file_ptr nbytes, file_ptr offset),
                     int (*close_func)(obx* aobx, void* stream),
                     int (*stat_func)(obx* aobx, void* stream, struct stat* sb));
obx* obx_openw(const char* filename, const char* target);
obx* obx_create(const char* filename, obx* templ);
bool obx_make_writable(obx* aobx);
bool obx_make_readable(obx* aobx);
bool obx_close(obx* aobx);
bool obx_close_all_done(obx* aobx);
void _maybe_make_executable(obx* aobx);
void* obx_alloc(obx* aobx, obx_size_type size);
void* obx_alloc2(obx* aobx, obx_size_type count, obx_size_type size);
void* obx_zalloc(obx* aobx, obx_size_type size);
void* obx_zalloc2(obx* aobx, obx_size_type count, obx_size_type size);
void obx_release(obx* aobx, void* block);
char* obx_core_file_failing_command(obx* aobx);
int obx_core_file_failing_signal(obx* aobx);
int obx_core_file_pid(obx* aobx);
bool core_file_matches_executable_p(obx* core_obx, obx* exec_obx);
bool generic_core_file_matches_executable_p(obx* core_obx, obx* exec_obx);

// Host I/O and the open-file cache.
extern obx* obx_last_cache;
extern int open_files;
constexpr int obx_cache_max_open = 10;

file_ptr obx_bread(void* buf, file_ptr size, obx* aobx);
file_ptr obx_bwrite(const void* buf, file_ptr size, obx* aobx);
file_ptr obx_tell(obx* aobx);
int obx_seek(obx* aobx, file_ptr position, int whence);
int obx_flush(obx* aobx);
int obx_stat(obx* aobx, struct stat* sb);
int64_t obx_get_mtime(obx* aobx);
ufile_ptr obx_get_size(obx* aobx);
void* obx_mmap(obx* aobx, void* addr, obx_size_type len, int prot, int flags, file_ptr offset,
               void** map_addr, obx_size_type* map_len);
bool obx_cache_init(obx* aobx);
// Closes the least recently used cacheable file when ten are open, so that
// a new host file can be opened without ever holding an eleventh; false
// when that close failed.
bool obx_cache_make_room();
bool obx_cache_close(obx* aobx);
bool obx_cache_close_all();
// Flags of obx_cache_lookup_worker.
constexpr int LOOKUP_NO_OPEN = 1;        // do not reopen a closed file
constexpr int LOOKUP_NO_SEEK = 2;        // after reopening, do not restore the position
constexpr int LOOKUP_NO_SEEK_ERROR = 4;  // a failed restoring seek is no error
// The host stream of a descriptor (of its outermost archive for a member),
// reopened by name when the cache had closed it; null on failure.
FILE* obx_cache_lookup_worker(obx* aobx, int flags);
FILE* obx_open_file(obx* aobx);
FILE* real_fopen(const char* filename, const char* modes);
file_ptr real_ftell(FILE* file);
int real_fseek(FILE* file, file_ptr offset, int whence);
FILE* close_on_exec(FILE* file);

// Archive data hung on descriptors: the descriptor's I/O stops a member's
// reads at its end, and closing an archive lets go of the members it opened.
struct htab;
struct obx_member_cache;

// One entry of the symbol index of an archive that was read.
struct obx_archive_symbol {
  const char* name;
  file_ptr member_position;  // file offset of the defining member's header
};

// private_data of an archive descriptor.
struct obx_archive_data {
  file_ptr first_member_position;
  obx_member_cache* member_cache;  // member-header offset -> member descriptor
  obx_archive_symbol* symbol_index;
  uint64_t symbol_index_count;
  char* long_names;
  obx_size_type long_names_size;
  int64_t index_timestamp;       // date written into a BSD index
  file_ptr index_date_position;  // file offset of that date field
  // The first member as recognition opened it, until a caller asks for it;
  // closing the archive closes it then, since nobody else can.
  obx* unclaimed_member;
};

// Hung on every member descriptor as its member_data. The I/O layer reads
// parsed_size to stop reads at the member's end.
struct obx_archive_member_data {
  char* raw_header;  // a copy of the 60-byte header
  obx_size_type parsed_size;
  obx_size_type extra_size;  // length of an inline "#1/" name, else 0
  char* member_name;
  file_ptr nested_position;  // thin archive: header position inside the nested archive
};

inline obx_archive_data* obx_ardata(const obx* aobx) {
  return static_cast<obx_archive_data*>(aobx->private_data);
}
inline obx_archive_member_data* obx_arelt(const obx* aobx) {
  return static_cast<obx_archive_member_data*>(aobx->member_data);
}

// What the archive writer needs of a file that becomes a member, taken
// while the file is open (archive-write.cc): the open-file cache would
// otherwise have to open it again for its symbols and again for its bytes.
// Host memory, freed with the descriptor.
struct obx_member_prefetch {
  struct stat status;
  bool symbols_taken;  // recognised, and `names` hold its index entries
  bool is_object;
  char* names;         // NUL-terminated names, one after another
  uint64_t names_size;
  char* bytes;         // the file's bytes, or null when it was too large
  uint64_t byte_count;
};
// Bytes held by all prefetch records; the writer keeps it bounded.
extern uint64_t obx_member_prefetch_bytes;
void _obx_free_member_prefetch(obx* aobx);

// The members of a read archive opened so far, by header position.
obx* _obx_look_for_obx_in_cache(obx* archive, file_ptr filepos);
bool _obx_add_obx_to_archive_cache(obx* archive, file_ptr filepos, obx* member);
// Forgets `member`, so that the caller may close it: asking for its position
// again opens it anew. Cheapest for the member opened last.
void _obx_remove_obx_from_archive_cache(obx* archive, obx* member);
// Closes every cached member of the archive data, then drops the cache.
void _obx_close_archive_cache_members(obx_archive_data* ardata);
void _obx_delete_archive_cache(obx_archive_data* ardata);
bool _obx_archive_close_and_cleanup(obx* aobx);

// libiberty's file-name comparison; no header installed here declares it.
extern "C" int filename_cmp(const char* s1, const char* s2);

// Errors and diagnostics.
// A text of the library's message catalogue.
inline const char* _obx_msg(const char* text) { return dgettext("obx", text); }
using obx_error_handler_type = void (*)(const char* fmt, ...);
using obx_assert_handler_type = void (*)(const char* fmt, const char* version,
                                         const char* file, int line);

extern obx_error obx_last_error;
extern obx_error_handler_type _obx_error_handler;
extern obx_assert_handler_type _obx_assert_handler;
// Prefix of reports; null prints "OBX: ".
extern const char* _obx_error_program_name;
extern const char* const obx_version_text;

obx_error obx_get_error();
// For obx_error_on_input, also the input descriptor and that input's own code.
void obx_set_error(obx_error code, obx* input = nullptr,
                   obx_error input_code = obx_error_no_error);
const char* obx_errmsg(obx_error code);
void obx_perror(const char* message);
obx_error_handler_type obx_set_error_handler(obx_error_handler_type handler);
obx_error_handler_type obx_get_error_handler();
void obx_set_error_program_name(const char* name);
obx_assert_handler_type obx_set_assert_handler(obx_assert_handler_type handler);
obx_assert_handler_type obx_get_assert_handler();
void obx_assert(const char* file, int line);
[[noreturn]] void _obx_abort(const char* file, int line, const char* fn);
// Writes one line to standard error. %B takes a descriptor and %A a section;
// their arguments come before those of all other conversions.
void _obx_default_error_handler(const char* fmt, ...);
void _obx_default_assert_handler(const char* fmt, const char* version, const char* file,
                                 int line);

#define OBX_ASSERT(x)                      \
  do {                                     \
    if (!(x)) obx_assert(__FILE__, __LINE__); \
  } while (0)
#define OBX_FAIL() obx_assert(__FILE__, __LINE__)
#define obx_abort() _obx_abort(__FILE__, __LINE__, __func__)

// Memory.
void* obx_malloc(obx_size_type size);
void* obx_malloc2(obx_size_type count, obx_size_type size);
void* obx_realloc(void* ptr, obx_size_type size);
void* obx_realloc2(void* ptr, obx_size_type count, obx_size_type size);
// Owns host memory of the allocators above.
struct obx_host_free {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using obx_host_ptr = std::unique_ptr<T, obx_host_free>;
void* obx_realloc_or_free(void* ptr, obx_size_type size);
void* obx_zmalloc(obx_size_type size);
void* obx_zmalloc2(obx_size_type count, obx_size_type size);
// True when count * size does not fit in 64 bits.
bool obx_mul_overflows(obx_size_type count, obx_size_type size, obx_size_type* product);

// Byte order.
uint64_t obx_getb16(const void* p);
uint64_t obx_getl16(const void* p);
int64_t obx_getb_signed_16(const void* p);
int64_t obx_getl_signed_16(const void* p);
uint64_t obx_getb32(const void* p);
uint64_t obx_getl32(const void* p);
int64_t obx_getb_signed_32(const void* p);
int64_t obx_getl_signed_32(const void* p);
uint64_t obx_getb64(const void* p);
uint64_t obx_getl64(const void* p);
int64_t obx_getb_signed_64(const void* p);
int64_t obx_getl_signed_64(const void* p);
void obx_putb16(uint64_t v, void* p);
void obx_putl16(uint64_t v, void* p);
void obx_putb32(uint64_t v, void* p);
void obx_putl32(uint64_t v, void* p);
void obx_putb64(uint64_t v, void* p);
void obx_putl64(uint64_t v, void* p);
uint64_t obx_get_bits(const void* p, int bits, bool big_p);
void obx_put_bits(uint64_t data, void* p, int bits, bool big_p);
bool obx_write_bigendian_4byte_int(obx* aobx, uint32_t i);

// Generic slot operations and helpers.
bool _obx_generic_get_section_contents(obx* aobx, obx_section* section, void* location,
                                       file_ptr offset, obx_size_type count);
struct obx_window;
bool _obx_generic_get_section_contents_in_window(obx* aobx, obx_section* section,
                                                 obx_window* w, file_ptr offset,
                                                 obx_size_type count);
bool _obx_generic_set_section_contents(obx* aobx, obx_section* section, const void* location,
                                       file_ptr offset, obx_size_type count);
unsigned obx_log2(uint64_t x);
bool obx_generic_is_local_label_name(obx* aobx, const char* name);
bool _obx_generic_verify_endian_match(obx* iobx, obx* oobx);
// The end bound keeps a number cut off by the end of its buffer from being
// read past it; *bytes_read then counts only the bytes that were there.
uint64_t read_unsigned_leb128(obx* aobx, const uint8_t* buf, unsigned* bytes_read,
                              const uint8_t* end);
int64_t read_signed_leb128(obx* aobx, const uint8_t* buf, unsigned* bytes_read,
                           const uint8_t* end);
void warn_deprecated(const char* what, const char* file, int line, const char* func);
// True when contents reads are limited to raw_size: every direction but write.
bool obx_reads_use_raw_size(const obx* aobx);
