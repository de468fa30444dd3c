// The generic link symbol table and the adding of symbols to it.
//
// Adding a symbol is table-driven: the row says what the input tells about
// the name (undefined, weak undefined, defined, weak defined, common,
// indirect, warning, set element), the column what the table knows already,
// and the cell names the action. Some actions hand the work on to another
// symbol (the one an indirect or warning symbol leads to) or to another
// row, so one addition may take several steps.
//
// An input without a linker of its own (the plain image formats, and an
// object whose debug sections are read relocated) adds its symbols here; so
// does the search of an archive's symbol index for members that define
// what is still undefined.
#include "obx/link.h"

#include <libintl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "obx/core/format.h"
#include "obx/core/hash.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

constexpr const char* linker_source = "/amiga/Morlane/tarvik/repo/obx/linker";

// Section information kind of a section whose symbols alone are used.
constexpr unsigned info_kind_just_syms = 4;

enum link_row : uint32_t {
  UNDEF_ROW,
  UNDEFW_ROW,
  DEF_ROW,
  DEFW_ROW,
  COMMON_ROW,
  INDR_ROW,
  WARN_ROW,
  SET_ROW,
};

enum link_action : uint32_t {
  LINK_FAIL = 0,
  LINK_UNDEF = 1,
  LINK_UNDEF_WEAK = 2,
  LINK_DEFINE = 3,
  LINK_DEFINE_WEAK = 4,
  LINK_COMMON = 5,
  LINK_REFERENCE = 6,
  LINK_COMMON_REF = 7,
  LINK_DEFINE_COMMON = 8,
  LINK_NOTHING = 9,
  LINK_BIG_COMMON = 10,
  LINK_MULTIPLE_DEF = 11,
  LINK_MULTIPLE_INDIRECT = 12,
  LINK_INDIRECT = 13,
  LINK_COMMON_INDIRECT = 14,
  LINK_SET = 15,
  LINK_MAKE_WARNING = 16,
  LINK_WARN = 17,
  LINK_WARN_IF_REFERENCED = 18,
  LINK_CYCLE = 19,
  LINK_REFERENCE_CYCLE = 20,
  LINK_WARN_CYCLE = 21,
};

// Rows by link_row; columns by obx_link_symbol_kind: new, undefined,
// undefined weak, defined, defined weak, common, indirect, warning.
constexpr link_action link_actions[8][8] = {
    {LINK_UNDEF, LINK_NOTHING, LINK_UNDEF, LINK_REFERENCE, LINK_REFERENCE, LINK_NOTHING, LINK_REFERENCE_CYCLE, LINK_WARN_CYCLE},                // undefined
    {LINK_UNDEF_WEAK, LINK_NOTHING, LINK_NOTHING, LINK_REFERENCE, LINK_REFERENCE, LINK_NOTHING, LINK_REFERENCE_CYCLE, LINK_WARN_CYCLE},         // weak undefined
    {LINK_DEFINE, LINK_DEFINE, LINK_DEFINE, LINK_MULTIPLE_DEF, LINK_DEFINE, LINK_DEFINE_COMMON, LINK_MULTIPLE_DEF, LINK_CYCLE},                // defined
    {LINK_DEFINE_WEAK, LINK_DEFINE_WEAK, LINK_DEFINE_WEAK, LINK_NOTHING, LINK_NOTHING, LINK_NOTHING, LINK_NOTHING, LINK_CYCLE},                // weak defined
    {LINK_COMMON, LINK_COMMON, LINK_COMMON, LINK_COMMON_REF, LINK_COMMON, LINK_BIG_COMMON, LINK_REFERENCE_CYCLE, LINK_WARN_CYCLE},             // common
    {LINK_INDIRECT, LINK_INDIRECT, LINK_INDIRECT, LINK_MULTIPLE_DEF, LINK_INDIRECT, LINK_COMMON_INDIRECT, LINK_MULTIPLE_INDIRECT, LINK_CYCLE}, // indirect
    {LINK_MAKE_WARNING, LINK_WARN, LINK_WARN, LINK_WARN_IF_REFERENCED, LINK_WARN_IF_REFERENCED, LINK_WARN, LINK_WARN_IF_REFERENCED, LINK_NOTHING}, // warning
    {LINK_SET, LINK_SET, LINK_SET, LINK_SET, LINK_SET, LINK_SET, LINK_CYCLE, LINK_CYCLE},                                                      // set
};
static_assert(sizeof(link_actions) == 64 * sizeof(uint32_t));

