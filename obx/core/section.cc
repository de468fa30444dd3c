// Sections of a descriptor and the four standard sections shared by all.
//
// A section is stored right behind its entry in the owner's section table,
// so the two reach each other by pointer arithmetic and both go away with
// the table's arena. Namesakes are chained directly behind the first
// section of their name: a lookup finds the first one and the walk along
// the bucket finds the rest.
//
// The standard sections are process-wide, yet a format's new-section hook
// hangs descriptor memory on them. We remember which descriptor did so last
// and put the defaults back when that descriptor's memory goes.
#include "obx/section.h"

#include <cstdio>
#include <cstring>

#include "obx/core/debuglink.h"
#include "obx/core/hash.h"
#include "obx/obx.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

constexpr const char* section_source_name = "/amiga/Morlane/tarvik/repo/obx/section";
constexpr int unique_name_abort_line = 1008;
constexpr int map_over_sections_abort_line = 1332;

// An index into this table is also the index into std_flags, std_section, global_syms and
// std_section_attacher, and the id of the section, so these must all keep the same order.
constexpr const char* std_names[4] = {"*COM*", "*UND*", "*ABS*", "*IND*"};
constexpr uint32_t std_flags[4] = {SEC_IS_COMMON, 0, 0, 0};

// Section i and symbol i point at each other, and symbol_ptr refers to the section's own symbol
// field. Being constexpr, this serves both the static initialisers below and restore_std_section
// at run time. Fields not set here stay zero, so a standard section starts with no owner.
constexpr obx_section std_section_default(int i) {
  obx_section s{};
  s.name = std_names[i];
  s.id = i;
  s.flags = std_flags[i];
  s.gc_mark = 1;
  s.output_section = &std_section[i];
  s.symbol = &global_syms[i];
  s.symbol_ptr = &std_section[i].symbol;
  return s;
}

constexpr obx_symbol global_sym_default(int i) {
  obx_symbol sym{};
  sym.name = std_names[i];
  sym.flags = SYM_SECTION_SYM;
  sym.section = &std_section[i];
  return sym;
}

// The descriptor whose hook last ran on each standard section.
obx* std_section_attacher[4];

// Steps back from the embedded section to the table entry around it. This holds only for sections
// that live inside a section_hash_entry, so callers must rule out the standard sections with
// is_std_section first.
section_hash_entry* entry_of(obx_section* sec) {
  return reinterpret_cast<section_hash_entry*>(reinterpret_cast<char*>(sec) -
                                               offsetof(section_hash_entry, section));
}

bool is_std_section(const obx_section* sec) {
  return sec >= &std_section[0] && sec < &std_section[4];
}

obx_section* std_section_named(const char* name) {
  // Compared in this order by the callers' contract.
  if (std::strcmp(name, "*ABS*") == 0) return obx_abs_section_ptr;
  if (std::strcmp(name, "*COM*") == 0) return obx_com_section_ptr;
  if (std::strcmp(name, "*UND*") == 0) return obx_und_section_ptr;
  if (std::strcmp(name, "*IND*") == 0) return obx_ind_section_ptr;
  return nullptr;
}

// A bucket also holds entries of other names whose hashes land in the same slot. The cheap hash
// comparison settles most of those, and the string comparison settles equal hashes.
bool same_key(const obx_hash_entry* a, const obx_hash_entry* b) {
  return a->hash == b->hash && std::strcmp(a->string, b->string) == 0;
}

// Takes a section whose creation failed out of its bucket, so that it cannot
// be found by name and a later creation of that name starts afresh.
void unhook_failed_entry(obx_hash_table* table, obx_hash_entry* ent) {
  // With no buckets there is nothing to unlink, and the modulo below would divide by zero.
  if (table->table == nullptr || table->size == 0) return;
  // Walks the links rather than the entries, so that removing the head of the bucket needs no
  // special case. The match is by address, not by name, so a failed namesake comes out while
  // earlier sections of that name stay.
  obx_hash_entry** link = &table->table[ent->hash % table->size];
  while (*link != nullptr && *link != ent) link = &(*link)->next;
  if (*link == nullptr) return;
  *link = ent->next;
}

