// The ELF link symbol table: creating it and its symbols, moving link data
// between symbols, hiding symbols, and the small accessors of what the link
// knows about its inputs (DT_NEEDED names, dynamic-library classes, the
// DT_NEEDED list of a dynamic object).
#include <cstdlib>
#include <cstring>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/eh-frame.h"
#include "obx/link/elf-link.h"
#include "obx/link/sec-merge.h"
#include "obx/link/stabs-link.h"
#include "obx/obx.h"
#include "obx/section.h"

namespace {

// The ELF table an entry constructor runs for: the hash table is the first
// member of every link table.
elf_link_hash_table* elf_table_of(obx_hash_table* table) {
  return reinterpret_cast<elf_link_hash_table*>(table);
}

// Gates the per-file accessors below: the ELF file data is reached only after both tests pass, so
// an ELF archive or core file is turned away as well as a non-ELF input.
bool is_elf_object(const obx* aobx) {
  return is_elf_descriptor(aobx) && aobx->format == OBX_FORMAT_OBJECT;
}

// Drops one reference on a name of the link's .dynstr builder.
void dynstr_delref(elf_link_hash_table* htab, uint64_t index) {
  // A link without a string builder has no references to drop, so the call then does nothing.
  if (htab->dynstr != nullptr) _obx_elf_strtab_delref(htab->dynstr, index);
}

}  // namespace

// A null entry means nobody has allocated storage yet. A constructor for a larger derived symbol
// can allocate its own block and pass it in, and only the fields known here are then filled.
obx_hash_entry* _obx_elf_link_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                           const char* string) {
  if (entry == nullptr) {
    entry = static_cast<obx_hash_entry*>(obx_hash_allocate(table, sizeof(elf_link_hash_symbol)));
    if (entry == nullptr) return nullptr;
  }
  entry = _obx_link_hash_newfunc(entry, table, string);
  if (entry == nullptr) return nullptr;

  auto* ret = reinterpret_cast<elf_link_hash_symbol*>(entry);
  const elf_link_hash_table* htab = elf_table_of(table);
  ret->output_index = -1;
  ret->dynamic_index = -1;
  // The starting counts are copied from the table, so the table must be initialised before its
  // first symbol is created.
  ret->got = htab->initial_got_refcount;
  ret->plt = htab->initial_plt_refcount;
  // Clears the run of members from size through vtable inclusive, so the declaration order in the
  // struct matters. The four fields set above must stay outside that run or they would be wiped,
  // and a new member outside it needs its own initial value.
  std::memset(&ret->size, 0,
              offsetof(elf_link_hash_symbol, vtable) + sizeof ret->vtable -
                  offsetof(elf_link_hash_symbol, size));
  // Cleared as soon as an ELF input defines or refers to the symbol.
  ret->non_elf = 1;
  return entry;
}

bool _obx_elf_link_hash_table_init(elf_link_hash_table* table, obx* output,
                                   obx_hash_newfunc_type newfunc, uint32_t entsize,
                                   elf_target_id target_id) {
  // A null output is accepted and treated like a backend that cannot count references.
  const elf_backend_record* bed = output != nullptr ? elf_backend_of(output) : nullptr;
  const bool can_refcount = bed != nullptr && bed->feature_bits.can_refcount;

  std::memset(table, 0, sizeof *table);
  // The start value decides what counts as used in _obx_elf_link_hash_copy_indirect: from 0, a
  // count must reach 1 before it is moved, while from -1 a count of 0 is already moved.
  table->initial_got_refcount.refcount = can_refcount ? 0 : -1;
  table->initial_plt_refcount.refcount = can_refcount ? 0 : -1;
  // All ones marks an offset with no entry assigned, since 0 could be a real offset.
  table->initial_got_offset.offset = ~uint64_t{0};
  table->initial_plt_offset.offset = ~uint64_t{0};
  // The null symbol.
  table->dynamic_symbol_count = 1;

  // Must follow the memset, which would otherwise erase the generic table. The kind is written
  // afterwards so that the ELF value is the one that stays.
  const bool ret = _obx_link_hash_table_init(&table->root, output, newfunc, entsize);
  table->root.kind = obx_elf_link_hash_table;
  table->target_id = target_id;
  return ret;
}