bool is_undefined_or_common(const obx_link_hash_symbol* h) {
  return h->kind == obx_link_hash_undefined || h->kind == obx_link_hash_common;
}

bool is_referenced(const obx_link_info* info, const obx_link_hash_symbol* h) {
  return h->undef_next != nullptr || info->hash->undefs_tail == h;
}

void mark_referenced(obx_link_info* info, obx_link_hash_symbol* h) {
  if (h->undef_next == nullptr && info->hash->undefs_tail != h) h->undef_next = h;
}

// The default alignment of a common symbol: from its size, at most 16 bytes.
uint32_t common_alignment_power(obx_size_type size) {
  const unsigned power = obx_log2(size);
  return power > 4 ? 4 : power;
}

// The section a common symbol will be allocated in: "COMMON" for the
// standard common section, else a section of the same name in the input.
obx_section* common_section_for(obx* aobx, obx_section* section) {
  obx_section* sec;
  if (section == obx_com_section_ptr)
    sec = obx_make_section_old_way(aobx, "COMMON");
  else if (section->owner != aobx)
    sec = obx_make_section_old_way(aobx, section->name);
  else
    return section;
  if (sec != nullptr) sec->flags |= SEC_ALLOC;
  return sec;
}

// Sets size, default alignment and section of a common symbol.
bool size_common(obx* aobx, obx_link_hash_symbol* h, obx_size_type size, obx_section* section) {
  h->common_size = size;
  h->common_info->alignment_power = common_alignment_power(size);
  h->common_info->section = common_section_for(aobx, section);
  return h->common_info->section != nullptr;
}

bool make_common(obx_link_info* info, obx* aobx, obx_link_hash_symbol* h, obx_size_type size,
                 obx_section* section) {
  h->kind = obx_link_hash_common;
  h->common_info = static_cast<obx_link_common_info*>(
      obx_hash_allocate(&info->hash->table, sizeof(obx_link_common_info)));
  if (h->common_info == nullptr) return false;
  return size_common(aobx, h, size, section);
}

link_row row_of(uint32_t flags, const obx_section* section) {
  if (obx_is_ind_section(section) || (flags & SYM_INDIRECT) != 0) return INDR_ROW;
  if ((flags & SYM_WARNING) != 0) return WARN_ROW;
  if ((flags & SYM_CONSTRUCTOR) != 0) return SET_ROW;
  if (obx_is_und_section(section)) return (flags & SYM_WEAK) != 0 ? UNDEFW_ROW : UNDEF_ROW;
  if ((flags & SYM_WEAK) != 0) return DEFW_ROW;
  if (obx_is_com_section(section)) return COMMON_ROW;
  return DEF_ROW;
}

// Whether a name has the form _+GLOBAL_ c [ID] c of a constructor or
// destructor; *is_constructor tells which. The characters are read one by
// one so that a short name is never read past its end.
bool names_constructor(const char* name, bool* is_constructor) {
  if (name[0] != '_') return false;
  const char* s = name + 1;
  while (*s == '_') ++s;
  constexpr char prefix[] = "GLOBAL_";
  constexpr size_t len = sizeof prefix - 1;
  if (std::strncmp(s, prefix, len) != 0) return false;
  const char sep = s[len];
  if (sep == '\0') return false;
  const char c = s[len + 1];
  if (c != 'I' && c != 'D') return false;
  if (s[len + 2] != sep) return false;
  *is_constructor = c == 'I';
  return true;
}

// Whether following the indirect and warning links from target ever
// reaches h. The links out of the table stay acyclic, so the walk ends.
bool leads_to(obx_link_hash_symbol* target, const obx_link_hash_symbol* h) {
  for (obx_link_hash_symbol* p = target;; p = p->link) {
    if (p == h) return true;
    if (p->kind != obx_link_hash_indirect && p->kind != obx_link_hash_warning) return false;
  }
}

bool report_multiple_common(obx_link_info* info, obx_link_hash_symbol* h, obx* aobx,
                            obx_link_symbol_kind kind, obx_vma value, int line) {
  if (h->kind != obx_link_hash_common) obx_assert(linker_source, line);
  return info->callbacks->multiple_common(info, h, aobx, kind, value);
}

// The state of one addition while its actions run.
struct one_symbol {
  obx_link_info* info;
  obx* aobx;
  const char* name;
  uint32_t flags;
  obx_section* section;
  obx_vma value;
  const char* string;
  bool copy;
  bool collect;
  obx_link_hash_symbol** hashp;
  link_row row;
  obx_link_hash_symbol* h;
};

