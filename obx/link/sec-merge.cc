// Merging of SEC_MERGE sections.
//
// A section joins the first group whose sections agree with it in kind,
// entity size, alignment and output section. Merging a group enters every
// entity of its sections, in section order, into one table keyed by the
// entity's bytes; the first section to contribute an entity holds it,
// unless a later copy needs a larger alignment, which then takes over. For
// strings, sorting them by their reversed bytes puts each string right
// before the longer strings it is a tail of, so one pass finds the tails
// that can share a longer string's bytes.
//
// Inputs are untrusted: a section whose size is no whole number of
// entities stays unmerged, and an offset that names no entity is reported
// like one beyond the end instead of stopping the process.
#include "obx/link/sec-merge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "obx/core/debuglink.h"
#include "obx/elf/elf-data.h"
#include "obx/link/elf-link.h"
#include "obx/section.h"

namespace {

// Every padding run is written from these, a piece at a time, so that no
// alignment, whatever the output section's own, reads past them.
constexpr uint8_t zeros[256] = {};

// The key of the empty string of 1-byte strings.
constexpr uint8_t empty_string[1] = {0};

bool pad(obx* output, uint64_t count) {
  while (count != 0) {
    const uint64_t n = std::min<uint64_t>(count, sizeof zeros);
    if (obx_bwrite(zeros, static_cast<file_ptr>(n), output) != static_cast<file_ptr>(n))
      return false;
    count -= n;
  }
  return true;
}

// align is a power of two; 0 stands for 1.
uint64_t align_up(uint64_t v, uint64_t align) {
  if (align <= 1) return v;
  return (v + align - 1) & ~(align - 1);
}

bool is_zero_unit(const uint8_t* p, uint32_t entsize) {
  for (uint32_t i = 0; i < entsize; ++i)
    if (p[i] != 0) return false;
  return true;
}

inline void hash_byte(uint64_t* h, uint64_t c) {
  *h += c + (c << 17);
  *h ^= *h >> 2;
}

// The hash and the length with terminator of the entity at bytes.
void entity_key(const merge_table* table, const uint8_t* bytes, uint64_t* hash, uint32_t* len) {
  const uint32_t e = table->entsize;
  uint64_t h = 0;
  if (!table->strings) {
    for (uint32_t i = 0; i < e; ++i) hash_byte(&h, bytes[i]);
    *hash = h;
    *len = e;
    return;
  }
  uint64_t units = 0;
  for (const uint8_t* p = bytes; !is_zero_unit(p, e); p += e, ++units)
    for (uint32_t i = 0; i < e; ++i) hash_byte(&h, p[i]);
  hash_byte(&h, units);
  *hash = h;
  // Registration keeps every string section below 4 GiB.
  *len = static_cast<uint32_t>((units + 1) * e);
}

const uint8_t* entity_bytes(const merge_entity* ent) {
  return reinterpret_cast<const uint8_t*>(ent->root.string);
}

// Compares two strings from their last bytes (lengths without the
// terminator); a string that runs out first sorts first.
int strrevcmp(const merge_entity* a, const merge_entity* b) {
  const uint32_t lena = a->len;
  const uint32_t lenb = b->len;
  const uint8_t* s = entity_bytes(a) + lena;
  const uint8_t* t = entity_bytes(b) + lenb;
  for (uint32_t l = std::min(lena, lenb); l != 0; --l) {
    --s;
    --t;
    if (*s != *t) return *s < *t ? -1 : 1;
  }
  return lena < lenb ? -1 : lena > lenb ? 1 : 0;
}

// When every string needs the same alignment, strings whose lengths leave
// the same remainder go together, so that a tail can only be shared where
// it comes out aligned.
int strrevcmp_align(const merge_entity* a, const merge_entity* b) {
  const uint32_t amod = a->len % a->alignment;
  const uint32_t bmod = b->len % a->alignment;
  if (amod != bmod) return amod < bmod ? -1 : 1;
  return strrevcmp(a, b);
}

// Whether b, with its terminator, is the tail of a longer container a.
bool is_suffix(const merge_entity* a, const merge_entity* b) {
  if (b->len >= a->len) return false;
  return std::memcmp(entity_bytes(a) + (a->len - b->len), entity_bytes(b), b->len) == 0;
}

// A group abandoned halfway: none of its sections is merged any more, so
// each is copied as it was.
void unmerge_group(merge_group* group) {
  for (merge_section* s = group->chain; s != nullptr; s = s->next) {
    *s->psecinfo = nullptr;
    s->sec->info_kind = 0;
  }
}

// Offsets and sizes of a constant group: every entity in its own section's
// output, in order.
// Gives the entities their places in the output of the section listed
// with each, and each section but the last its size; the last is returned
// with its size for the caller to settle. Strings skip the tails
// (alignment 0), which take their places in their containers.
merge_section* place_entities(merge_table* table, bool skip_tails, uint64_t* last_size) {
  merge_section* cur = nullptr;
  uint64_t size = 0;
  for (merge_entity* ent = table->first; ent != nullptr; ent = ent->next) {
    if (skip_tails && ent->alignment == 0) continue;
    if (ent->secinfo != cur) {
      if (cur != nullptr) cur->sec->size = size;
      cur = ent->secinfo;
      size = 0;
      cur->first_str = ent;
    }
    size = align_up(size, ent->alignment);
    ent->u.position = size;
    size += ent->len;
  }
  *last_size = size;
  return cur;
}

void place_constants(merge_table* table) {
  uint64_t size;
  if (merge_section* last = place_entities(table, false, &size)) last->sec->size = size;
}

// What an offset that names no entity maps to, reported like one beyond
// the end: the end of the merged output.
obx_vma beyond_end(const merge_section* secinfo, obx_vma offset) {
  const obx* owner = secinfo->sec->owner;
  _obx_error_handler(_obx_msg("%s: access beyond end of merged section (%ld)"),
                     owner != nullptr && owner->filename != nullptr ? owner->filename : "",
                     static_cast<long>(offset));
  return secinfo->first_str != nullptr ? secinfo->sec->size : 0;
}

}  // namespace

