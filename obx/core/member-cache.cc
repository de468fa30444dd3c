// The members of a read archive that have been opened, by the file position
// of their headers: asking twice for the same member gives the same
// descriptor, and closing the archive closes what it handed out.
//
// The cache belongs to the descriptor rather than to a vector's archive
// code, since no vector's own clean-up knows it; so do the prefetch records
// that the archive writer hangs on files that become members.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "obx/obx.h"

// Members are mostly asked for in the order of the archive, so they are
// kept in two parts: a run sorted by position that grows at its end, which
// asking in order only ever appends to (no lookup, no hashing, memory
// touched in sequence), and an open-addressing table for members asked for
// out of order, such as through the symbol index.
struct obx_member_cache {
  struct slot {
    file_ptr ptr;
    obx* member;  // null: an empty slot of the table
  };
  slot* run;  // ascending positions
  uint64_t run_count;
  uint64_t run_room;
  slot* table;
  uint64_t table_mask;  // slot count - 1, a power of two; 0 without a table
  uint64_t table_count;
};

namespace {

using slot = obx_member_cache::slot;

constexpr uint64_t first_run_room = 64;
constexpr uint64_t first_table_size = 16;

slot* find_in_run(obx_member_cache* cache, file_ptr ptr) {
  uint64_t lo = 0;
  uint64_t hi = cache->run_count;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (cache->run[mid].ptr < ptr)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < cache->run_count && cache->run[lo].ptr == ptr ? &cache->run[lo] : nullptr;
}

// The table slot holding ptr, or the empty slot where it would go.
slot* find_in_table(slot* table, uint64_t mask, file_ptr ptr) {
  for (uint64_t i = (static_cast<uint64_t>(ptr) * 0x9e3779b97f4a7c15u >> 32) & mask;;
       i = (i + 1) & mask) {
    if (table[i].member == nullptr || table[i].ptr == ptr) return &table[i];
  }
}

// At most half the slots are ever taken, so a probe always ends.
bool table_insert(obx_member_cache* cache, file_ptr ptr, obx* member) {
  if (cache->table_mask == 0 || (cache->table_count + 1) * 2 > cache->table_mask + 1) {
    uint64_t old_size = cache->table_mask == 0 ? 0 : cache->table_mask + 1;
    uint64_t size = old_size == 0 ? first_table_size : old_size * 2;
    auto* table = static_cast<slot*>(obx_zmalloc2(size, sizeof(slot)));
    if (table == nullptr) return false;
    for (uint64_t i = 0; i < old_size; i++)
      if (cache->table[i].member != nullptr)
        *find_in_table(table, size - 1, cache->table[i].ptr) = cache->table[i];
    free(cache->table);
    cache->table = table;
    cache->table_mask = size - 1;
  }
  slot* s = find_in_table(cache->table, cache->table_mask, ptr);
  if (s->member == nullptr) cache->table_count++;
  *s = {ptr, member};
  return true;
}

bool run_append(obx_member_cache* cache, file_ptr ptr, obx* member) {
  if (cache->run_count == cache->run_room) {
    uint64_t room = cache->run_room == 0 ? first_run_room : cache->run_room * 2;
    auto* run = static_cast<slot*>(obx_realloc2(cache->run, room, sizeof(slot)));
    if (run == nullptr) return false;
    cache->run = run;
    cache->run_room = room;
  }
  cache->run[cache->run_count++] = {ptr, member};
  return true;
}

}  // namespace

obx* _obx_look_for_obx_in_cache(obx* archive, file_ptr filepos) {
  obx_member_cache* cache = obx_ardata(archive)->member_cache;
  if (cache == nullptr) return nullptr;
  // Past the end of the run nothing was asked for in order.
  if (cache->run_count != 0 && filepos <= cache->run[cache->run_count - 1].ptr)
    if (slot* s = find_in_run(cache, filepos)) return s->member;
  if (cache->table_count == 0) return nullptr;
  return find_in_table(cache->table, cache->table_mask, filepos)->member;
}

bool _obx_add_obx_to_archive_cache(obx* archive, file_ptr filepos, obx* member) {
  obx_archive_data* ardata = obx_ardata(archive);
  if (ardata->member_cache == nullptr) {
    ardata->member_cache =
        static_cast<obx_member_cache*>(obx_zmalloc(sizeof(obx_member_cache)));
    if (ardata->member_cache == nullptr) return false;
  }
  obx_member_cache* cache = ardata->member_cache;
  // A second member at the same position takes the place of the first.
  if (cache->run_count != 0 && filepos <= cache->run[cache->run_count - 1].ptr) {
    if (slot* s = find_in_run(cache, filepos)) {
      s->member = member;
      return true;
    }
    return table_insert(cache, filepos, member);
  }
  if (cache->table_count != 0) {
    // A position the table holds already keeps its slot there.
    slot* s = find_in_table(cache->table, cache->table_mask, filepos);
    if (s->member != nullptr) {
      s->member = member;
      return true;
    }
  }
  return run_append(cache, filepos, member);
}

void _obx_remove_obx_from_archive_cache(obx* archive, obx* member) {
  obx_member_cache* cache = obx_ardata(archive)->member_cache;
  if (cache == nullptr || member == nullptr) return;
  for (uint64_t i = cache->run_count; i-- > 0;) {
    if (cache->run[i].member == member) {
      memmove(&cache->run[i], &cache->run[i + 1], (cache->run_count - i - 1) * sizeof(slot));
      cache->run_count--;
      return;
    }
  }
  if (cache->table_count == 0) return;
  uint64_t mask = cache->table_mask;
  for (uint64_t i = 0; i <= mask; i++) {
    if (cache->table[i].member != member) continue;
    // Entries after the hole that probed past it move up, so that no probe
    // stops short at the empty slot.
    cache->table[i].member = nullptr;
    cache->table_count--;
    for (uint64_t j = (i + 1) & mask; cache->table[j].member != nullptr; j = (j + 1) & mask) {
      slot moved = cache->table[j];
      cache->table[j].member = nullptr;
      *find_in_table(cache->table, mask, moved.ptr) = moved;
    }
    return;
  }
}

void _obx_delete_archive_cache(obx_archive_data* ardata) {
  if (obx_member_cache* cache = ardata->member_cache; cache != nullptr) {
    free(cache->run);
    free(cache->table);
    free(cache);
    ardata->member_cache = nullptr;
  }
}

void _obx_close_archive_cache_members(obx_archive_data* ardata) {
  if (obx_member_cache* cache = ardata->member_cache; cache != nullptr) {
    for (uint64_t i = 0; i < cache->run_count; i++)
      if (cache->run[i].member != nullptr) obx_close_all_done(cache->run[i].member);
    if (cache->table_count != 0)
      for (uint64_t i = 0; i <= cache->table_mask; i++)
        if (cache->table[i].member != nullptr) obx_close_all_done(cache->table[i].member);
  }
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