bool define(one_symbol& s, link_action action) {
  obx_link_hash_symbol* h = s.h;
  const obx_link_symbol_kind oldkind = h->kind;
  h->kind = action == LINK_DEFINE_WEAK ? obx_link_hash_defweak : obx_link_hash_defined;
  h->def_section = s.section;
  h->def_value = s.value;

  bool is_constructor;
  if (!s.collect || !names_constructor(s.name, &is_constructor)) return true;
  // A weak definition was reported already; a second report would make
  // the linker run the function twice.
  if (oldkind == obx_link_hash_defweak) {
    _obx_error_handler(
        dgettext("obx", "%B: constructor or destructor `%s' is defined again after a weak "
                        "definition"),
        s.aobx, h->root.string);
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  return s.info->callbacks->constructor(s.info, is_constructor, h->root.string, s.aobx,
                                        s.section, s.value);
}

// Returns true when the addition cycles to another step.
bool indirect(one_symbol& s, bool* failed) {
  obx_link_hash_symbol* h = s.h;
  obx_link_hash_symbol* inh =
      obx_wrapped_link_hash_lookup(s.aobx, s.info, s.string, true, s.copy, false);
  if (inh == nullptr) {
    *failed = true;
    return false;
  }
  // Any loop, however long, would make later lookups that follow the
  // links run for ever.
  if (leads_to(inh, h)) {
    _obx_error_handler(dgettext("obx", "%B: indirect symbol `%s' to `%s' is a loop"), s.aobx,
                       s.name, s.string);
    obx_set_error(obx_error_invalid_operation);
    *failed = true;
    return false;
  }
  if (inh->kind == obx_link_hash_new) {
    inh->kind = obx_link_hash_undefined;
    inh->undef_owner = s.aobx;
    obx_link_add_undef(s.info->hash, inh);
  }
  // A symbol that was referenced already passes the reference on.
  const bool cycle = h->kind != obx_link_hash_new;
  if (cycle) s.row = UNDEF_ROW;
  h->kind = obx_link_hash_indirect;
  h->link = inh;
  return cycle;
}

bool make_warning(one_symbol& s) {
  obx_link_hash_symbol* h = s.h;
  obx_hash_table* table = &s.info->hash->table;
  auto* sub =
      reinterpret_cast<obx_link_hash_symbol*>(table->newfunc(nullptr, table, h->root.string));
  if (sub == nullptr) return false;
  *sub = *h;
  sub->kind = obx_link_hash_warning;
  sub->link = h;
  if (!s.copy) {
    sub->warning = s.string;
  } else {
    const size_t len = std::strlen(s.string) + 1;
    auto* w = static_cast<char*>(obx_hash_allocate(table, len));
    if (w == nullptr) return false;
    std::memcpy(w, s.string, len);
    sub->warning = w;
  }
  obx_hash_replace(table, &h->root, &sub->root);
  if (s.hashp != nullptr) *s.hashp = sub;
  return true;
}

bool warn(one_symbol& s) {
  return s.info->callbacks->warning(s.info, s.string, s.h->root.string, hash_entry_obx(s.h),
                                    nullptr, 0);
}

// Performs one action; *cycle asks for another step.
bool perform(one_symbol& s, link_action action, bool* cycle) {
  obx_link_info* info = s.info;
  obx_link_hash_symbol*& h = s.h;
  *cycle = false;
  switch (action) {
    case LINK_FAIL:
      _obx_abort(linker_source, 1649, __func__);
    case LINK_UNDEF:
      h->kind = obx_link_hash_undefined;
      h->undef_owner = s.aobx;
      obx_link_add_undef(info->hash, h);
      return true;
    case LINK_UNDEF_WEAK:
      h->kind = obx_link_hash_undefweak;
      h->undef_owner = s.aobx;
      return true;
    case LINK_DEFINE_COMMON:
      if (!report_multiple_common(info, h, s.aobx, obx_link_hash_defined, 0, 1671)) return false;
      return define(s, LINK_DEFINE);
    case LINK_DEFINE:
    case LINK_DEFINE_WEAK:
      return define(s, action);
    case LINK_COMMON:
      if (h->kind == obx_link_hash_new) obx_link_add_undef(info->hash, h);
      return make_common(info, s.aobx, h, s.value, s.section);
    case LINK_REFERENCE:
      mark_referenced(info, h);
      return true;
    case LINK_COMMON_REF:
      return info->callbacks->multiple_common(info, h, s.aobx, obx_link_hash_common, s.value);
    case LINK_NOTHING:
      return true;
    case LINK_BIG_COMMON:
      if (!report_multiple_common(info, h, s.aobx, obx_link_hash_common, s.value, 1807))
        return false;
      // The larger symbol also chooses the section, so that a symbol grown
      // too large does not stay in a small-common section.
      if (s.value > h->common_size) return size_common(s.aobx, h, s.value, s.section);
      return true;
    case LINK_MULTIPLE_INDIRECT:
      if (std::strcmp(h->link->root.string, s.string) == 0) return true;
      [[fallthrough]];
    case LINK_MULTIPLE_DEF:
      return info->callbacks->multiple_definition(info, h, s.aobx, s.section, s.value);
    case LINK_COMMON_INDIRECT:
      if (!report_multiple_common(info, h, s.aobx, obx_link_hash_indirect, 0, 1875))
        return false;
      [[fallthrough]];
    case LINK_INDIRECT: {
      bool failed = false;
      *cycle = indirect(s, &failed);
      return !failed;
    }
    case LINK_SET:
      return info->callbacks->add_to_set(info, h, OBX_RELOC_CTOR, s.aobx, s.section, s.value);
    case LINK_MAKE_WARNING:
      return make_warning(s);
    case LINK_WARN:
      return warn(s);
    case LINK_WARN_IF_REFERENCED:
      return is_referenced(info, h) ? warn(s) : make_warning(s);
    case LINK_WARN_CYCLE:
      // Each warning is given once.
      if (h->warning != nullptr) {
        if (!info->callbacks->warning(info, h->warning, h->root.string, s.aobx, nullptr, 0))
          return false;
        h->warning = nullptr;
      }
      [[fallthrough]];
    case LINK_CYCLE:
      h = h->link;
      *cycle = true;
      return true;
    case LINK_REFERENCE_CYCLE:
      mark_referenced(info, h);
      h = h->link;
      *cycle = true;
      return true;
  }
  _obx_abort(linker_source, 1649, __func__);
}

// Whether the generic addition looks at a symbol at all.
bool is_linkable(const obx_symbol* p) {
  constexpr uint32_t wanted = SYM_INDIRECT | SYM_WARNING | SYM_GLOBAL | SYM_CONSTRUCTOR | SYM_WEAK;
  return (p->flags & wanted) != 0 || obx_is_und_section(p->section) ||
         obx_is_com_section(p->section) || obx_is_ind_section(p->section);
}

bool add_symbol_list(obx* aobx, obx_link_info* info, uint64_t symbol_count, obx_symbol** symbols,
                     bool collect) {
  obx_symbol** pp = symbols;
  obx_symbol** const ppend = symbols + symbol_count;
  for (; pp < ppend; ++pp) {
    obx_symbol* p = *pp;
    if (!is_linkable(p)) continue;

    const char* name = p->name;
    const char* string = p->name;
    if (((p->flags & SYM_INDIRECT) != 0 || obx_is_ind_section(p->section)) && pp + 1 < ppend) {
      ++pp;
      string = (*pp)->name;
    } else if ((p->flags & SYM_WARNING) != 0 && pp + 1 < ppend) {
      // The warning symbol's name is the text; the next symbol is the one
      // warned about.
      ++pp;
      name = (*pp)->name;
      string = p->name;
    }

    obx_link_hash_symbol* lh = nullptr;
    if (!_obx_generic_link_add_one_symbol(info, aobx, name, p->flags, p->section, p->value,
                                          string, false, collect, &lh))
      return false;
    auto* h = reinterpret_cast<obx_generic_link_hash_symbol*>(lh);

    if ((p->flags & SYM_CONSTRUCTOR) != 0 &&
        (h == nullptr || h->root.kind == obx_link_hash_new)) {
      p->target_data.p = nullptr;
      continue;
    }

    // Remember the symbol that best describes the entry, for outputs that
    // are written with the same vector.
    if (info->output_obx != nullptr && info->output_obx->target == aobx->target) {
      if (h->sym == nullptr ||
          (!obx_is_und_section(p->section) &&
           (!obx_is_com_section(p->section) || obx_is_und_section(h->sym->section)))) {
        h->sym = p;
        if (obx_is_com_section(p->section)) p->flags |= SYM_OLD_COMMON;
      }
    }
    p->target_data.p = h;
  }
  return true;
}

bool add_object_symbols(obx* aobx, obx_link_info* info, bool collect) {
  if (!obx_generic_link_read_symbols(aobx)) return false;
  return add_symbol_list(aobx, info, aobx->symbol_count, aobx->output_symbols, collect);
}

bool add_symbols(obx* aobx, obx_link_info* info, bool collect) {
  switch (aobx->format) {
    case OBX_FORMAT_OBJECT:
      return add_object_symbols(aobx, info, collect);
    case OBX_FORMAT_ARCHIVE:
      return _obx_generic_link_add_archive_symbols(
          aobx, info,
          collect ? generic_link_check_archive_element_collect
                  : generic_link_check_archive_element_no_collect);
    default:
      obx_set_error(obx_error_wrong_format);
      return false;
  }
}

bool check_archive_element(obx* aobx, obx_link_info* info, bool* pneeded, bool collect) {
  *pneeded = false;
  if (!obx_generic_link_read_symbols(aobx)) return false;

  obx_symbol** pp = aobx->output_symbols;
  obx_symbol** const ppend = pp + aobx->symbol_count;
  for (; pp < ppend; ++pp) {
    obx_symbol* p = *pp;
    if (!obx_is_com_section(p->section) &&
        (p->flags & (SYM_GLOBAL | SYM_INDIRECT | SYM_WEAK)) == 0)
      continue;

    // A weak undefined symbol is no reason to pull a member in.
    obx_link_hash_symbol* h = obx_link_hash_lookup(info->hash, p->name, false, false, true);
    if (h == nullptr || !is_undefined_or_common(h)) continue;

    if (!obx_is_com_section(p->section)) {
      obx* oldobx = aobx;
      if (!info->callbacks->add_archive_element(info, aobx, p->name, &aobx)) return false;
      if (aobx != oldobx && !obx_generic_link_read_symbols(aobx)) return false;
      if (!add_symbol_list(aobx, info, aobx->symbol_count, aobx->output_symbols, collect))
        return false;
      *pneeded = true;
      return true;
    }

    if (h->kind == obx_link_hash_undefined) {
      obx* symobx = h->undef_owner;
      if (symobx == nullptr) {
        // Made undefined by the linker itself (a symbol it was told to
        // keep): the member is wanted, though none of its symbols are
        // added here.
        if (!info->callbacks->add_archive_element(info, aobx, p->name, &aobx)) return false;
        *pneeded = true;
        return true;
      }
      // The symbol becomes common without the member, in a section of the
      // input that referred to it, which is sure to be linked.
      h->kind = obx_link_hash_common;
      h->common_info = static_cast<obx_link_common_info*>(
          obx_hash_allocate(&info->hash->table, sizeof(obx_link_common_info)));
      if (h->common_info == nullptr) return false;
      h->common_size = p->value;
      h->common_info->alignment_power = common_alignment_power(p->value);
      obx_section* sec = obx_make_section_old_way(
          symobx, p->section == obx_com_section_ptr ? "COMMON" : p->section->name);
      if (sec == nullptr) return false;
      sec->flags |= SEC_ALLOC;
      h->common_info->section = sec;
    } else if (p->value > h->common_size) {
      h->common_size = p->value;
    }
  }
  return true;
}

struct traverse_closure {
  bool (*func)(obx_link_hash_symbol*, void*);
  void* info;
};

bool traverse_one(obx_hash_entry* bh, void* data) {
  auto* closure = static_cast<traverse_closure*>(data);
  auto* h = reinterpret_cast<obx_link_hash_symbol*>(bh);
  if (h->kind == obx_link_hash_warning) h = h->link;
  return closure->func(h, closure->info);
}

}  // namespace

