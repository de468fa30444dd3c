// The members of a read archive that have been opened, by the file position
// of their headers: asking twice for the same member gives the same
// descriptor, and closing the archive closes what it handed out.
//
// The cache belongs to the descriptor rather than to a vector's archive
// code, since no vector's own clean-up knows it; so do the prefetch records
// that the archive writer hangs on files that become members.
#include <cstddef>
#include <cstdlib>

#include <libiberty/hashtab.h>

#include "obx/obx.h"

namespace {

struct cache_entry {
  file_ptr ptr;
  obx* member;
};

hashval_t hash_file_ptr(const void* p) {
  return static_cast<hashval_t>(static_cast<const cache_entry*>(p)->ptr);
}

int eq_file_ptr(const void* p1, const void* p2) {
  return static_cast<const cache_entry*>(p1)->ptr == static_cast<const cache_entry*>(p2)->ptr;
}

void* calloc_wrapper(size_t a, size_t b) { return obx_zmalloc2(a, b); }

int close_cached_member(void** slot, void*) {
  obx_close_all_done(static_cast<cache_entry*>(*slot)->member);
  return 1;
}

}  // namespace

obx* _obx_look_for_obx_in_cache(obx* archive, file_ptr filepos) {
  htab* hash_table = obx_ardata(archive)->member_cache;
  if (hash_table == nullptr) return nullptr;
  cache_entry m{filepos, nullptr};
  auto* entry = static_cast<cache_entry*>(htab_find(hash_table, &m));
  return entry != nullptr ? entry->member : nullptr;
}

bool _obx_add_obx_to_archive_cache(obx* archive, file_ptr filepos, obx* member) {
  obx_archive_data* ardata = obx_ardata(archive);
  if (ardata->member_cache == nullptr) {
    ardata->member_cache =
        htab_create_alloc(16, hash_file_ptr, eq_file_ptr, nullptr, calloc_wrapper, free);
    if (ardata->member_cache == nullptr) return false;
  }
  auto* cache = static_cast<cache_entry*>(obx_zalloc(archive, sizeof(cache_entry)));
  if (cache == nullptr) return false;
  cache->ptr = filepos;
  cache->member = member;
  void** slot = htab_find_slot(ardata->member_cache, cache, INSERT);
  if (slot == nullptr) {
    obx_set_error(obx_error_no_memory);
    return false;
  }
  *slot = cache;
  return true;
}

void _obx_delete_archive_cache(obx_archive_data* ardata) {
  if (ardata->member_cache != nullptr) {
    htab_delete(ardata->member_cache);
    ardata->member_cache = nullptr;
  }
}

void _obx_close_archive_cache_members(obx_archive_data* ardata) {
  if (ardata->member_cache != nullptr)
    htab_traverse(ardata->member_cache, close_cached_member, nullptr);
  _obx_delete_archive_cache(ardata);
}

bool _obx_archive_close_and_cleanup(obx* aobx) {
  if (aobx->format == OBX_FORMAT_ARCHIVE && aobx->direction != OBX_DIR_WRITE &&
      aobx->private_data != nullptr) {
    obx_archive_data* ardata = obx_ardata(aobx);
    if (ardata->unclaimed_member != nullptr) {
      obx_close_all_done(ardata->unclaimed_member);
      ardata->unclaimed_member = nullptr;
    }
    _obx_delete_archive_cache(ardata);
  }
  return true;
}

uint64_t obx_member_prefetch_bytes = 0;

void _obx_free_member_prefetch(obx* aobx) {
  obx_member_prefetch* prefetch = aobx->prefetch;
  if (prefetch == nullptr) return;
  obx_member_prefetch_bytes -= prefetch->bytes != nullptr ? prefetch->byte_count : 0;
  free(prefetch->names);
  free(prefetch->bytes);
  free(prefetch);
  aobx->prefetch = nullptr;
}
