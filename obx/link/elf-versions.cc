// Symbol versions and exported symbols of an ELF link.
//
// The version script is searched in list order, and the order of the
// candidates it yields decides a symbol's fate: an exact (literal) name
// ends the search at once, a wildcard only holds a node as a candidate
// while a more explicit pattern, perhaps a local one, may still come; a
// lone "*" is the weakest of all. A global match that an object has given
// as a symbol version already (the symver flag) hides the unversioned
// symbol, since the versioned one stands for it.
//
// A default-versioned definition gets its plain and single-"@" names by
// the same resolution rules as any other symbol: each is merged first, so
// a regular definition of the plain name keeps it, and the shared object's
// versioned symbol is then made to lead to that definition instead.
#include "obx/link/elf-versions.h"

#include <cstdlib>
#include <cstring>

#include "obx/core/hash.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-link.h"
#include "obx/link/elf-merge-symbol.h"
#include "obx/link/elf-symbol-finish.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"

namespace {

elf_link_hash_symbol* as_elf(obx_link_hash_symbol* h) {
  return reinterpret_cast<elf_link_hash_symbol*>(h);
}

bool is_link_through(const elf_link_hash_symbol* h) {
  return h->root.kind == obx_link_hash_indirect || h->root.kind == obx_link_hash_warning;
}

elf_link_hash_symbol* real_symbol(elf_link_hash_symbol* h) {
  while (is_link_through(h)) h = as_elf(h->root.link);
  return h;
}

// The patterns of one list that match name, one per call: the first after
// prev, or null. A node made by the link has no patterns and no match
// function.
obx_version_expr* next_match(const obx_version_tree* t, obx_version_expr* list,
                             obx_version_expr* prev, const char* name) {
  if (list == nullptr || t->match == nullptr) return nullptr;
  return t->match(list, prev, name);
}

bool is_star(const obx_version_expr* d) { return std::strcmp(d->pattern, "*") == 0; }

// A copy of n bytes of s in the table's arena, NUL-ended.
char* table_copy(obx_link_info* info, const char* s, size_t n) {
  auto* p = static_cast<char*>(obx_hash_allocate(&info->hash->table, n + 1));
  if (p == nullptr) return nullptr;
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

// The record whose hide hook the version walks use: the output's.
const elf_backend_record* output_backend(const obx_link_info* info) {
  const obx* output = info->output_obx;
  if (output == nullptr || output->target == nullptr ||
      output->target->flavour != obx_target_elf_flavour)
    return nullptr;
  return elf_backend_of(output);
}

void make_local(obx_link_info* info, elf_link_hash_symbol* h) {
  const elf_backend_record* bed = output_backend(info);
  if (bed != nullptr && bed->hide_symbol != nullptr) bed->hide_symbol(info, h, true);
}

// Whether the indirect symbol's new flags make the definition dynamic:
// for a shared object a regular reference does; for a regular object an
// output other than an executable does, or a dynamic reference (or, for
// the plain name, a dynamic definition too).
bool makes_dynamic(const obx_link_info* info, bool shared_input, const elf_link_hash_symbol* hi,
                   bool count_dynamic_definition) {
  if (shared_input) return hi->referenced_regular;
  return !info->output_executable || hi->referenced_dynamic ||
         (count_dynamic_definition && hi->defined_dynamic);
}

// The walks read ELF entries only: on a table of another kind they stop
// with an error instead.
bool refuse_walk(bool* failed) {
  obx_set_error(obx_error_invalid_operation);
  *failed = true;
  return false;
}

}  // namespace

obx_version_tree* obx_find_version_for_sym(obx_version_tree* verdefs, const char* name,
                                           bool* hide) {
  obx_version_tree* global_ver = nullptr;
  obx_version_tree* star_global_ver = nullptr;
  obx_version_tree* local_ver = nullptr;
  obx_version_tree* star_local_ver = nullptr;
  obx_version_tree* exist_ver = nullptr;

  for (obx_version_tree* t = verdefs; t != nullptr; t = t->next) {
    obx_version_expr* d = nullptr;
    while ((d = next_match(t, t->globals, d, name)) != nullptr) {
      if (d->literal || !is_star(d))
        global_ver = t;
      else
        star_global_ver = t;
      if (d->symver) exist_ver = t;
      d->script = 1;
      // A wildcard leaves room for a more explicit match, perhaps a local
      // one; an exact name does not.
      if (d->literal) break;
    }
    if (d != nullptr) break;

    while ((d = next_match(t, t->locals, d, name)) != nullptr) {
      if (d->literal || !is_star(d))
        local_ver = t;
      else
        star_local_ver = t;
      if (d->literal) {
        // An exact local name wins over every global wildcard.
        global_ver = nullptr;
        star_global_ver = nullptr;
        break;
      }
    }
    if (d != nullptr) break;
  }

  if (global_ver == nullptr && local_ver == nullptr) global_ver = star_global_ver;
  if (global_ver != nullptr) {
    // A versioned definition in this node stands for the unversioned
    // symbol, which is then not exported a second time.
    *hide = exist_ver == global_ver;
    return global_ver;
  }
  if (local_ver == nullptr) local_ver = star_local_ver;
  if (local_ver != nullptr) *hide = true;
  return local_ver;
}

bool obx_hide_sym_by_version(obx_version_tree* verdefs, const char* name) {
  bool hide = false;
  obx_find_version_for_sym(verdefs, name, &hide);
  return hide;
}

bool _obx_elf_add_default_symbol(obx* aobx, obx_link_info* info, elf_link_hash_symbol* h,
                                 const char* name, elf_internal_symbol* sym, obx_section* sec,
                                 obx_vma value, bool* dynsym, bool override) {
  // 1.
  const char* at = std::strstr(name, "@@");
  if (at == nullptr) return true;
  if (elf_hash_table(info) == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  const elf_backend_record* bed = elf_backend_of(aobx);
  const bool shared_input = (aobx->flags & OBX_DYNAMIC) != 0;
  const bool collect = bed != nullptr && bed->feature_bits.collect;

  // 2. The caller's definition became a reference: nothing to do when the
  // versioned name already leads to the symbol that won.
  if (override) {
    obx_link_hash_symbol* found = obx_link_hash_lookup(info->hash, name, true, false, false);
    if (found == nullptr) return false;
    for (elf_link_hash_symbol* hi = as_elf(found);; hi = as_elf(hi->root.link)) {
      if (hi == h) return true;
      if (!is_link_through(hi)) break;
    }
  }

  // 3.
  const size_t shortlen = static_cast<size_t>(at - name);
  char* shortname = table_copy(info, name, shortlen);
  if (shortname == nullptr) return false;
  obx_section* tmp_sec = sec;
  bool type_change_ok = false;
  bool size_change_ok = false;
  bool skip = false;
  elf_link_hash_symbol* hi = nullptr;
  if (!_obx_elf_merge_symbol(aobx, info, shortname, sym, &tmp_sec, &value, nullptr, nullptr, &hi,
                             &skip, &override, &type_change_ok, &size_change_ok))
    return false;

  // 4.
  if (!skip) {
    // 5.
    if (!override) {
      obx_link_hash_symbol* bh = &hi->root;
      if (!_obx_generic_link_add_one_symbol(info, aobx, shortname, SYM_INDIRECT,
                                            obx_ind_section_ptr, 0, name, false, collect, &bh))
        return false;
      hi = as_elf(bh);
    } else {
      // A regular object defines the plain name already; references to the
      // shared object's default version go to that definition.
      hi = real_symbol(hi);
      h->root.kind = obx_link_hash_indirect;
      h->root.link = &hi->root;
      if (h->defined_dynamic) {
        h->defined_dynamic = 0;
        hi->referenced_dynamic = 1;
        if ((hi->referenced_regular || hi->defined_regular) &&
            !obx_elf_link_record_dynamic_symbol(info, hi))
          return false;
      }
      hi = h;
    }

    // 6.
    if (hi->root.kind == obx_link_hash_warning) hi = as_elf(hi->root.link);
    // A duplicate definition, reported already, leaves no indirect symbol.
    if (hi->root.kind == obx_link_hash_indirect) {
      if (bed != nullptr && bed->copy_indirect_symbol != nullptr)
        bed->copy_indirect_symbol(info, as_elf(hi->root.link), hi);
      if (!*dynsym && makes_dynamic(info, shared_input, hi, true)) *dynsym = true;
    }
  }

  // 7. The single-"@" name: the name without the first "@" of the pair.
  const size_t len = std::strlen(name);
  auto* single = static_cast<char*>(obx_hash_allocate(&info->hash->table, len));
  if (single == nullptr) return false;
  std::memcpy(single, name, shortlen);
  std::memcpy(single + shortlen, at + 1, len - shortlen);
  tmp_sec = sec;
  type_change_ok = false;
  size_change_ok = false;
  if (!_obx_elf_merge_symbol(aobx, info, single, sym, &tmp_sec, &value, nullptr, nullptr, &hi,
                             &skip, &override, &type_change_ok, &size_change_ok))
    return false;
  if (skip) return true;

  // 8.
  if (override) {
    // Only a versioned definition can override a versioned name.
    if (hi->root.kind != obx_link_hash_defined && hi->root.kind != obx_link_hash_defweak)
      _obx_error_handler(_obx_msg("%B: unexpected redefinition of indirect versioned symbol `%s'"),
                         aobx, single);
    return true;
  }
  obx_link_hash_symbol* bh = &hi->root;
  if (!_obx_generic_link_add_one_symbol(info, aobx, single, SYM_INDIRECT, obx_ind_section_ptr, 0,
                                        name, false, collect, &bh))
    return false;
  hi = as_elf(bh);
  if (hi->root.kind == obx_link_hash_indirect) {
    if (bed != nullptr && bed->copy_indirect_symbol != nullptr)
      bed->copy_indirect_symbol(info, h, hi);
    if (!*dynsym && makes_dynamic(info, shared_input, hi, false)) *dynsym = true;
  }
  return true;
}

bool _obx_elf_export_symbol(obx_link_hash_symbol* entry, void* data) {
  auto* state = static_cast<elf_symbol_walk_state*>(data);
  obx_link_info* info = state->info;
  if (elf_hash_table(info) == nullptr) return refuse_walk(&state->failed);
  elf_link_hash_symbol* h = as_elf(entry);
  // Indirect symbols are the versioning's extra names.
  if (h->root.kind == obx_link_hash_indirect) return true;
  if (!info->export_all_dynamic && !h->forced_dynamic) return true;
  if (h->dynamic_index == -1 && (h->defined_regular || h->referenced_regular) &&
      !obx_hide_sym_by_version(info->version_info, h->root.root.string) &&
      !obx_elf_link_record_dynamic_symbol(info, h)) {
    state->failed = true;
    return false;
  }
  return true;
}

bool _obx_elf_link_find_version_dependencies(obx_link_hash_symbol* entry, void* data) {
  auto* state = static_cast<elf_version_need_state*>(data);
  obx* output = state->info->output_obx;
  if (elf_hash_table(state->info) == nullptr || !is_elf_descriptor(output))
    return refuse_walk(&state->failed);
  elf_link_hash_symbol* h = as_elf(entry);
  // Only symbols that a versioned shared object alone defines.
  if (!h->defined_dynamic || h->defined_regular || h->dynamic_index == -1 ||
      h->version_definition == nullptr)
    return true;
  elf_internal_verdef* verdef = h->version_definition;
  elf_file_data* tdata = elf_file_data_of(output);

  // 1.
  elf_internal_verneed* t = tdata->version_references;
  for (; t != nullptr; t = t->vn_nextref) {
    if (t->vn_owner != verdef->vd_owner) continue;
    // The definitions share one name string per version.
    for (elf_internal_vernaux* a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
      if (a->vna_nodename == verdef->vd_nodename) return true;
    break;
  }

  // 2.
  if (t == nullptr) {
    t = static_cast<elf_internal_verneed*>(obx_zalloc(output, sizeof(elf_internal_verneed)));
    if (t == nullptr) {
      state->failed = true;
      return false;
    }
    t->vn_owner = verdef->vd_owner;
    t->vn_nextref = tdata->version_references;
    tdata->version_references = t;
  }

  // 3.
  auto* a = static_cast<elf_internal_vernaux*>(obx_zalloc(output, sizeof(elf_internal_vernaux)));
  if (a == nullptr) {
    state->failed = true;
    return false;
  }
  a->vna_nodename = verdef->vd_nodename;
  a->vna_flags = verdef->vd_flags;
  a->vna_nextptr = t->vn_auxptr;
  t->vn_auxptr = a;
  verdef->vd_exp_refno = state->vers;
  ++state->vers;
  a->vna_other = static_cast<uint16_t>(verdef->vd_exp_refno + 1);
  return true;
}

bool _obx_elf_link_assign_sym_version(obx_link_hash_symbol* entry, void* data) {
  auto* state = static_cast<elf_symbol_walk_state*>(data);
  obx_link_info* info = state->info;
  if (elf_hash_table(info) == nullptr) return refuse_walk(&state->failed);
  elf_link_hash_symbol* h = as_elf(entry);

  // 1.
  elf_symbol_walk_state fix{.info = info, .failed = false};
  if (!_obx_elf_fix_symbol_flags(h, &fix)) {
    if (fix.failed) state->failed = true;
    return false;
  }

  // 2. Versions are given to regular definitions only.
  if (!h->defined_regular) return true;

  // 3.
  const char* name = h->root.root.string;
  const char* at = std::strchr(name, '@');
  if (at != nullptr && h->version_node == nullptr) {
    const char* version = at + 1;
    bool hidden = true;
    if (*version == '@') {
      ++version;
      hidden = false;
    }
    if (*version == '\0') {
      if (hidden) h->hidden = 1;
      return true;
    }

    // 4.
    obx_version_tree* t = info->version_info;
    for (; t != nullptr; t = t->next) {
      if (std::strcmp(t->name, version) != 0) continue;
      const size_t plain_len = static_cast<size_t>(at - name);
      auto* plain = static_cast<char*>(obx_malloc(plain_len + 1));
      if (plain == nullptr) {
        state->failed = true;
        return false;
      }
      std::memcpy(plain, name, plain_len);
      plain[plain_len] = '\0';
      h->version_node = t;
      t->used = true;
      obx_version_expr* d = next_match(t, t->globals, nullptr, plain);
      // Only what no global pattern claims may be forced local.
      if (d == nullptr) {
        d = next_match(t, t->locals, nullptr, plain);
        if (d != nullptr && h->dynamic_index != -1 && !info->export_all_dynamic)
          make_local(info, h);
      }
      std::free(plain);
      break;
    }

    // 5.
    if (t == nullptr) {
      if (!info->output_executable) {
        _obx_error_handler(_obx_msg("%B: version node not found for symbol %s"),
                           info->output_obx, name);
        obx_set_error(obx_error_bad_value);
        state->failed = true;
        return false;
      }
      // An executable makes the nodes its exported symbols name.
      if (h->dynamic_index == -1) return true;
      t = static_cast<obx_version_tree*>(obx_zalloc(info->output_obx, sizeof(obx_version_tree)));
      if (t == nullptr) {
        state->failed = true;
        return false;
      }
      t->name = version;
      t->name_indx = ~uint64_t{0};
      t->used = true;
      uint32_t version_index = 1;
      // The anonymous version takes no number.
      if (info->version_info != nullptr && info->version_info->vernum == 0) version_index = 0;
      obx_version_tree** pp = &info->version_info;
      for (; *pp != nullptr; pp = &(*pp)->next) ++version_index;
      t->vernum = version_index;
      *pp = t;
      h->version_node = t;
    }

    // 6.
    if (hidden) h->hidden = 1;
  }

  // 7.
  if (h->version_node == nullptr && info->version_info != nullptr) {
    bool hide = false;
    h->version_node = obx_find_version_for_sym(info->version_info, name, &hide);
    if (h->version_node != nullptr && hide) make_local(info, h);
  }
  return true;
}