obx_hash_entry* _obx_link_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                       const char* string) {
  if (entry == nullptr) {
    entry = static_cast<obx_hash_entry*>(obx_hash_allocate(table, sizeof(obx_link_hash_symbol)));
    if (entry == nullptr) return nullptr;
  }
  entry = obx_hash_newfunc(entry, table, string);
  if (entry != nullptr) {
    auto* h = reinterpret_cast<obx_link_hash_symbol*>(entry);
    std::memset(reinterpret_cast<char*>(h) + sizeof(obx_hash_entry), 0,
                sizeof(obx_link_hash_symbol) - sizeof(obx_hash_entry));
  }
  return entry;
}

bool _obx_link_hash_table_init(obx_link_hash_table* table, obx*, obx_hash_newfunc_type newfunc,
                               uint32_t entsize) {
  table->undefs = nullptr;
  table->undefs_tail = nullptr;
  table->kind = obx_generic_link_hash_table;
  return obx_hash_table_init(&table->table, newfunc, entsize);
}

obx_link_hash_symbol* obx_link_hash_lookup(obx_link_hash_table* table, const char* string,
                                           bool create, bool copy, bool follow) {
  auto* ret = reinterpret_cast<obx_link_hash_symbol*>(
      obx_hash_lookup(&table->table, string, create, copy));
  if (follow && ret != nullptr)
    while (ret->kind == obx_link_hash_indirect || ret->kind == obx_link_hash_warning)
      ret = ret->link;
  return ret;
}