// Overwrites the whole section and its symbol, which drops any pointer a hook left there along
// with any flags changed since. Clearing the attacher marks the slot as holding no descriptor's
// data.
void restore_std_section(int i) {
  std_section[i] = std_section_default(i);
  global_syms[i] = global_sym_default(i);
  std_section_attacher[i] = nullptr;
}

// Standard sections take this path instead of obx_section_init: they get no new id or index and
// never join the descriptor's section list or count.
bool run_std_section_hook(obx* aobx, obx_section* sec) {
  const int i = static_cast<int>(sec - std_section);
  // A hook may reuse data it finds on the section; it must not find data
  // of another descriptor, which may be freed before this one.
  if (std_section_attacher[i] != nullptr && std_section_attacher[i] != aobx)
    restore_std_section(i);
  // Recorded before the hook runs: a failing hook may still have stored
  // pointers into this descriptor's memory.
  std_section_attacher[i] = aobx;
  return aobx->target->new_section_hook(aobx, sec);
}

// Compares count with the space left instead of adding offset and count, as the sum could wrap.
// With limit 100, offset 90 and count 20, the test is 20 <= 10 and fails. The check off <= limit
// must come before the subtraction, which would otherwise wrap itself. An offset equal to the
// limit passes with a count of zero.
bool bounds_ok(file_ptr offset, obx_size_type count, obx_size_type limit) {
  const uint64_t off = static_cast<uint64_t>(offset);
  return offset >= 0 && off <= limit && count <= limit - off;
}

}  // namespace

// constinit makes the compiler fill these in, so static constructors elsewhere can already use the
// standard sections.
constinit obx_section std_section[4] = {std_section_default(0), std_section_default(1),
                                        std_section_default(2), std_section_default(3)};
constinit obx_symbol global_syms[4] = {global_sym_default(0), global_sym_default(1),
                                       global_sym_default(2), global_sym_default(3)};

// Shared by all descriptors, so ids are unique across the process while an index counts within one
// descriptor. It starts above 0 to 3, the ids of the standard sections.
int32_t section_id = 16;