merge_table* sec_merge_init(uint32_t entsize, bool strings) {
  auto* table = static_cast<merge_table*>(obx_malloc(sizeof(merge_table)));
  if (table == nullptr) return nullptr;
  if (!obx_hash_table_init_n(&table->table, sec_merge_hash_newfunc, sizeof(merge_entity),
                             merge_table_buckets)) {
    std::free(table);
    return nullptr;
  }
  table->size = 0;
  table->first = nullptr;
  table->last = nullptr;
  table->entsize = entsize;
  table->strings = strings ? 1 : 0;
  return table;
}

obx_hash_entry* sec_merge_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                       const char* string) {
  if (entry == nullptr) {
    entry = static_cast<obx_hash_entry*>(obx_hash_allocate(table, sizeof(merge_entity)));
    if (entry == nullptr) return nullptr;
  }
  entry = obx_hash_newfunc(entry, table, string);
  if (entry == nullptr) return nullptr;
  auto* ent = reinterpret_cast<merge_entity*>(entry);
  ent->len = 0;
  ent->u.position = 0;
  ent->alignment = 0;
  ent->secinfo = nullptr;
  ent->next = nullptr;
  return entry;
}

merge_entity* sec_merge_hash_lookup(merge_table* table, const uint8_t* bytes, uint32_t alignment,
                                    bool create) {
  uint64_t hash;
  uint32_t len;
  entity_key(table, bytes, &hash, &len);
  if (table->table.table != nullptr) {
    for (obx_hash_entry* h = table->table.table[hash % table->table.size]; h != nullptr;
         h = h->next) {
      auto* ent = reinterpret_cast<merge_entity*>(h);
      if (h->hash != hash || ent->len != len || std::memcmp(h->string, bytes, len) != 0) continue;
      if (ent->alignment >= alignment) return ent;
      if (!create) return nullptr;
      // The better aligned copy replaces this one.
      ent->len = 0;
      ent->alignment = 0;
      break;
    }
  }
  if (!create) return nullptr;
  auto* ent = reinterpret_cast<merge_entity*>(
      obx_hash_insert(&table->table, reinterpret_cast<const char*>(bytes), hash));
  if (ent == nullptr) return nullptr;
  ent->len = len;
  ent->alignment = alignment;
  return ent;
}

merge_entity* sec_merge_add(merge_table* table, const uint8_t* bytes, uint32_t alignment,
                            merge_section* secinfo) {
  merge_entity* ent = sec_merge_hash_lookup(table, bytes, alignment, true);
  if (ent == nullptr) return nullptr;
  if (ent->secinfo == nullptr) {
    table->size++;
    ent->secinfo = secinfo;
    if (table->first == nullptr)
      table->first = ent;
    else
      table->last->next = ent;
    table->last = ent;
  }
  return ent;
}