obx_link_hash_symbol* obx_wrapped_link_hash_lookup(obx* aobx, obx_link_info* info,
                                                   const char* string, bool create, bool copy,
                                                   bool follow) {
  if (info->wrap_hash == nullptr)
    return obx_link_hash_lookup(info->hash, string, create, copy, follow);

  // An empty name has no first character to skip.
  const char* l = string;
  char prefix = '\0';
  if (*l != '\0' && (*l == aobx->target->symbol_leading_char || *l == info->wrap_char)) {
    prefix = *l;
    ++l;
  }

  constexpr char wrap[] = "__wrap_";
  constexpr char real[] = "__real_";
  const char* rest;
  const char* insert;
  if (obx_hash_lookup(info->wrap_hash, l, false, false) != nullptr) {
    // References to sym become references to __wrap_sym.
    rest = l;
    insert = wrap;
  } else if (std::strncmp(l, real, sizeof real - 1) == 0 &&
             obx_hash_lookup(info->wrap_hash, l + sizeof real - 1, false, false) != nullptr) {
    // References to __real_sym become references to sym.
    rest = l + sizeof real - 1;
    insert = "";
  } else {
    return obx_link_hash_lookup(info->hash, string, create, copy, follow);
  }

  const size_t rest_len = std::strlen(rest);
  auto* n = static_cast<char*>(obx_malloc(std::strlen(l) + sizeof wrap + 1));
  if (n == nullptr) return nullptr;
  char* out = n;
  if (prefix != '\0') *out++ = prefix;
  const size_t insert_len = std::strlen(insert);
  std::memcpy(out, insert, insert_len);
  out += insert_len;
  std::memcpy(out, rest, rest_len + 1);
  obx_link_hash_symbol* h = obx_link_hash_lookup(info->hash, n, create, true, follow);
  std::free(n);
  return h;
}