obx_link_hash_table* _obx_elf_link_hash_table_create(obx* output) {
  auto* ret = static_cast<elf_link_hash_table*>(obx_malloc(sizeof(elf_link_hash_table)));
  if (ret == nullptr) return nullptr;
  if (!_obx_elf_link_hash_table_init(ret, output, _obx_elf_link_hash_newfunc,
                                     sizeof(elf_link_hash_symbol), generic_elf_id)) {
    std::free(ret);
    return nullptr;
  }
  return &ret->root;
}

// Frees only what the ELF layer hangs on the table; the table block and the generic part are left
// alone. The kind test makes the downcast valid.
void _obx_elf_link_hash_table_release(obx_link_hash_table* table) {
  if (table == nullptr || table->kind != obx_elf_link_hash_table) return;
  auto* htab = reinterpret_cast<elf_link_hash_table*>(table);
  if (htab->dynstr != nullptr) {
    _obx_elf_strtab_free(htab->dynstr);
    htab->dynstr = nullptr;
  }
  _obx_stab_link_state_free(&htab->stab_info);
  _obx_merge_sections_free(htab->merge_info);
  htab->merge_info = nullptr;
  _obx_elf_eh_frame_hdr_state_free(&htab->eh_info);
}

// Folds what is known about ind into dir. The usage flags merge for every kind of symbol, but
// counts and the dynamic index move only from a true indirect symbol.
void _obx_elf_link_hash_copy_indirect(obx_link_info* info, elf_link_hash_symbol* dir,
                                      elf_link_hash_symbol* ind) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return;

  dir->referenced_dynamic |= ind->referenced_dynamic;
  dir->referenced_regular |= ind->referenced_regular;
  dir->referenced_regular_nonweak |= ind->referenced_regular_nonweak;
  dir->non_got_reference |= ind->non_got_reference;
  dir->needs_plt |= ind->needs_plt;
  dir->pointer_equality_needed |= ind->pointer_equality_needed;

  // A warning symbol keeps its counts and its dynamic index.
  if (ind->root.kind != obx_link_hash_indirect) return;

  if (ind->got.refcount > htab->initial_got_refcount.refcount) {
    // A negative count means "not counted" and must not enter the sum: with dir at -1 and ind at
    // 3, the result is 3, not 2. Resetting ind afterwards keeps the same references from being
    // added twice.
    if (dir->got.refcount < 0) dir->got.refcount = 0;
    dir->got.refcount += ind->got.refcount;
    ind->got.refcount = htab->initial_got_refcount.refcount;
  }
  if (ind->plt.refcount > htab->initial_plt_refcount.refcount) {
    if (dir->plt.refcount < 0) dir->plt.refcount = 0;
    dir->plt.refcount += ind->plt.refcount;
    ind->plt.refcount = htab->initial_plt_refcount.refcount;
  }

  if (ind->dynamic_index != -1) {
    // dir is about to take over ind's index and name offset, so its own name reference is given up
    // first. The reference held by ind travels with the offset and is not dropped, and ind is
    // reset so that only one symbol holds it.
    if (dir->dynamic_index != -1) dynstr_delref(htab, dir->dynstr_offset);
    dir->dynamic_index = ind->dynamic_index;
    dir->dynstr_offset = ind->dynstr_offset;
    ind->dynamic_index = -1;
    ind->dynstr_offset = 0;
  }
}

void _obx_elf_link_hash_hide_symbol(obx_link_info* info, elf_link_hash_symbol* h,
                                    bool force_local) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return;
  // An indirect function keeps its PLT entry: calls to it go through one
  // even when it is local.
  if (h->elf_type != STT_GNU_IFUNC) {
    h->plt = htab->initial_plt_offset;
    h->needs_plt = 0;
  }
  if (force_local) {
    h->forced_local = 1;
    // The index test makes the release happen once: a repeated call finds -1 and leaves the string
    // count alone. dynstr_offset keeps its old value, so it means nothing while the index is -1.
    if (h->dynamic_index != -1) {
      h->dynamic_index = -1;
      dynstr_delref(htab, h->dynstr_offset);
    }
  }
}