bool sec_merge_emit(obx* output, merge_entity* entity) {
  merge_section* secinfo = entity->secinfo;
  obx_section* sec = secinfo->sec;
  uint64_t off = 0;
  for (; entity != nullptr && entity->secinfo == secinfo; entity = entity->next) {
    const uint64_t at = align_up(off, entity->alignment);
    if (!pad(output, at - off)) return false;
    if (obx_bwrite(entity->root.string, entity->len, output) != static_cast<file_ptr>(entity->len))
      return false;
    off = at + entity->len;
  }
  return off >= sec->size || pad(output, sec->size - off);
}

bool record_section(merge_group* group, merge_section* secinfo) {
  merge_table* table = group->htab;
  obx_section* sec = secinfo->sec;
  const uint64_t size = sec->raw_size;
  const uint32_t e = table->entsize;
  const uint8_t* contents = secinfo->contents;
  const uint64_t align = uint64_t{1} << sec->alignment_power;
  const uint64_t mask = align - 1;

  bool ok = true;
  if (table->strings) {
    bool nul = false;
    uint64_t o = 0;
    while (ok && o < size) {
      // The alignment the offset gives the string, up to the section's.
      uint64_t eltalign = o & (~o + 1);
      if (eltalign == 0 || eltalign > mask) eltalign = align;
      merge_entity* ent =
          sec_merge_add(table, contents + o, static_cast<uint32_t>(eltalign), secinfo);
      if (ent == nullptr) {
        ok = false;
        break;
      }
      o += ent->len;
      while (o < size && is_zero_unit(contents + o, e)) {
        if (!nul && (o & mask) == 0) {
          nul = true;
          const uint8_t* bytes = e == 1 ? empty_string : contents + o;
          if (sec_merge_add(table, bytes, static_cast<uint32_t>(align), secinfo) == nullptr) {
            ok = false;
            break;
          }
        }
        o += e;
      }
    }
  } else {
    for (uint64_t o = 0; o < size; o += e) {
      if (sec_merge_add(table, contents + o, 1, secinfo) == nullptr) {
        ok = false;
        break;
      }
    }
  }
  if (!ok) unmerge_group(group);
  return ok;
}

void merge_strings(merge_group* group) {
  merge_table* table = group->htab;
  const uint32_t e = table->entsize;

  uint64_t count = 0;
  for (merge_entity* ent = table->first; ent != nullptr; ent = ent->next)
    if (ent->alignment != 0) ++count;
  auto** array =
      count != 0 ? static_cast<merge_entity**>(obx_malloc2(count, sizeof(merge_entity*))) : nullptr;
  if (array != nullptr) {
    uint64_t n = 0;
    bool same_alignment = true;
    for (merge_entity* ent = table->first; ent != nullptr; ent = ent->next) {
      if (ent->alignment == 0) continue;
      ent->len -= e;
      if (n != 0 && ent->alignment != array[0]->alignment) same_alignment = false;
      array[n++] = ent;
    }
    if (same_alignment && array[0]->alignment > e)
      std::sort(array, array + n, [](const merge_entity* a, const merge_entity* b) {
        return strrevcmp_align(a, b) < 0;
      });
    else
      std::sort(array, array + n, [](const merge_entity* a, const merge_entity* b) {
        return strrevcmp(a, b) < 0;
      });

    // From the end: each string is compared with the nearest longer one
    // that is no tail itself.
    merge_entity* container = array[n - 1];
    container->len += e;
    for (uint64_t i = n - 1; i != 0; --i) {
      merge_entity* ent = array[i - 1];
      ent->len += e;
      if (container->alignment >= ent->alignment && is_suffix(container, ent) &&
          (container->len - ent->len) % ent->alignment == 0) {
        ent->u.suffix_of = container;
        ent->alignment = 0;
      } else {
        container = ent;
      }
    }
    std::free(array);
  }

  uint64_t size;
  if (merge_section* last = place_entities(table, true, &size)) {
    last->sec->size = size;
    if (last->sec->alignment_power != 0)
      last->sec->size = align_up(size, uint64_t{1} << last->sec->alignment_power);
  }

  // Only kept strings stay on the list; a tail takes its place in the
  // container's output.
  merge_entity** link = &table->first;
  table->last = nullptr;
  uint64_t kept = 0;
  for (merge_entity* ent = table->first; ent != nullptr;) {
    merge_entity* next = ent->next;
    if (ent->alignment == 0) {
      if (ent->len != 0) {
        merge_entity* container = ent->u.suffix_of;
        ent->secinfo = container->secinfo;
        ent->alignment = container->alignment;
        ent->u.position = container->u.position + (container->len - ent->len);
      }
    } else {
      *link = ent;
      link = &ent->next;
      table->last = ent;
      ++kept;
    }
    ent = next;
  }
  *link = nullptr;
  table->size = kept;
}