void obx_link_hash_traverse(obx_link_hash_table* table,
                            bool (*func)(obx_link_hash_symbol*, void*), void* info) {
  traverse_closure closure{func, info};
  obx_hash_traverse(&table->table, traverse_one, &closure);
}

void obx_link_add_undef(obx_link_hash_table* table, obx_link_hash_symbol* h) {
  // A symbol that is on the list, or is marked referenced by pointing to
  // itself, would turn the list into a loop.
  if (h->undef_next != nullptr) {
    obx_assert(linker_source, 642);
    return;
  }
  if (table->undefs_tail != nullptr) table->undefs_tail->undef_next = h;
  if (table->undefs == nullptr) table->undefs = h;
  table->undefs_tail = h;
}

void obx_link_repair_undef_list(obx_link_hash_table* table) {
  obx_link_hash_symbol** pun = &table->undefs;
  table->undefs_tail = nullptr;
  while (*pun != nullptr) {
    obx_link_hash_symbol* h = *pun;
    if (h->kind == obx_link_hash_new || h->kind == obx_link_hash_undefweak) {
      *pun = h->undef_next;
      h->undef_next = nullptr;
      continue;
    }
    table->undefs_tail = h;
    pun = &h->undef_next;
  }
}

obx* hash_entry_obx(obx_link_hash_symbol* h) {
  while (h->kind == obx_link_hash_warning) h = h->link;
  switch (h->kind) {
    case obx_link_hash_undefined:
    case obx_link_hash_undefweak:
      return h->undef_owner;
    case obx_link_hash_defined:
    case obx_link_hash_defweak:
      return h->def_section->owner;
    case obx_link_hash_common:
      return h->common_info->section->owner;
    default:
      return nullptr;
  }
}