void obx_elf_set_dt_needed_name(obx* aobx, const char* name) {
  // Only the pointer is stored, so the string must stay alive as long as the name can be read
  // back.
  if (is_elf_object(aobx)) elf_file_data_of(aobx)->dt_name = name;
}

const char* obx_elf_get_dt_soname(obx* aobx) {
  return is_elf_object(aobx) ? elf_file_data_of(aobx)->dt_name : nullptr;
}

uint32_t obx_elf_get_dyn_lib_class(obx* aobx) {
  // A result of 0 can also mean that the input is not an ELF object.
  return is_elf_object(aobx) ? elf_file_data_of(aobx)->link_class : 0;
}

void obx_elf_set_dyn_lib_class(obx* aobx, uint32_t link_class) {
  if (is_elf_object(aobx)) elf_file_data_of(aobx)->link_class = link_class;
}

// The list belongs to the whole link, so the object argument is ignored. Null means either an
// empty list or a link whose table is not an ELF one.
needed_list* obx_elf_get_needed_list(obx*, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  return htab != nullptr ? htab->needed : nullptr;
}

needed_list* obx_elf_get_runpath_list(obx*, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  return htab != nullptr ? htab->runpath : nullptr;
}

// Returns true with an empty list when there is nothing to read, and false when reading fails.
// After a failure the list may still hold the entries collected so far.
bool obx_elf_get_obx_needed_list(obx* aobx, needed_list** pneeded) {
  *pneeded = nullptr;
  if (!is_elf_object(aobx)) return true;
  obx_section* s = obx_get_section_by_name(aobx, ".dynamic");
  if (s == nullptr || s->size == 0) return true;

  uint8_t* dynbuf = nullptr;
  if (!obx_malloc_and_get_section(aobx, s, &dynbuf)) {
    std::free(dynbuf);
    return false;
  }
  auto fail = [&] {
    std::free(dynbuf);
    return false;
  };

  // The section header is needed for its sh_link, which gives the index of the string table
  // holding the names. The index is checked before it is used on the header array.
  const uint32_t elfsec = _obx_elf_section_from_obx_section(aobx, s);
  elf_file_data* tdata = elf_file_data_of(aobx);
  if (elfsec == SHN_BAD || elfsec >= tdata->section_count || tdata->section_headers == nullptr ||
      tdata->section_headers[elfsec] == nullptr)
    return fail();
  const auto shlink = static_cast<uint32_t>(tdata->section_headers[elfsec]->sh_link);

  const elf_class_info* cls = elf_backend_of(aobx)->class_info;
  const obx_size_type extdynsize = cls->dynamic_entry_size;
  // Comparing with the bytes left avoids overflow and skips a partial last entry: with 40 bytes
  // and 16-byte entries, positions 0 and 16 are read and the 8 bytes at 32 are not. A zero entry
  // size would never advance, so it skips the loop.
  for (obx_size_type pos = 0; extdynsize != 0 && pos <= s->size && extdynsize <= s->size - pos;
       pos += extdynsize) {
    elf_internal_dynamic dyn;
    cls->swap_dyn_in(aobx, dynbuf + pos, &dyn);
    if (dyn.d_tag == DT_NULL) break;
    if (dyn.d_tag != DT_NEEDED) continue;
    // The lookup takes a 32-bit offset; without this test 0x100000001 would be cut to 1 and yield
    // the wrong name.
    if (dyn.d_val > UINT32_MAX) return fail();
    const char* name =
        obx_elf_string_from_elf_section(aobx, shlink, static_cast<uint32_t>(dyn.d_val));
    if (name == nullptr) return fail();
    auto* node = static_cast<needed_list*>(obx_alloc(aobx, sizeof(needed_list)));
    if (node == nullptr) return fail();
    node->owner = aobx;
    node->name = name;
    // Each node goes in front, so the list runs in reverse file order: entries A, B give B, A.
    node->next = *pneeded;
    *pneeded = node;
  }
  // The nodes do not point into this buffer, as their names came from the string section.
  std::free(dynbuf);
  return true;
}