obx_hash_entry* obx_section_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                         const char* string) {
  // A caller that passes its own entry must have allocated a full section_hash_entry, since the
  // section behind the root is cleared below.
  if (entry == nullptr) {
    entry = static_cast<obx_hash_entry*>(obx_hash_allocate(table, sizeof(section_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = obx_hash_newfunc(entry, table, string);
  // Only the section part is cleared, so the root just set up survives. The null name this leaves
  // is how the creation functions tell a fresh entry from an existing section.
  if (entry != nullptr)
    std::memset(&reinterpret_cast<section_hash_entry*>(entry)->section, 0, sizeof(obx_section));
  return entry;
}

// Expects name and flags to be set already, so that the format's hook can see them. Id, index and
// owner are also filled in before the hook runs.
obx_section* obx_section_init(obx* aobx, obx_section* newsect) {
  newsect->id = section_id;
  newsect->index = static_cast<int32_t>(aobx->section_count);
  newsect->owner = aobx;
  if (!aobx->target->new_section_hook(aobx, newsect)) {
    if (!is_std_section(newsect))
      unhook_failed_entry(&aobx->section_table, &entry_of(newsect)->root);
    return nullptr;
  }
  // The counters move only after the hook succeeds, so a failed creation uses up neither an id nor
  // an index and never appears in the list.
  ++section_id;
  ++aobx->section_count;
  newsect->next = nullptr;
  newsect->prev = aobx->section_last;
  if (aobx->section_last != nullptr)
    aobx->section_last->next = newsect;
  else
    aobx->sections = newsect;
  aobx->section_last = newsect;
  return newsect;
}

// Gives the section a symbol of its own that points back at it. If no symbol can be made, the
// section's symbol fields stay untouched and obx_section_init undoes the creation.
bool _obx_generic_new_section_hook(obx* aobx, obx_section* newsect) {
  obx_symbol* sym = aobx->target->make_empty_symbol(aobx);
  if (sym == nullptr) return false;
  sym->name = newsect->name;
  sym->value = 0;
  sym->section = newsect;
  sym->flags = SYM_SECTION_SYM;
  newsect->symbol = sym;
  newsect->symbol_ptr = &newsect->symbol;
  return true;
}

// Empties the list and the buckets together, since a section left in either could still be found.
// The entries themselves are not freed, and section_id keeps counting, so ids are not reused.
void obx_section_list_clear(obx* aobx) {
  aobx->sections = nullptr;
  aobx->section_last = nullptr;
  aobx->section_count = 0;
  if (aobx->section_table.table != nullptr)
    std::memset(aobx->section_table.table, 0,
                aobx->section_table.size * sizeof(*aobx->section_table.table));
}

// Has to run before the descriptor's memory is released. All four slots are checked because one
// descriptor may have attached data to several standard sections.
void _obx_section_forget_owner(obx* aobx) {
  if (aobx == nullptr) return;
  for (int i = 0; i < 4; ++i)
    if (std_section_attacher[i] == aobx) restore_std_section(i);
}

// Returns an existing section of this name as it is, without running the hook again. For a
// standard name the shared section is returned, and its hook runs on every call.
obx_section* obx_make_section_old_way(obx* aobx, const char* name) {
  if (aobx->output_begun) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  if (obx_section* std = std_section_named(name))
    return run_std_section_hook(aobx, std) ? std : nullptr;

  auto* sh = reinterpret_cast<section_hash_entry*>(
      obx_hash_lookup(&aobx->section_table, name, true, false));
  if (sh == nullptr) return nullptr;
  obx_section* newsect = &sh->section;
  if (newsect->name != nullptr) return newsect;
  // Only the pointer is stored, so the string must live as long as the section does.
  newsect->name = name;
  return obx_section_init(aobx, newsect);
}

// Creates a section even when the name is taken. Unlike obx_make_section_with_flags, it does not
// treat the standard names specially.
obx_section* obx_make_section_anyway_with_flags(obx* aobx, const char* name, uint32_t flags) {
  if (aobx->output_begun) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  auto* sh = reinterpret_cast<section_hash_entry*>(
      obx_hash_lookup(&aobx->section_table, name, true, false));
  if (sh == nullptr) return nullptr;
  obx_section* newsect = &sh->section;
  if (newsect->name != nullptr) {
    // A lookup would only return the existing entry, so the second one is built by calling the
    // entry constructor directly.
    auto* namesake = reinterpret_cast<section_hash_entry*>(
        obx_section_hash_newfunc(nullptr, &aobx->section_table, name));
    if (namesake == nullptr) return nullptr;
    // Copying the root gives the namesake the same hash, string and successor, and the next line
    // puts it right behind the first. With A1 in the bucket, adding A2 and then A3 gives A1, A3,
    // A2: lookups still find A1, and later namesakes are walked newest first.
    namesake->root = sh->root;
    sh->root.next = &namesake->root;
    newsect = &namesake->section;
  }
  newsect->name = name;
  newsect->flags = flags;
  return obx_section_init(aobx, newsect);
}

obx_section* obx_make_section_anyway(obx* aobx, const char* name) {
  return obx_make_section_anyway_with_flags(aobx, name, SEC_NO_FLAGS);
}

// Strict variant: a standard name or a name already in the table gives null, and no error code is
// set here for either case.
obx_section* obx_make_section_with_flags(obx* aobx, const char* name, uint32_t flags) {
  if (aobx->output_begun) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  if (std_section_named(name) != nullptr) return nullptr;
  auto* sh = reinterpret_cast<section_hash_entry*>(
      obx_hash_lookup(&aobx->section_table, name, true, false));
  if (sh == nullptr) return nullptr;
  obx_section* newsect = &sh->section;
  if (newsect->name != nullptr) return nullptr;
  newsect->name = name;
  newsect->flags = flags;
  return obx_section_init(aobx, newsect);
}

obx_section* obx_make_section(obx* aobx, const char* name) {
  return obx_make_section_with_flags(aobx, name, SEC_NO_FLAGS);
}

obx_section* obx_get_section_by_name(obx* aobx, const char* name) {
  auto* sh = reinterpret_cast<section_hash_entry*>(
      obx_hash_lookup(&aobx->section_table, name, false, false));
  return sh != nullptr ? &sh->section : nullptr;
}

// Continues from the given section to the end of its bucket, skipping other names. Starting from
// the result of obx_get_section_by_name and repeating until null visits every section of that
// name.
obx_section* obx_get_next_section_by_name(obx_section* sec) {
  if (is_std_section(sec)) return nullptr;
  const obx_hash_entry* self = &entry_of(sec)->root;
  for (obx_hash_entry* e = self->next; e != nullptr; e = e->next)
    if (same_key(e, self)) return &reinterpret_cast<section_hash_entry*>(e)->section;
  return nullptr;
}

obx_section* obx_get_linker_section(obx* aobx, const char* name) {
  obx_hash_entry* first = obx_hash_lookup(&aobx->section_table, name, false, false);
  // When the name is unknown, first is null and the loop does not run, so same_key never sees a
  // null entry.
  for (obx_hash_entry* e = first; e != nullptr; e = e->next) {
    if (!same_key(e, first)) continue;
    obx_section* sec = &reinterpret_cast<section_hash_entry*>(e)->section;
    if ((sec->flags & SEC_LINKER_CREATED) != 0) return sec;
  }
  return nullptr;
}

// Offers the sections of this name to func in bucket order and returns the first it accepts, or
// null when it accepts none.
obx_section* obx_get_section_by_name_if(obx* aobx, const char* name,
                                        bool (*func)(obx*, obx_section*, void*), void* data) {
  obx_hash_entry* first = obx_hash_lookup(&aobx->section_table, name, false, false);
  for (obx_hash_entry* e = first; e != nullptr; e = e->next) {
    if (!same_key(e, first)) continue;
    obx_section* sec = &reinterpret_cast<section_hash_entry*>(e)->section;
    if (func(aobx, sec, data)) return sec;
  }
  return nullptr;
}

// Appends a number to the template until the name is free. With ".text", a counter of 1 and
// ".text.1" taken, it returns ".text.2" and leaves the counter at 3. The name is not reserved:
// until a section is made with it, a call that starts from the same number returns it again. The
// caller owns the returned string.
char* obx_get_unique_section_name(obx* aobx, const char* templat, int* count) {
  const size_t len = std::strlen(templat);
  // Room for a point and any int, so that an odd starting counter cannot
  // write past the end.
  const size_t room = len + 1 + 11 + 1;
  auto* sname = static_cast<char*>(obx_malloc(room));
  if (sname == nullptr) return nullptr;
  std::memcpy(sname, templat, len);
  int num = count != nullptr ? *count : 1;
  do {
    // Tested before the number is used, so 999999 is the last suffix tried.
    if (num > 999999) _obx_abort(section_source_name, unique_name_abort_line, __func__);
    std::snprintf(sname + len, room - len, ".%d", num++);
  } while (obx_hash_lookup(&aobx->section_table, sname, false, false) != nullptr);
  if (count != nullptr) *count = num;
  return sname;
}

bool obx_set_section_flags(obx*, obx_section* sec, uint32_t flags) {
  sec->flags = flags;
  return true;
}

// Sizes are fixed once output has begun, that is, after the first successful
// obx_set_section_contents.
bool obx_set_section_size(obx* aobx, obx_section* sec, obx_size_type val) {
  if (aobx->output_begun) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  sec->size = val;
  return true;
}

void obx_rename_section(obx* aobx, obx_section* sec, const char* newname) {
  sec->name = newname;
  // The standard sections belong to no table.
  if (!is_std_section(sec)) obx_hash_rename(&aobx->section_table, newname, &entry_of(sec)->root);
}

// The next pointer is read after operation returns, so operation must not unlink or free the
// section it is given. A section it appends is visited too, and the count still agrees at the end.
void obx_map_over_sections(obx* aobx, void (*operation)(obx*, obx_section*, void*),
                           void* data) {
  uint32_t i = 0;
  for (obx_section* sect = aobx->sections; sect != nullptr; sect = sect->next, ++i)
    operation(aobx, sect, data);
  if (i != aobx->section_count)
    _obx_abort(section_source_name, map_over_sections_abort_line, __func__);
}

obx_section* obx_sections_find_if(obx* aobx, bool (*operation)(obx*, obx_section*, void*),
                                  void* data) {
  for (obx_section* sect = aobx->sections; sect != nullptr; sect = sect->next)
    if (operation(aobx, sect, data)) return sect;
  return nullptr;
}

bool obx_set_section_contents(obx* aobx, obx_section* section, const void* location,
                              file_ptr offset, obx_size_type count) {
  if ((section->flags & SEC_HAS_CONTENTS) == 0) {
    obx_set_error(obx_error_no_contents);
    return false;
  }
  if (!bounds_ok(offset, count, section->size)) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  if (aobx->direction != OBX_DIR_WRITE && aobx->direction != OBX_DIR_BOTH) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  // Keeps the in-memory copy in step with what is written. The caller may pass a pointer into that
  // same buffer, hence the test for the identical address and memmove for partial overlap.
  if (section->contents != nullptr && count != 0) {
    uint8_t* place = section->contents + offset;
    if (place != location) std::memmove(place, location, count);
  }
  if (!aobx->target->set_section_contents(aobx, section, location, offset, count)) return false;
  // Set only after the target accepts the data, so a failed first write still allows sections to
  // be added and resized.
  aobx->output_begun = 1;
  return true;
}

bool obx_get_section_contents(obx* aobx, obx_section* section, void* location, file_ptr offset,
                              obx_size_type count) {
  if ((section->flags & SEC_CONSTRUCTOR) != 0) {
    if (count != 0) std::memset(location, 0, count);
    return true;
  }
  // A raw size of zero counts as not set, and the limit falls back to size.
  const obx_size_type limit =
      obx_reads_use_raw_size(aobx) && section->raw_size != 0 ? section->raw_size : section->size;
  if (!bounds_ok(offset, count, limit)) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  // Comes after the range check, so an empty read at a bad offset still fails: with a limit of
  // 100, offset 100 succeeds and offset 101 gives bad_value.
  if (count == 0) return true;
  // A section without contents reads as zeros, and the target is not asked.
  if ((section->flags & SEC_HAS_CONTENTS) == 0) {
    std::memset(location, 0, count);
    return true;
  }
  if ((section->flags & SEC_IN_MEMORY) != 0) {
    if (section->contents == nullptr) {
      // Someone freed the contents without clearing the flag.
      section->flags &= ~SEC_IN_MEMORY;
      obx_set_error(obx_error_invalid_operation);
      return false;
    }
    std::memcpy(location, section->contents + offset, count);
    return true;
  }
  return aobx->target->get_section_contents(aobx, section, location, offset, count);
}

bool obx_malloc_and_get_section(obx* aobx, obx_section* sec, uint8_t** buf) {
  *buf = nullptr;
  // The pointer was cleared first, so the callee does not start from whatever the caller's
  // variable held.
  return obx_get_full_section_contents(aobx, sec, buf);
}

bool obx_generic_is_group_section(obx*, const obx_section*) { return false; }

bool obx_generic_discard_group(obx*, obx_section*) { return true; }

const char* obx_section_group_name(const obx_section* sec) {
  const obx* owner = sec->owner;
  // The standard sections have no owner by default, so they end here with null.
  if (owner == nullptr || owner->target == nullptr) return nullptr;
  switch (owner->target->flavour) {
    case obx_target_elf_flavour:
      return _obx_elf_section_group_name(sec);
    case obx_target_coff_flavour:
      return _obx_coff_section_group_name(sec);
    default:
      return nullptr;
  }
}