obx_hash_entry* _obx_generic_link_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                               const char* string) {
  if (entry == nullptr) {
    entry = static_cast<obx_hash_entry*>(
        obx_hash_allocate(table, sizeof(obx_generic_link_hash_symbol)));
    if (entry == nullptr) return nullptr;
  }
  entry = _obx_link_hash_newfunc(entry, table, string);
  if (entry != nullptr) {
    auto* ret = reinterpret_cast<obx_generic_link_hash_symbol*>(entry);
    ret->written = 0;
    ret->sym = nullptr;
  }
  return entry;
}

obx_link_hash_table* _obx_generic_link_hash_table_create(obx* aobx) {
  auto* ret = static_cast<obx_link_hash_table*>(obx_malloc(sizeof(obx_link_hash_table)));
  if (ret == nullptr) return nullptr;
  if (!_obx_link_hash_table_init(ret, aobx, _obx_generic_link_hash_newfunc,
                                 sizeof(obx_generic_link_hash_symbol))) {
    std::free(ret);
    return nullptr;
  }
  return ret;
}

void _obx_generic_link_hash_table_free(obx_link_hash_table* table) {
  // An ELF link hangs host memory of its own on its table.
  if (table->kind == obx_elf_link_hash_table) _obx_elf_link_hash_table_release(table);
  obx_hash_table_free(&table->table);
  std::free(table);
}

bool obx_generic_link_read_symbols(obx* aobx) {
  if (aobx->output_symbols != nullptr) return true;
  const int64_t symsize = aobx->target->get_symtab_upper_bound(aobx);
  if (symsize < 0) return false;
  // Room for the terminating null pointer even when the target asks for
  // none.
  const obx_size_type room = symsize < static_cast<int64_t>(sizeof(obx_symbol*))
                                 ? sizeof(obx_symbol*)
                                 : static_cast<obx_size_type>(symsize);
  auto* syms = static_cast<obx_symbol**>(obx_alloc(aobx, room));
  if (syms == nullptr) return false;
  const int64_t symcount = aobx->target->canonicalize_symtab(aobx, syms);
  if (symcount < 0) return false;
  aobx->output_symbols = syms;
  aobx->symbol_count = static_cast<uint32_t>(symcount);
  return true;
}

bool _obx_generic_link_add_symbols(obx* aobx, obx_link_info* info) {
  return add_symbols(aobx, info, false);
}

bool _obx_generic_link_add_symbols_collect(obx* aobx, obx_link_info* info) {
  return add_symbols(aobx, info, true);
}

void _obx_generic_link_just_syms(obx_section* sec, obx_link_info*) {
  sec->info_kind = info_kind_just_syms;
  sec->output_section = obx_abs_section_ptr;
  sec->output_offset = sec->vma;
}

void _obx_generic_copy_link_hash_symbol_type(obx*, obx_link_hash_symbol*, obx_link_hash_symbol*) {}