void merge_sections_remove_hook(obx*, obx_section* sec) {
  OBX_ASSERT(sec->info_kind == 2);
  sec->info_kind = 0;
}

bool _obx_add_merge_section(obx* output, merge_group** groups, obx_section* sec, void** psecinfo) {
  // Dynamic objects are never merged into; the owner of the section, not
  // the output, is the one that must not be one, or no shared object
  // could be linked from inputs with merged sections.
  if ((sec->owner != nullptr && (sec->owner->flags & OBX_DYNAMIC) != 0) ||
      (sec->flags & SEC_MERGE) == 0)
    obx_abort();

  const uint64_t size = sec->size;
  const uint64_t e = sec->entry_size;
  if (size == 0 || (sec->flags & (SEC_EXCLUDE | SEC_RELOC)) != 0 || e == 0) return true;
  // Only whole entities can be read from the copy.
  if (size % e != 0) return true;
  // Entity alignments and lengths are 32-bit.
  if (sec->alignment_power >= 32) return true;
  const bool strings = (sec->flags & SEC_STRINGS) != 0;
  if (strings && size > UINT32_MAX - e) return true;
  const uint64_t align = uint64_t{1} << sec->alignment_power;
  if (e < align && ((e & (e - 1)) != 0 || !strings)) return true;
  if (e > align && e % align != 0) return true;

  merge_group* group = *groups;
  for (; group != nullptr; group = group->next) {
    const merge_section* first = group->chain != nullptr ? group->chain->next : nullptr;
    if (first == nullptr) continue;
    const obx_section* other = first->sec;
    if (((other->flags ^ sec->flags) & (SEC_MERGE | SEC_STRINGS)) == 0 &&
        other->entry_size == sec->entry_size && other->alignment_power == sec->alignment_power &&
        other->output_section == sec->output_section)
      break;
  }

  auto fail = [&] {
    *psecinfo = nullptr;
    return false;
  };
  // A header that names more bytes than the file holds is refused before
  // anything that large is allocated.
  obx* owner = sec->owner;
  if ((sec->flags & (SEC_HAS_CONTENTS | SEC_IN_MEMORY)) == SEC_HAS_CONTENTS &&
      is_elf_descriptor(owner) && !_obx_elf_fits_in_file(owner, sec->file_pos, size)) {
    obx_set_error(obx_error_file_truncated);
    return fail();
  }
  if (size > UINT64_MAX - sizeof(merge_section) - e) {
    obx_set_error(obx_error_no_memory);
    return fail();
  }
  if (group == nullptr) {
    // Host memory, freed with the tables: a linker client may close the
    // output, and its arena, before it frees the link table.
    group = static_cast<merge_group*>(obx_zmalloc(sizeof(merge_group)));
    if (group == nullptr) return fail();
    group->htab = sec_merge_init(static_cast<uint32_t>(e), strings);
    if (group->htab == nullptr) {
      std::free(group);
      return fail();
    }
    group->next = *groups;
    *groups = group;
  }

  const uint64_t extra = strings ? e : 0;
  auto* secinfo = static_cast<merge_section*>(obx_alloc(output, sizeof(merge_section) + size + extra));
  if (secinfo == nullptr) return fail();
  *psecinfo = secinfo;
  secinfo->sec = sec;
  secinfo->psecinfo = psecinfo;
  secinfo->htab = group->htab;
  secinfo->first_str = nullptr;
  secinfo->contents = reinterpret_cast<uint8_t*>(secinfo + 1);
  sec->raw_size = size;
  std::memset(secinfo->contents + size, 0, extra);
  uint8_t* contents = secinfo->contents;
  if (!obx_get_full_section_contents(owner, sec, &contents)) return fail();

  // Chained only once read, so that a chain holds whole copies alone.
  if (group->chain == nullptr) {
    secinfo->next = secinfo;
  } else {
    secinfo->next = group->chain->next;
    group->chain->next = secinfo;
  }
  group->chain = secinfo;
  return true;
}