obx_hash_entry* archive_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                     const char* string) {
  if (entry == nullptr) {
    entry = static_cast<obx_hash_entry*>(obx_hash_allocate(table, sizeof(archive_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = obx_hash_newfunc(entry, table, string);
  if (entry != nullptr) reinterpret_cast<archive_hash_entry*>(entry)->defs = nullptr;
  return entry;
}

bool archive_hash_table_init(obx_hash_table* table, obx_hash_newfunc_type newfunc,
                             uint32_t entsize) {
  return obx_hash_table_init(table, newfunc, entsize);
}

bool _obx_generic_link_add_archive_symbols(obx* aobx, obx_link_info* info,
                                           obx_archive_element_check checkfn) {
  if (!aobx->has_index) {
    if (aobx->target->openr_next_archived_file(aobx, nullptr) == nullptr) return true;
    obx_set_error(obx_error_no_armap);
    return false;
  }

  const obx_archive_data* ardata = obx_ardata(aobx);
  obx_hash_table arsym_hash;
  if (!archive_hash_table_init(&arsym_hash, archive_hash_newfunc, sizeof(archive_hash_entry)))
    return false;

  bool ok = false;
  int32_t pass;
  obx_link_hash_symbol** pundef;
  const uint64_t index_count = ardata != nullptr ? ardata->symbol_index_count : 0;
  for (uint64_t i = 0; i < index_count; ++i) {
    auto* arh = reinterpret_cast<archive_hash_entry*>(
        obx_hash_lookup(&arsym_hash, ardata->symbol_index[i].name, true, false));
    if (arh == nullptr) goto done;
    auto* l = static_cast<archive_list*>(obx_hash_allocate(&arsym_hash, sizeof(archive_list)));
    if (l == nullptr) goto done;
    l->next = nullptr;
    l->indx = static_cast<uint32_t>(i);
    archive_list** pp = &arh->defs;
    while (*pp != nullptr) pp = &(*pp)->next;
    *pp = l;
  }

  pass = aobx->archive_pass + 1;
  // Symbols that become undefined while members are added are appended to
  // the list, so one walk sees them all.
  pundef = &info->hash->undefs;
  while (*pundef != nullptr) {
    obx_link_hash_symbol* h = *pundef;
    if (!is_undefined_or_common(h)) {
      // The tail stays: later additions are appended to it, and taking it
      // off would also forget that it was referenced.
      if (h != info->hash->undefs_tail)
        *pundef = h->undef_next;
      else
        pundef = &h->undef_next;
      continue;
    }

    auto* arh = reinterpret_cast<archive_hash_entry*>(
        obx_hash_lookup(&arsym_hash, h->root.string, false, false));
    if (arh == nullptr && info->auto_import) {
      constexpr char imp[] = "__imp_";
      const size_t len = std::strlen(h->root.string);
      auto* buf = static_cast<char*>(obx_malloc(len + 10));
      if (buf == nullptr) goto done;
      std::memcpy(buf, imp, sizeof imp - 1);
      std::memcpy(buf + sizeof imp - 1, h->root.string, len + 1);
      arh = reinterpret_cast<archive_hash_entry*>(obx_hash_lookup(&arsym_hash, buf, false, false));
      std::free(buf);
    }
    if (arh == nullptr) {
      pundef = &h->undef_next;
      continue;
    }

    for (archive_list* l = arh->defs; l != nullptr; l = l->next) {
      if (!is_undefined_or_common(h)) break;
      obx* element = aobx->target->get_elt_at_index(aobx, l->indx);
      if (element == nullptr) goto done;
      if (element->archive_pass == -1 || element->archive_pass == pass) continue;
      if (!obx_check_format(element, OBX_FORMAT_OBJECT)) {
        element->archive_pass = -1;
        continue;
      }
      bool needed;
      if (!checkfn(element, info, &needed)) goto done;
      if (needed) {
        // Members checked before may now be needed after all.
        element->archive_pass = -1;
        ++pass;
      } else {
        element->archive_pass = pass;
      }
    }
    pundef = &h->undef_next;
  }
  aobx->archive_pass = pass;
  ok = true;

done:
  obx_hash_table_free(&arsym_hash);
  return ok;
}

bool generic_link_check_archive_element_no_collect(obx* member, obx_link_info* info,
                                                   bool* needed) {
  return check_archive_element(member, info, needed, false);
}

bool generic_link_check_archive_element_collect(obx* member, obx_link_info* info,
                                                bool* needed) {
  return check_archive_element(member, info, needed, true);
}

bool _obx_generic_link_add_one_symbol(obx_link_info* info, obx* aobx, const char* name,
                                      uint32_t flags, obx_section* section, obx_vma value,
                                      const char* string, bool copy, bool collect,
                                      obx_link_hash_symbol** hashp) {
  if (section == nullptr) {
    obx_assert(linker_source, 1589);
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  one_symbol s{info, aobx, name, flags, section, value, string, copy, collect, hashp,
               row_of(flags, section), nullptr};

  if (hashp != nullptr && *hashp != nullptr) {
    s.h = *hashp;
  } else {
    if (s.row == UNDEF_ROW || s.row == UNDEFW_ROW)
      s.h = obx_wrapped_link_hash_lookup(aobx, info, name, true, copy, false);
    else
      s.h = obx_link_hash_lookup(info->hash, name, true, copy, false);
    if (s.h == nullptr) {
      if (hashp != nullptr) *hashp = nullptr;
      return false;
    }
  }

  if (info->notice_all ||
      (info->notice_hash != nullptr &&
       obx_hash_lookup(info->notice_hash, name, false, false) != nullptr)) {
    if (!info->callbacks->notice(info, s.h, aobx, section, value, flags, string)) return false;
  }

  if (hashp != nullptr) *hashp = s.h;

  bool cycle;
  do {
    const link_action action = link_actions[s.row][s.h->kind];
    if (!perform(s, action, &cycle)) return false;
  } while (cycle);
  return true;
}