bool _obx_merge_sections(obx* output, obx_link_info*, merge_group* groups,
                         void (*remove_hook)(obx*, obx_section*)) {
  for (merge_group* group = groups; group != nullptr; group = group->next) {
    if (group->chain == nullptr) continue;
    merge_section* first = group->chain->next;
    group->chain->next = nullptr;
    group->chain = first;

    bool recorded = true;
    merge_section** link = &group->chain;
    for (merge_section* s = group->chain; s != nullptr; s = *link) {
      if ((s->sec->flags & SEC_EXCLUDE) != 0) {
        *s->psecinfo = nullptr;
        if (remove_hook != nullptr) remove_hook(output, s->sec);
        *link = s->next;
        continue;
      }
      if (!record_section(group, s)) {
        recorded = false;
        break;
      }
      link = &s->next;
    }
    if (!recorded || group->htab->first == nullptr) continue;

    if (group->htab->strings)
      merge_strings(group);
    else
      place_constants(group->htab);

    for (merge_section* s = group->chain; s != nullptr; s = s->next)
      if (s->first_str == nullptr) s->sec->flags |= SEC_EXCLUDE | SEC_KEEP;
  }
  return true;
}

bool _obx_elf_merge_sections(obx* output, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  for (obx* in = info->input_obxs; in != nullptr; in = in->link_next) {
    // Only ELF inputs have the section-information slot.
    if ((in->flags & OBX_DYNAMIC) != 0 || !is_elf_descriptor(in)) continue;
    for (obx_section* sec = in->sections; sec != nullptr; sec = sec->next) {
      if ((sec->flags & SEC_MERGE) == 0 || obx_is_abs_section(sec->output_section)) continue;
      elf_section_info* secdata = elf_section_info_of(sec);
      // A section another pass took already (call-frame entries, stabs)
      // keeps that pass's record: its slot is not a merge record.
      if (secdata == nullptr || sec->info_kind != 0) continue;
      if (!_obx_add_merge_section(output, &htab->merge_info, sec, &secdata->sec_info))
        return false;
      if (secdata->sec_info != nullptr) sec->info_kind = 2;
    }
  }
  if (htab->merge_info != nullptr)
    _obx_merge_sections(output, info, htab->merge_info, merge_sections_remove_hook);
  return true;
}

obx_vma _obx_merged_section_offset(obx*, obx_section** psec, void* psecinfo, obx_vma offset) {
  auto* secinfo = static_cast<merge_section*>(psecinfo);
  if (secinfo == nullptr) return offset;
  obx_section* sec = secinfo->sec;
  if (offset >= sec->raw_size) {
    if (offset > sec->raw_size) return beyond_end(secinfo, offset);
    return secinfo->first_str != nullptr ? sec->size : 0;
  }

  merge_table* table = secinfo->htab;
  const uint32_t e = table->entsize;
  const uint8_t* contents = secinfo->contents;
  const uint64_t unit = offset - offset % e;
  uint64_t p = unit;
  if (table->strings) {
    // Back to the start of the string that holds the offset.
    if (e == 1) {
      p = offset;
      while (p > 0 && contents[p - 1] != 0) --p;
    } else {
      while (p >= e && !is_zero_unit(contents + p - e, e)) p -= e;
    }
  }

  merge_entity* ent = sec_merge_hash_lookup(table, contents + p, 0, false);
  if (ent == nullptr) {
    // Zero padding after a string that no empty string stands for: the
    // terminator of the group's first string, provided the bytes before
    // the offset can be read as that terminator's place.
    merge_entity* first = table->first;
    const uint64_t unit_end = unit + e;
    if (!table->strings || first == nullptr || first->len > unit_end ||
        contents[unit_end - first->len] != 0)
      return beyond_end(secinfo, offset);
    p = unit_end - first->len;
    ent = first;
  }
  *psec = ent->secinfo->sec;
  return ent->u.position + (offset - p);
}

bool _obx_write_merged_section(obx* output, obx_section* sec, void* psecinfo) {
  auto* secinfo = static_cast<merge_section*>(psecinfo);
  if (secinfo == nullptr || sec->output_section == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  if (secinfo->first_str == nullptr) return true;
  const file_ptr pos =
      sec->output_section->file_pos + static_cast<file_ptr>(sec->output_offset);
  if (obx_seek(output, pos, SEEK_SET) != 0) return false;
  return sec_merge_emit(output, secinfo->first_str);
}

void _obx_merge_sections_free(merge_group* groups) {
  while (groups != nullptr) {
    merge_group* next = groups->next;
    obx_hash_table_free(&groups->htab->table);
    std::free(groups->htab);
    std::free(groups);
    groups = next;
  }
}
