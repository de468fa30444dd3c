// Adding an ELF object's or shared object's symbols to a link.
//
// The work for one input is a fixed sequence: warning sections become
// warning symbols; a shared object's .dynamic is read for its DT_NEEDED,
// DT_RPATH, DT_RUNPATH and DT_AUDIT data and its sections leave the link;
// then every global symbol is merged with what the table holds (the rules
// of elf-merge-symbol.cc decide who wins), entered, and its size, type,
// visibility, reference flags and dynamic-ness are brought up to date.
// A shared object's symbols are entered under their versioned names
// ("foo@V1" hidden, "foo@@V2" default), read from .gnu.version.
//
// An as-needed shared object is added against a snapshot: the table's
// buckets and every entry are copied first and a mark is allocated from the
// table's arena. If no regular object uses any of its symbols, the copies
// go back and the arena is released to the mark, which drops every entry
// and name the object brought in one step.
//
// On a table of another kind (the generic ELF vectors link with a generic
// table) only what needs no ELF entry runs: warning sections and the
// generic add-one-symbol. The generic final link then writes the input's
// canonical symbols, so each of them is tied to its link symbol as the
// generic adding ties them.
#include "obx/link/elf-add-symbols.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

extern "C" {
#include <libiberty/objalloc.h>
}

#include "obx/archive/archive.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-archive-symbols.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-link.h"
#include "obx/link/elf-merge-symbol.h"
#include "obx/link/elf-relocs.h"
#include "obx/link/elf-versions.h"
#include "obx/link/stabs-link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"

namespace {

constexpr const char* source_name = "/amiga/Morlane/tarvik/repo/obx/elflink";

elf_link_hash_symbol* elf_entry(obx_link_hash_symbol* h) {
  return reinterpret_cast<elf_link_hash_symbol*>(h);
}

bool is_function(const elf_backend_record* bed, uint32_t type) {
  return bed->is_function_type != nullptr && bed->is_function_type(type);
}

bool is_defined_kind(const obx_link_hash_symbol* h) {
  return h->kind == obx_link_hash_defined || h->kind == obx_link_hash_defweak;
}

bool fail(obx_error code) {
  obx_set_error(code);
  return false;
}

// The linker-made .dynamic of the link's dynamic object, or null.
obx_section* linker_dynamic_section(const elf_link_hash_table* htab) {
  if (htab->dynamic_object == nullptr) return nullptr;
  return obx_get_linker_section(htab->dynamic_object, ".dynamic");
}

// "%u" of a power of two that may not fit.
unsigned power_of_two(unsigned power) { return power < 32 ? 1u << power : 0u; }

// A string of the input's string section shndx, or null (error 16) when the
// offset does not fit or lies outside it.
const char* input_string(obx* aobx, uint64_t shndx, uint64_t offset) {
  const char* s = shndx > UINT32_MAX || offset > UINT32_MAX
                      ? nullptr
                      : obx_elf_string_from_elf_section(aobx, static_cast<uint32_t>(shndx),
                                                        static_cast<uint32_t>(offset));
  if (s == nullptr) obx_set_error(obx_error_bad_value);
  return s;
}

// Appends a node for name to a list, the name copied into the input's arena.
bool append_needed(obx* aobx, needed_list** list, const char* name) {
  const size_t len = std::strlen(name) + 1;
  auto* n = static_cast<needed_list*>(obx_alloc(aobx, sizeof(needed_list)));
  auto* copy = static_cast<char*>(obx_alloc(aobx, len));
  if (n == nullptr || copy == nullptr) return false;
  std::memcpy(copy, name, len);
  n->next = nullptr;
  n->owner = aobx;
  n->name = copy;
  while (*list != nullptr) list = &(*list)->next;
  *list = n;
  return true;
}

// Turns ".gnu.warning.NAME" sections into warning symbols for NAME.
bool add_warning_sections(obx* aobx, obx_link_info* info, bool dynamic) {
  constexpr char prefix[] = ".gnu.warning.";
  constexpr size_t prefix_len = sizeof prefix - 1;
  const elf_backend_record* bed = elf_backend_of(aobx);
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    if (std::strncmp(s->name, prefix, prefix_len) != 0) continue;
    const char* name = s->name + prefix_len;
    if (dynamic) {
      // A shared object does not warn about what is already defined.
      obx_link_hash_symbol* h = obx_link_hash_lookup(info->hash, name, false, false, true);
      if (h != nullptr && is_defined_kind(h)) {
        s->size = 0;
        continue;
      }
    }
    if (s->size == ~obx_size_type{0}) return fail(obx_error_bad_value);
    auto* msg = static_cast<char*>(obx_alloc(aobx, s->size + 1));
    if (msg == nullptr) return false;
    if (!obx_get_section_contents(aobx, s, msg, 0, s->size)) return false;
    msg[s->size] = '\0';
    if (!_obx_generic_link_add_one_symbol(info, aobx, name, SYM_WARNING, s, 0, msg, false,
                                          bed->feature_bits.collect, nullptr))
      return false;
    if (!info->relocatable) {
      // The text is in the symbol; none of it goes to the output.
      s->size = 0;
      s->flags |= SEC_EXCLUDE;
    }
  }
  return true;
}

// What a shared object's .dynamic tells the link; its strings are checked
// as they are read.
bool read_dynamic_section(obx* aobx, elf_link_hash_table* htab, const char** soname,
                          const char** audit) {
  obx_section* s = obx_get_section_by_name(aobx, ".dynamic");
  if (s == nullptr) return true;
  uint8_t* raw = nullptr;
  if (!obx_malloc_and_get_section(aobx, s, &raw)) {
    std::free(raw);
    return false;
  }
  obx_host_ptr<uint8_t> dynbuf(raw);

  const uint32_t elfsec = _obx_elf_section_from_obx_section(aobx, s);
  const elf_file_data* tdata = elf_file_data_of(aobx);
  if (elfsec == SHN_BAD || elfsec >= tdata->section_count || tdata->section_headers == nullptr ||
      tdata->section_headers[elfsec] == nullptr)
    return fail(obx_error_bad_value);
  const uint64_t shlink = tdata->section_headers[elfsec]->sh_link;

  needed_list* runpath = nullptr;
  needed_list* rpath = nullptr;
  const elf_class_info* cls = elf_backend_of(aobx)->class_info;
  const obx_size_type entsize = cls->dynamic_entry_size;
  for (obx_size_type pos = 0; entsize != 0 && pos <= s->size && entsize <= s->size - pos;
       pos += entsize) {
    elf_internal_dynamic dyn;
    cls->swap_dyn_in(aobx, dynbuf.get() + pos, &dyn);
    const char* text = nullptr;
    switch (dyn.d_tag) {
      case DT_SONAME:
      case DT_NEEDED:
      case DT_RUNPATH:
      case DT_RPATH:
      case DT_AUDIT:
        text = input_string(aobx, shlink, dyn.d_val);
        if (text == nullptr) return false;
        break;
      default:
        continue;
    }
    switch (dyn.d_tag) {
      case DT_SONAME:
        *soname = text;
        break;
      case DT_NEEDED:
        if (!append_needed(aobx, &htab->needed, text)) return false;
        break;
      case DT_RUNPATH:
        if (!append_needed(aobx, &runpath, text)) return false;
        break;
      case DT_RPATH:
        // DT_RUNPATH, when present, overrides DT_RPATH.
        if (runpath == nullptr && !append_needed(aobx, &rpath, text)) return false;
        break;
      default:
        *audit = text;
        break;
    }
  }

  needed_list** tail = &htab->runpath;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = runpath != nullptr ? runpath : rpath;
  return true;
}

// The table as it was before an as-needed shared object was added: the
// bucket array, the input's symbol links and every entry (a warning entry
// followed by the entry it wraps), in one host block.
struct as_needed_snapshot {
  obx_host_ptr<uint8_t> block;
  uint64_t bucket_bytes = 0;
  uint64_t links_bytes = 0;
  obx_hash_entry** table = nullptr;
  uint32_t size = 0;
  uint32_t count = 0;
  obx_link_hash_symbol* undefs = nullptr;
  obx_link_hash_symbol* undefs_tail = nullptr;
  uint64_t dynamic_symbol_count = 0;
  uint64_t dynstr_size = 0;
  void* mark = nullptr;
  // The common data the entries point to: a larger common of the object
  // changes it in place (and may move it to a section of the object).
  std::vector<std::pair<obx_link_common_info*, obx_link_common_info>> commons;
};

bool take_snapshot(elf_link_hash_table* htab, elf_link_hash_symbol** links, uint64_t link_count,
                   as_needed_snapshot* snap) {
  obx_hash_table* table = &htab->root.table;
  const uint64_t entsize = table->entsize;
  uint64_t entries = 0;
  if (table->table != nullptr) {
    for (uint32_t i = 0; i < table->size; ++i)
      for (obx_hash_entry* p = table->table[i]; p != nullptr; p = p->next)
        entries += reinterpret_cast<obx_link_hash_symbol*>(p)->kind == obx_link_hash_warning ? 2 : 1;
    snap->bucket_bytes = uint64_t{table->size} * sizeof(obx_hash_entry*);
  }
  snap->links_bytes = link_count * sizeof(elf_link_hash_symbol*);
  const uint64_t total = snap->bucket_bytes + snap->links_bytes + entries * entsize;
  snap->block.reset(static_cast<uint8_t*>(obx_malloc(total != 0 ? total : 1)));
  if (snap->block == nullptr) return false;

  uint8_t* out = snap->block.get();
  if (table->table != nullptr) std::memcpy(out, table->table, snap->bucket_bytes);
  out += snap->bucket_bytes;
  if (snap->links_bytes != 0) std::memcpy(out, links, snap->links_bytes);
  out += snap->links_bytes;
  if (table->table != nullptr) {
    for (uint32_t i = 0; i < table->size; ++i) {
      for (obx_hash_entry* p = table->table[i]; p != nullptr; p = p->next) {
        std::memcpy(out, p, entsize);
        out += entsize;
        auto* h = reinterpret_cast<obx_link_hash_symbol*>(p);
        if (h->kind == obx_link_hash_warning) {
          std::memcpy(out, h->link, entsize);
          out += entsize;
          h = h->link;
        }
        if (h->kind == obx_link_hash_common && h->common_info != nullptr)
          snap->commons.emplace_back(h->common_info, *h->common_info);
      }
    }
  }

  snap->table = table->table;
  snap->size = table->size;
  snap->count = table->count;
  snap->undefs = htab->root.undefs;
  snap->undefs_tail = htab->root.undefs_tail;
  snap->dynamic_symbol_count = htab->dynamic_symbol_count;
  snap->dynstr_size = htab->dynstr != nullptr ? _obx_elf_strtab_size(htab->dynstr) : 1;
  // Everything the arena gives out from here on goes back in one step.
  snap->mark = obx_hash_allocate(table, 1);
  return snap->mark != nullptr;
}

void restore_snapshot(elf_link_hash_table* htab, elf_link_hash_symbol** links,
                      as_needed_snapshot* snap) {
  obx_hash_table* table = &htab->root.table;
  const uint64_t entsize = table->entsize;
  const uint8_t* in = snap->block.get();
  table->table = snap->table;
  table->size = snap->size;
  table->count = snap->count;
  if (table->table != nullptr) std::memcpy(table->table, in, snap->bucket_bytes);
  in += snap->bucket_bytes;
  if (snap->links_bytes != 0) std::memcpy(links, in, snap->links_bytes);
  in += snap->links_bytes;
  htab->root.undefs = snap->undefs;
  htab->root.undefs_tail = snap->undefs_tail;
  if (htab->dynstr != nullptr) _obx_elf_strtab_restore_size(htab->dynstr, snap->dynstr_size);
  // A common stays in its own input's section, with the larger alignment.
  for (auto& [info, saved] : snap->commons) {
    const uint32_t power = std::max(info->alignment_power, saved.alignment_power);
    *info = saved;
    info->alignment_power = power;
  }

  if (table->table != nullptr) {
    for (uint32_t i = 0; i < table->size; ++i) {
      for (obx_hash_entry* p = table->table[i]; p != nullptr; p = p->next) {
        elf_link_hash_symbol* h = elf_entry(reinterpret_cast<obx_link_hash_symbol*>(p));
        if (h->root.kind == obx_link_hash_warning) h = elf_entry(h->root.link);
        // A name that was in .dynstr before and became dynamic here has one
        // reference too many.
        if (h->dynamic_index >= static_cast<int64_t>(snap->dynamic_symbol_count) &&
            h->dynstr_offset < snap->dynstr_size && htab->dynstr != nullptr)
          _obx_elf_strtab_delref(htab->dynstr, h->dynstr_offset);
        // Commons keep what the object made of them: the output must still
        // be able to hold the larger one.
        uint64_t size = 0;
        uint32_t power = 0;
        if (h->root.kind == obx_link_hash_common) {
          size = h->root.common_size;
          power = h->root.common_info->alignment_power;
        }
        std::memcpy(p, in, entsize);
        in += entsize;
        h = elf_entry(reinterpret_cast<obx_link_hash_symbol*>(p));
        if (h->root.kind == obx_link_hash_warning) {
          std::memcpy(h->root.link, in, entsize);
          in += entsize;
          h = elf_entry(h->root.link);
        }
        if (h->root.kind == obx_link_hash_common) {
          if (size > h->root.common_size) h->root.common_size = size;
          if (power > h->root.common_info->alignment_power)
            h->root.common_info->alignment_power = power;
        }
      }
    }
  }
  htab->dynamic_symbol_count = snap->dynamic_symbol_count;
  objalloc_free_block(table->memory, snap->mark);
  snap->mark = nullptr;
}

// The versioned name of a shared object's symbol, or the plain name when
// it keeps it; null on failure (reported).
const char* versioned_name(obx* aobx, obx_link_info* info, const elf_internal_symbol* isym,
                           const char* name, uint16_t version_entry, obx_section* sec,
                           bool* failed) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  const elf_file_data* tdata = elf_file_data_of(aobx);
  const uint32_t vernum = version_entry & VERSYM_VERSION;
  const bool hidden = (version_entry & VERSYM_HIDDEN) != 0;
  const bool defined = isym->st_shndx != SHN_UNDEF;
  *failed = false;

  // A definition names one of the input's own versions: 0 and 1 the base
  // (empty) one, 2 up to the count a definition record. Every definition is
  // checked, also the absolute data symbols that keep their plain name.
  const char* verstr = nullptr;
  if (defined) {
    if (vernum <= 1)
      verstr = "";
    else if (vernum <= tdata->version_definition_count && tdata->version_definitions != nullptr)
      verstr = tdata->version_definitions[vernum - 1].vd_nodename;
    if (verstr == nullptr) {
      _obx_error_handler(_obx_msg("%B: %s: invalid version %u (max %d)"), aobx, name, vernum,
                         static_cast<int>(tdata->version_definition_count));
      obx_set_error(obx_error_bad_value);
      *failed = true;
      return nullptr;
    }
  }

  // An absolute symbol that is no function may be the version's own
  // symbol: it keeps its name.
  if (!hidden &&
      !(vernum > 1 && (!obx_is_abs_section(sec) || is_function(bed, elf_st_type(isym->st_info)))))
    return name;

  if (!defined) {
    // The numbers of needed versions do not start at 1; the auxiliaries
    // carry them.
    for (const elf_internal_verneed* t = tdata->version_references;
         t != nullptr && verstr == nullptr; t = t->vn_nextref)
      for (const elf_internal_vernaux* a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
        if (a->vna_other == vernum) {
          verstr = a->vna_nodename;
          break;
        }
    if (verstr == nullptr) {
      _obx_error_handler(_obx_msg("%B: %s: invalid needed version %d"), aobx, name,
                         static_cast<int>(vernum));
      obx_set_error(obx_error_bad_value);
      *failed = true;
      return nullptr;
    }
  }

  const size_t namelen = std::strlen(name);
  const size_t verlen = std::strlen(verstr);
  const bool two = defined && !hidden;
  auto* newname =
      static_cast<char*>(obx_hash_allocate(&info->hash->table, namelen + verlen + (two ? 3 : 2)));
  if (newname == nullptr) {
    *failed = true;
    return nullptr;
  }
  char* p = newname;
  std::memcpy(p, name, namelen);
  p += namelen;
  *p++ = '@';
  if (two) *p++ = '@';
  std::memcpy(p, verstr, verlen + 1);
  return newname;
}

// The input that left the name undefined, if the table holds it so.
obx* undefined_by(obx_link_info* info, const char* name) {
  obx_link_hash_symbol* h = obx_link_hash_lookup(info->hash, name, false, false, false);
  if (h != nullptr && h->kind == obx_link_hash_undefined) return h->undef_owner;
  return nullptr;
}

// .symver foo, foo@V1 in an object: a definition of foo at the same place
// as foo@V1 becomes a hidden indirect symbol leading to it, so that
// references to foo bind to the versioned one.
bool resolve_nondefault_versions(obx* aobx, obx_link_info* info,
                                 const std::vector<elf_link_hash_symbol*>& queue,
                                 elf_link_hash_symbol** links, uint64_t link_count) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  for (elf_link_hash_symbol* h : queue) {
    const char* full = h->root.root.string;
    const char* at = std::strchr(full, '@');
    if (at == nullptr || !is_defined_kind(&h->root)) continue;
    const size_t len = static_cast<size_t>(at - full);
    obx_host_ptr<char> shortname(static_cast<char*>(obx_malloc(len + 1)));
    if (shortname == nullptr) return false;
    std::memcpy(shortname.get(), full, len);
    shortname.get()[len] = '\0';
    elf_link_hash_symbol* hi = elf_entry(
        obx_link_hash_lookup(info->hash, shortname.get(), false, false, false));
    if (hi == nullptr || hi->root.kind != h->root.kind || hi->root.def_value != h->root.def_value ||
        hi->root.def_section != h->root.def_section)
      continue;
    if (bed->hide_symbol != nullptr) bed->hide_symbol(info, hi, true);
    hi->root.kind = obx_link_hash_indirect;
    hi->root.link = &h->root;
    if (bed->copy_indirect_symbol != nullptr) bed->copy_indirect_symbol(info, h, hi);
    for (uint64_t i = 0; i < link_count; ++i) {
      if (links[i] == hi) {
        links[i] = h;
        break;
      }
    }
  }
  return true;
}

// Gives each weak data definition of a shared object the strong definition
// at the same place (of several, the largest) as its weak_definition.
bool find_weak_aliases(obx* aobx, obx_link_info* info, elf_link_hash_symbol* weaks,
                       elf_link_hash_symbol** links, uint64_t link_count) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  std::vector<elf_link_hash_symbol*> sorted;
  sorted.reserve(link_count);
  for (uint64_t i = 0; i < link_count; ++i) {
    elf_link_hash_symbol* h = links[i];
    if (h != nullptr && h->root.kind == obx_link_hash_defined && !is_function(bed, h->elf_type))
      sorted.push_back(h);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const elf_link_hash_symbol* a, const elf_link_hash_symbol* b) {
              return elf_sort_symbol(a, b) < 0;
            });

  while (weaks != nullptr) {
    elf_link_hash_symbol* hlook = weaks;
    weaks = hlook->weak_definition;
    hlook->weak_definition = nullptr;
    if (!is_defined_kind(&hlook->root) && hlook->root.kind != obx_link_hash_common &&
        hlook->root.kind != obx_link_hash_indirect)
      obx_assert(source_name, 5167);
    // Only a definition has a place to match; a weak symbol that later
    // inputs turned into something else keeps no alias.
    if (!is_defined_kind(&hlook->root)) continue;
    const obx_section* slook = hlook->root.def_section;
    const obx_vma vlook = hlook->root.def_value;

    size_t i = 0;
    size_t j = sorted.size();
    size_t idx = 0;
    while (i != j) {
      idx = i + (j - i) / 2;
      const elf_link_hash_symbol* h = sorted[idx];
      if (vlook < h->root.def_value) {
        j = idx;
      } else if (vlook > h->root.def_value) {
        i = idx + 1;
      } else if (slook->id < h->root.def_section->id) {
        j = idx;
      } else if (slook->id > h->root.def_section->id) {
        i = idx + 1;
      } else {
        break;
      }
    }
    if (i == j) continue;

    // The search may land on any of several aliases: step past them, then
    // back over them, so the largest one is met first.
    while (++idx != j) {
      const elf_link_hash_symbol* h = sorted[idx];
      if (h->root.def_section != slook || h->root.def_value != vlook) break;
    }
    while (idx-- != i) {
      elf_link_hash_symbol* h = sorted[idx];
      if (h->root.def_section != slook || h->root.def_value != vlook) break;
      if (h == hlook) continue;
      hlook->weak_definition = h;
      // The dynamic linker merges the two only when both are in .dynsym.
      if (hlook->dynamic_index != -1 && h->dynamic_index == -1 &&
          !obx_elf_link_record_dynamic_symbol(info, h))
        return false;
      if (h->dynamic_index != -1 && hlook->dynamic_index == -1 &&
          !obx_elf_link_record_dynamic_symbol(info, hlook))
        return false;
      break;
    }
  }
  return true;
}

// Lets the back end scan the relocations of each section of an object.
bool check_relocations(obx* aobx, obx_link_info* info) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  for (obx_section* o = aobx->sections; o != nullptr; o = o->next) {
    if ((o->flags & SEC_RELOC) == 0 || o->reloc_count == 0 ||
        ((info->strip_mode == 3 || info->strip_mode == 1) && (o->flags & SEC_DEBUGGING) != 0) ||
        (o->output_section != nullptr && obx_is_abs_section(o->output_section)))
      continue;
    elf_internal_reloc* relocs =
        _obx_elf_link_read_relocs(aobx, o, nullptr, nullptr, info->keep_input_data);
    if (relocs == nullptr) return false;
    const bool ok = bed->check_relocs(aobx, info, o, relocs);
    if (elf_section_info_of(o)->relocs != relocs) std::free(relocs);
    if (!ok) return false;
  }
  return true;
}

// Merges the object's .stab sections into the link's stabs.
bool link_stabs(obx* aobx, elf_link_hash_table* htab) {
  obx_section* stabstr = obx_get_section_by_name(aobx, ".stabstr");
  if (stabstr == nullptr) return true;
  obx_size_type string_offset = 0;
  for (obx_section* stab = aobx->sections; stab != nullptr; stab = stab->next) {
    const char* n = stab->name;
    if (std::strncmp(n, ".stab", 5) != 0 ||
        !(n[5] == '\0' || (n[5] == '.' && n[6] >= '0' && n[6] <= '9')) ||
        (stab->flags & SEC_MERGE) != 0 ||
        (stab->output_section != nullptr && obx_is_abs_section(stab->output_section)))
      continue;
    elf_section_info* secdata = elf_section_info_of(stab);
    if (!_obx_link_section_stabs(aobx, &htab->stab_info, stab, stabstr, &secdata->sec_info,
                                 &string_offset))
      return false;
    if (secdata->sec_info != nullptr) stab->info_kind = 1;
  }
  return true;
}

// A common met a definition: the definition must be aligned at least as
// the common asked. old_alignment is the common's when it came first (from
// old_obx), 0 when this input's symbol is the common.
void warn_alignment(obx* aobx, const elf_link_hash_symbol* h, const elf_internal_symbol* isym,
                    const char* name, uint32_t old_alignment, obx* old_obx) {
  const obx_vma v = h->root.def_value;
  const uint32_t symbol_align = v == 0 ? 64u : static_cast<uint32_t>(std::countr_zero(v));
  obx_section* dsec = h->root.def_section;
  uint32_t normal_align = symbol_align;
  if (dsec->owner != nullptr && (dsec->owner->flags & OBX_DYNAMIC) == 0)
    normal_align = std::min(dsec->alignment_power, symbol_align);
  uint32_t common_align;
  obx* normal_obx;
  obx* common_obx;
  if (old_alignment != 0) {
    common_align = old_alignment;
    common_obx = old_obx;
    normal_obx = aobx;
  } else {
    common_align = obx_log2(isym->st_value);
    common_obx = aobx;
    normal_obx = old_obx;
  }
  if (normal_align >= common_align) return;
  if (normal_obx == nullptr)
    _obx_error_handler(_obx_msg("Warning: alignment %u of common symbol `%s' in %B is greater "
                                "than the alignment (%u) of its section %A"),
                       common_obx, dsec, power_of_two(common_align), name,
                       power_of_two(normal_align));
  else
    _obx_error_handler(
        _obx_msg("Warning: alignment %u of symbol `%s' in %B is smaller than %u in %B"),
        normal_obx, common_obx, power_of_two(normal_align), name, power_of_two(common_align));
}

// Everything that lives only while one input is added.
struct add_state {
  obx* aobx;
  obx_link_info* info;
  elf_link_hash_table* htab;
  const elf_backend_record* bed;
  elf_file_data* tdata;
  bool dynamic;
  bool add_needed;
  obx_host_ptr<elf_internal_symbol> isymbuf;
  obx_host_ptr<uint8_t> versym;
  elf_link_hash_symbol** links = nullptr;
  uint64_t extsymoff = 0;
  uint64_t extsymcount = 0;
  as_needed_snapshot snap;
  std::vector<elf_link_hash_symbol*> nondefault;
  elf_link_hash_symbol* weaks = nullptr;
  // On a generic table: the input's canonical symbols, the one of ELF
  // index k at k - 1.
  obx_symbol** canonical = nullptr;
  uint64_t canonical_count = 0;
};

// On a generic table, ties the canonical symbol of external symbol i and
// its link symbol together: the link symbol's sym is the canonical symbol
// that best describes it (a definition over a common over a reference),
// written for outputs of the input's own vector; the canonical symbol
// points at its link symbol, which the generic final link takes instead of
// a lookup. sec is the section the symbol was entered with.
void tie_canonical_symbol(const add_state& st, uint64_t i, const obx_section* sec,
                          obx_link_hash_symbol* lh) {
  const uint64_t elf_index = st.extsymoff + i;
  if (lh == nullptr || elf_index == 0 || elf_index > st.canonical_count) return;
  obx_symbol* p = st.canonical[elf_index - 1];
  if (p == nullptr) return;
  // A name with a warning: the warning was given as the name was
  // referenced; writing takes the symbol it wraps.
  while (lh->kind == obx_link_hash_warning) lh = lh->link;
  auto* h = reinterpret_cast<obx_generic_link_hash_symbol*>(lh);
  if (st.info->output_obx->target == st.aobx->target &&
      (h->sym == nullptr ||
       (!obx_is_und_section(sec) &&
        (!obx_is_com_section(sec) || obx_is_und_section(h->sym->section))))) {
    h->sym = p;
    if (obx_is_com_section(sec)) p->flags |= SYM_OLD_COMMON;
  }
  p->target_data.p = h;
}

// Marks how the input uses the symbol (h the real one, hi the name it was
// entered under) and says whether it is to be dynamic.
bool note_reference(const add_state& st, elf_link_hash_symbol* h, elf_link_hash_symbol* hi,
                    bool definition, bool weak, bool new_weakdef, const obx_section* sec) {
  const obx_link_info* info = st.info;
  bool dynsym = false;
  if (!st.dynamic) {
    if (!definition) {
      h->referenced_regular = 1;
      if (!weak) h->referenced_regular_nonweak = 1;
    } else {
      h->defined_regular = 1;
      if (h->defined_dynamic) {
        h->defined_dynamic = 0;
        h->referenced_dynamic = 1;
      }
    }
    // An indirect symbol that was forced local keeps the real one local.
    if ((h == hi || !hi->forced_local) &&
        (!info->output_executable || h->defined_dynamic || h->referenced_dynamic))
      dynsym = true;
  } else {
    if (!definition) {
      h->referenced_dynamic = 1;
      hi->referenced_dynamic = 1;
    } else {
      h->defined_dynamic = 1;
      hi->defined_dynamic = 1;
    }
    if ((h == hi || !hi->forced_local) &&
        (h->defined_regular || h->referenced_regular ||
         (h->weak_definition != nullptr && !new_weakdef &&
          h->weak_definition->dynamic_index != -1)))
      dynsym = true;
  }
  // Debugging symbols and a plug-in's symbols never enter .dynsym.
  if (definition && (sec->flags & SEC_DEBUGGING) != 0 && !info->relocatable) dynsym = false;
  if ((st.aobx->flags & OBX_PLUGIN) != 0) dynsym = false;
  return dynsym;
}

// The add-needed decision on the first qualifying use of a shared
// object's symbol.
bool mark_needed(add_state& st, const char* name, obx* undef_obx) {
  if (undef_obx != nullptr && (st.tdata->link_class & DYN_NO_NEEDED) != 0) {
    _obx_error_handler(_obx_msg("%B: undefined reference to symbol '%s'"), undef_obx, name);
    _obx_error_handler(
        _obx_msg("note: '%s' is defined in DSO %B so try adding it to the linker command line"),
        st.aobx, name);
    return fail(obx_error_invalid_operation);
  }
  st.tdata->link_class &= ~DYN_AS_NEEDED;
  st.add_needed = true;
  const int ret = elf_add_dt_needed_tag(st.aobx, st.info, st.tdata->dt_name, true);
  if (ret < 0) return false;
  if (ret != 0) obx_assert(source_name, 4766);
  return true;
}

// Step 8 for one external symbol: false fails the add.
bool add_one_symbol(add_state& st, uint64_t i) {
  obx* aobx = st.aobx;
  obx_link_info* info = st.info;
  elf_link_hash_table* htab = st.htab;
  const elf_backend_record* bed = st.bed;
  elf_file_data* tdata = st.tdata;
  elf_internal_symbol* isym = &st.isymbuf.get()[i];
  elf_link_hash_symbol** sym_hash = &st.links[i];
  const elf_internal_section_header* hdr =
      st.dynamic && tdata->dynsymtab_index != 0 ? &tdata->dynsymtab_header : &tdata->symtab_header;

  *sym_hash = nullptr;
  obx_vma value = isym->st_value;
  const bool common = bed->common_definition != nullptr && bed->common_definition(isym);

  uint32_t flags = SYM_NO_FLAGS;
  const uint8_t bind = elf_st_bind(isym->st_info);
  switch (bind) {
    case STB_LOCAL:
      // Out of place among the globals; such a symbol is the object's own.
      return true;
    case STB_GLOBAL:
      if (isym->st_shndx != SHN_UNDEF && !common) flags = SYM_GLOBAL;
      break;
    case STB_WEAK:
      flags = SYM_WEAK;
      break;
    case STB_GNU_UNIQUE:
      flags = SYM_UNIQUE;
      break;
    default:
      break;
  }

  obx_section* sec = nullptr;
  if (isym->st_shndx == SHN_UNDEF) {
    sec = obx_und_section_ptr;
  } else if (isym->st_shndx == SHN_ABS) {
    sec = obx_abs_section_ptr;
  } else if (isym->st_shndx == SHN_COMMON) {
    sec = obx_com_section_ptr;
    value = isym->st_size;
  } else {
    sec = obx_section_from_elf_index(aobx, isym->st_shndx);
    if (sec == nullptr) {
      sec = obx_abs_section_ptr;
    } else if (!obx_is_abs_section(sec) && sec->output_section != nullptr &&
               obx_is_abs_section(sec->output_section) && sec->info_kind != 2 &&
               sec->info_kind != 4) {
      // The symbols of a discarded section become references; the
      // visibility stays.
      sec = obx_und_section_ptr;
      isym->st_shndx = SHN_UNDEF;
    } else if ((aobx->flags & (OBX_EXECUTABLE | OBX_DYNAMIC)) != 0) {
      value -= sec->vma;
    }
  }

  const char* name = input_string(aobx, hdr->sh_link, isym->st_name);
  if (name == nullptr) return false;

  if (common && (aobx->flags & OBX_PLUGIN) != 0) {
    obx_section* xc = obx_get_section_by_name(aobx, "COMMON");
    if (xc == nullptr) {
      xc = obx_make_section_with_flags(aobx, "COMMON",
                                       SEC_ALLOC | SEC_IS_COMMON | SEC_KEEP | SEC_EXCLUDE);
      if (xc == nullptr) return false;
    }
    sec = xc;
  } else if (isym->st_shndx == SHN_COMMON && elf_st_type(isym->st_info) == STT_TLS &&
             !info->relocatable) {
    obx_section* tcomm = obx_get_section_by_name(aobx, ".tcommon");
    if (tcomm == nullptr) {
      tcomm = obx_make_section_with_flags(
          aobx, ".tcommon", SEC_ALLOC | SEC_THREAD_LOCAL | SEC_IS_COMMON | SEC_LINKER_CREATED);
      if (tcomm == nullptr) return false;
    }
    sec = tcomm;
  } else if (bed->add_symbol_hook != nullptr) {
    if (!bed->add_symbol_hook(aobx, info, isym, &name, &flags, &sec, &value)) return false;
    if (name == nullptr) return true;
  }
  if (sec == nullptr) return fail(obx_error_bad_value);

  bool definition = !obx_is_und_section(sec) && !obx_is_com_section(sec);
  bool size_change_ok = false;
  bool type_change_ok = bed->feature_bits.type_change_ok;
  uint32_t old_alignment = 0;
  obx* old_obx = nullptr;
  obx_section* new_sec = sec;
  bool old_weak = false;
  uint32_t vernum = 0;
  obx* undef_obx = nullptr;
  bool override = false;

  if (htab != nullptr) {
    if (!obx_is_und_section(sec)) undef_obx = undefined_by(info, name);

    uint16_t version_entry = 0;
    if (st.versym != nullptr) {
      elf_internal_versym iver;
      _obx_elf_swap_versym_in(
          aobx, reinterpret_cast<const elf_external_versym*>(st.versym.get()) + st.extsymoff + i,
          &iver);
      version_entry = iver.vs_vers;
    } else if (info->version_imported_by_default) {
      version_entry = static_cast<uint16_t>(tdata->version_definition_count);
    }
    vernum = version_entry & VERSYM_VERSION;
    if (version_entry != 0) {
      bool failed;
      const char* vname = versioned_name(aobx, info, isym, name, version_entry, sec, &failed);
      if (failed) return false;
      if (vname != name) {
        name = vname;
        if (!obx_is_und_section(sec) && undef_obx == nullptr) undef_obx = undefined_by(info, name);
      }
    }

    bool skip;
    if (!_obx_elf_merge_symbol(aobx, info, name, isym, &sec, &value, &old_weak, &old_alignment,
                               sym_hash, &skip, &override, &type_change_ok, &size_change_ok))
      return false;
    if (skip) return true;
    if (override) definition = false;

    elf_link_hash_symbol* h = elf_follow_links(*sym_hash);
    switch (h->root.kind) {
      case obx_link_hash_defined:
      case obx_link_hash_defweak:
        old_obx = h->root.def_section->owner;
        break;
      case obx_link_hash_common:
        old_obx = h->root.common_info->section->owner;
        old_alignment = h->root.common_info->alignment_power;
        break;
      default:
        break;
    }
    // Only numbers that name a definition record reach here as such.
    if (tdata->version_definitions != nullptr && !override && vernum > 1 && definition &&
        vernum <= tdata->version_definition_count)
      h->version_definition = &tdata->version_definitions[vernum - 1];
  }

  obx_link_hash_symbol* bh = *sym_hash != nullptr ? &(*sym_hash)->root : nullptr;
  if (!_obx_generic_link_add_one_symbol(info, aobx, name, flags, sec, value, nullptr, false,
                                        bed->feature_bits.collect, &bh))
    return false;
  if (htab == nullptr) {
    // A generic table: nothing below has a field to write.
    *sym_hash = elf_entry(bh);
    tie_canonical_symbol(st, i, sec, bh);
    return true;
  }

  elf_link_hash_symbol* h = elf_entry(bh);
  elf_link_hash_symbol* hi = h;
  h = elf_follow_links(h);
  *sym_hash = h;
  h->unique_global = (flags & SYM_UNIQUE) != 0;

  bool new_weakdef = false;
  if (st.dynamic && definition && (flags & SYM_WEAK) != 0 &&
      !is_function(bed, elf_st_type(isym->st_info)) && h->weak_definition == nullptr) {
    // Matched with their strong aliases once all symbols are in.
    h->weak_definition = st.weaks;
    st.weaks = h;
    new_weakdef = true;
  }

  if ((common || obx_is_com_section(sec)) && h->root.kind == obx_link_hash_common) {
    const uint32_t align = common ? obx_log2(isym->st_value) : new_sec->alignment_power;
    h->root.common_info->alignment_power = std::max(align, old_alignment);
  }

  if ((old_alignment != 0 || common) && h->root.kind != obx_link_hash_common &&
      is_defined_kind(&h->root))
    warn_alignment(aobx, h, isym, name, old_alignment, old_obx);

  if (isym->st_size != 0 && isym->st_shndx != SHN_UNDEF && (definition || h->size == 0)) {
    if (h->size != 0 && h->size != isym->st_size && !size_change_ok)
      _obx_error_handler(_obx_msg("Warning: size of symbol `%s' changed from %lu in %B to %lu in %B"),
                         old_obx, aobx, name, static_cast<unsigned long>(h->size),
                         static_cast<unsigned long>(isym->st_size));
    h->size = isym->st_size;
  }
  if (h->root.kind == obx_link_hash_common) h->size = h->root.common_size;

  uint8_t type = elf_st_type(isym->st_info);
  if (type != STT_NOTYPE && ((definition && (flags & SYM_WEAK) == 0) ||
                             (old_weak && h->root.kind == obx_link_hash_common) ||
                             h->elf_type == STT_NOTYPE)) {
    if (type == STT_GNU_IFUNC && st.dynamic) type = STT_FUNC;
    if (h->elf_type != type) {
      if (h->elf_type != STT_NOTYPE && !type_change_ok)
        _obx_error_handler(_obx_msg("Warning: type of symbol `%s' changed from %d to %d in %B"),
                           aobx, name, static_cast<int>(h->elf_type), static_cast<int>(type));
      h->elf_type = type;
    }
  }

  elf_merge_st_other(aobx, h, isym, definition, st.dynamic);

  bool dynsym = note_reference(st, h, hi, definition, bind == STB_WEAK, new_weakdef, sec);
  if (definition) h->target_internal = isym->target_internal;

  if (definition || h->root.kind == obx_link_hash_common) {
    if (!_obx_elf_add_default_symbol(aobx, info, h, name, isym, sec, value, &dynsym, override))
      return false;
  }

  if (definition && !st.dynamic) {
    const char* at = std::strchr(name, '@');
    if (at != nullptr && at[1] != '@') st.nondefault.push_back(h);
  }

  if (dynsym && h->dynamic_index == -1) {
    if (!obx_elf_link_record_dynamic_symbol(info, h)) return false;
    if (h->weak_definition != nullptr && !new_weakdef &&
        h->weak_definition->dynamic_index == -1 &&
        !obx_elf_link_record_dynamic_symbol(info, h->weak_definition))
      return false;
  } else if (h->dynamic_index != -1) {
    // Already dynamic, but its visibility keeps it out of .dynsym.
    const uint8_t vis = elf_st_visibility(h->st_other);
    if (vis == STV_INTERNAL || vis == STV_HIDDEN) {
      if (bed->hide_symbol != nullptr) bed->hide_symbol(info, h, true);
      dynsym = false;
    }
  }

  if (!st.add_needed && definition &&
      ((dynsym && h->referenced_regular) ||
       (h->referenced_dynamic && (tdata->link_class & DYN_AS_NEEDED) != 0 &&
        !on_needed_list(tdata->dt_name, htab->needed)))) {
    if (!mark_needed(st, name, undef_obx)) return false;
  }
  return true;
}

}  // namespace

bool obx_elf_link_add_symbols(obx* aobx, obx_link_info* info) {
  switch (aobx->format) {
    case OBX_FORMAT_OBJECT:
      return elf_link_add_object_symbols(aobx, info);
    case OBX_FORMAT_ARCHIVE:
      return elf_link_add_archive_symbols(aobx, info);
    default:
      return fail(obx_error_wrong_format);
  }
}

bool elf_link_add_object_symbols(obx* aobx, obx_link_info* info) {
  if (!is_elf_descriptor(aobx)) return fail(obx_error_wrong_format);
  // A link without its table or output cannot take symbols.
  if (info->hash == nullptr || info->output_obx == nullptr)
    return fail(obx_error_invalid_operation);
  add_state st{};
  st.aobx = aobx;
  st.info = info;
  st.htab = elf_hash_table(info);
  st.bed = elf_backend_of(aobx);
  st.tdata = elf_file_data_of(aobx);
  st.dynamic = (aobx->flags & OBX_DYNAMIC) != 0;
  elf_link_hash_table* htab = st.htab;
  const elf_backend_record* bed = st.bed;
  elf_file_data* tdata = st.tdata;

  // 1. A shared object needs a final link of its own format.
  if (st.dynamic &&
      (info->relocatable || htab == nullptr || info->output_obx->target != aobx->target))
    return fail(info->relocatable ? obx_error_invalid_operation : obx_error_wrong_format);

  // 2.
  const uint32_t machine = tdata->header.e_machine;
  if (info->warn_alternate_machine && machine != bed->e_machine_value &&
      ((bed->alt_machine_1 != 0 && machine == bed->alt_machine_1) ||
       (bed->alt_machine_2 != 0 && machine == bed->alt_machine_2)))
    info->callbacks->einfo(_obx_msg("%P: alternate ELF machine code found (%d) in %B, "
                                    "expecting %d\n"),
                           static_cast<int>(machine), aobx,
                           static_cast<int>(bed->e_machine_value));

  // 3.
  if ((info->output_executable || info->output_shared) &&
      !add_warning_sections(aobx, info, st.dynamic))
    return false;

  // 4.
  st.add_needed = true;
  if (!st.dynamic) {
    if (info->output_shared && htab != nullptr && info->output_obx->target == aobx->target &&
        !htab->dynamic_sections_created && !_obx_elf_link_create_dynamic_sections(aobx, info))
      return false;
  } else {
    if (aobx->sections != nullptr && aobx->sections->info_kind == 4)
      _obx_abort(source_name, 3564, "elf_link_add_object_symbols");
    st.add_needed = (tdata->link_class & (DYN_AS_NEEDED | DYN_DT_NEEDED | DYN_NO_NEEDED)) == 0;
    const char* soname = nullptr;
    const char* audit = nullptr;
    if (!read_dynamic_section(aobx, htab, &soname, &audit)) return false;
    // No section of a shared object is linked.
    obx_section_list_clear(aobx);

    const char* name = soname;
    if (name == nullptr || *name == '\0') name = tdata->dt_name;
    if (name == nullptr || *name == '\0') name = aobx->filename;
    tdata->dt_name = name;
    const int ret = elf_add_dt_needed_tag(aobx, info, name, st.add_needed);
    if (ret < 0) return false;
    // The same shared object again: it is in the link already.
    if (ret > 0) return true;
    tdata->dt_audit = audit;
  }

  // 5. The external symbols.
  const elf_internal_section_header* hdr =
      st.dynamic && tdata->dynsymtab_index != 0 ? &tdata->dynsymtab_header : &tdata->symtab_header;
  const uint64_t symsize = bed->class_info->symbol_size;
  const uint64_t symcount = symsize != 0 ? hdr->sh_size / symsize : 0;
  if (tdata->bad_symtab) {
    st.extsymoff = 0;
  } else {
    st.extsymoff = std::min<uint64_t>(hdr->sh_info, symcount);
  }
  st.extsymcount = symcount - st.extsymoff;
  if (st.extsymcount != 0) {
    st.isymbuf.reset(obx_elf_get_elf_syms(aobx, const_cast<elf_internal_section_header*>(hdr),
                                          st.extsymcount, st.extsymoff, nullptr, nullptr,
                                          nullptr));
    if (st.isymbuf == nullptr) return false;
    st.links = static_cast<elf_link_hash_symbol**>(
        obx_zalloc2(aobx, st.extsymcount, sizeof(elf_link_hash_symbol*)));
    if (st.links == nullptr) return false;
    tdata->symbol_hashes = st.links;
    if (htab == nullptr) {
      // Read once and kept on the input: the generic final link writes
      // these very symbols.
      if (!obx_generic_link_read_symbols(aobx)) return false;
      st.canonical = aobx->output_symbols;
      // Every symbol but the null one, in the ELF order, or none is tied.
      if (st.canonical != nullptr && aobx->symbol_count == symcount - 1)
        st.canonical_count = aobx->symbol_count;
    }
  }

  // 6. A shared object's versions.
  if (st.dynamic) {
    if (!_obx_elf_slurp_version_tables(aobx, info->version_imported_by_default)) return false;
    if (tdata->dynversym_index != 0) {
      const elf_internal_section_header* vhdr = &tdata->dynversym_header;
      // One entry per dynamic symbol, or the names could not be told.
      if (vhdr->sh_size / sizeof(elf_external_versym) < symcount) {
        _obx_error_handler(_obx_msg("%B: .gnu.version has %lu entries for %lu dynamic symbols"),
                           aobx, static_cast<unsigned long>(vhdr->sh_size / 2),
                           static_cast<unsigned long>(symcount));
        return fail(obx_error_wrong_format);
      }
      if (symcount != 0) {
        if (!_obx_elf_fits_in_file(aobx, vhdr->sh_offset, vhdr->sh_size))
          return fail(obx_error_wrong_format);
        st.versym.reset(static_cast<uint8_t*>(obx_malloc(vhdr->sh_size)));
        if (st.versym == nullptr ||
            !_obx_elf_read_at(aobx, vhdr->sh_offset, st.versym.get(), vhdr->sh_size))
          return false;
      }
    }
  }

  // 7.
  if ((tdata->link_class & DYN_AS_NEEDED) != 0 && htab != nullptr) {
    if (!take_snapshot(htab, st.links, st.extsymcount, &st.snap)) return false;
    if (!info->callbacks->notice(info, nullptr, aobx, nullptr, notice_as_needed, 0, nullptr))
      return false;
  }

  // 8.
  for (uint64_t i = 0; i < st.extsymcount; ++i)
    if (!add_one_symbol(st, i)) return false;

  // 9.
  st.versym.reset();
  st.isymbuf.reset();

  // 10. Not needed after all: the table goes back to what it was.
  if (!st.add_needed && (tdata->link_class & DYN_AS_NEEDED) != 0 && st.snap.block != nullptr) {
    if (bed->dropped_input_cleanup != nullptr && !bed->dropped_input_cleanup(aobx, info))
      return false;
    restore_snapshot(htab, st.links, &st.snap);
    if (!info->callbacks->notice(info, nullptr, aobx, nullptr, notice_not_needed, 0, nullptr))
      return false;
    return true;
  }

  // 11.
  if (st.snap.block != nullptr) {
    if (!info->callbacks->notice(info, nullptr, aobx, nullptr, notice_needed, 0, nullptr))
      return false;
    st.snap.block.reset();
  }

  // 12.
  if (htab != nullptr &&
      !resolve_nondefault_versions(aobx, info, st.nondefault, st.links, st.extsymcount))
    return false;

  // 13.
  if (st.weaks != nullptr && !find_weak_aliases(aobx, info, st.weaks, st.links, st.extsymcount))
    return false;

  // 14.
  if (bed->check_directives != nullptr && !bed->check_directives(aobx, info)) return false;

  // 15.
  if (!st.dynamic && htab != nullptr && bed->check_relocs != nullptr &&
      tdata->object_id == htab->target_id && bed->relocs_compatible != nullptr &&
      bed->relocs_compatible(aobx->target, info->output_obx->target) &&
      !check_relocations(aobx, info))
    return false;

  // 16.
  if (!st.dynamic && !info->traditional_format && htab != nullptr && info->strip_mode != 3 &&
      info->strip_mode != 1 && !link_stabs(aobx, htab))
    return false;

  // 17.
  if (htab != nullptr && st.add_needed) {
    auto* n = static_cast<elf_link_loaded_list*>(obx_alloc(aobx, sizeof(elf_link_loaded_list)));
    if (n == nullptr) return false;
    n->owner = aobx;
    n->next = htab->loaded;
    htab->loaded = n;
  }
  return true;
}

int elf_add_dt_needed_tag(obx* aobx, obx_link_info* info, const char* name, bool add) {
  if (!_obx_elf_link_create_dynstrtab(aobx, info)) return -1;
  elf_link_hash_table* htab = elf_hash_table(info);
  const uint64_t strindex = _obx_elf_strtab_add(htab->dynstr, name, true);
  if (strindex == elf_strtab_failed) return -1;

  if (_obx_elf_strtab_refcount(htab->dynstr, strindex) != 1) {
    // Known already: perhaps as the name of a DT_NEEDED entry.
    obx_section* sdyn = linker_dynamic_section(htab);
    if (sdyn != nullptr && sdyn->contents != nullptr) {
      const elf_class_info* cls = elf_backend_of(htab->dynamic_object)->class_info;
      const obx_size_type entsize = cls->dynamic_entry_size;
      for (obx_size_type pos = 0; entsize != 0 && pos <= sdyn->size && entsize <= sdyn->size - pos;
           pos += entsize) {
        elf_internal_dynamic dyn;
        cls->swap_dyn_in(htab->dynamic_object, sdyn->contents + pos, &dyn);
        if (dyn.d_tag == DT_NEEDED && dyn.d_val == strindex) {
          _obx_elf_strtab_delref(htab->dynstr, strindex);
          return 1;
        }
      }
    }
  }

  if (!add) {
    _obx_elf_strtab_delref(htab->dynstr, strindex);
    return 0;
  }
  if (!_obx_elf_link_create_dynamic_sections(htab->dynamic_object, info) ||
      !_obx_elf_add_dynamic_entry(info, DT_NEEDED, strindex))
    return -1;
  return 0;
}

bool on_needed_list(const char* name, const needed_list* list) {
  if (name == nullptr) return false;
  for (; list != nullptr; list = list->next)
    if (list->name != nullptr && std::strcmp(name, list->name) == 0) return true;
  return false;
}

bool _obx_elf_add_dynamic_entry(obx_link_info* info, uint64_t tag, uint64_t value) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  obx_section* s = linker_dynamic_section(htab);
  if (s == nullptr) {
    obx_assert(source_name, 3180);
    return fail(obx_error_invalid_operation);
  }
  obx* dynobj = htab->dynamic_object;
  const elf_class_info* cls = elf_backend_of(dynobj)->class_info;
  const obx_size_type entsize = cls->dynamic_entry_size;
  if (s->size > ~obx_size_type{0} - entsize) return fail(obx_error_no_memory);
  const obx_size_type newsize = s->size + entsize;
  // From the dynamic object's arena, which goes with it; the few entries
  // make the copies cheap.
  auto* contents = static_cast<uint8_t*>(obx_alloc(dynobj, newsize));
  if (contents == nullptr) return false;
  if (s->size != 0 && s->contents != nullptr) std::memcpy(contents, s->contents, s->size);
  elf_internal_dynamic dyn{};
  dyn.d_tag = tag;
  dyn.d_val = value;
  cls->swap_dyn_out(dynobj, &dyn, contents + s->size);
  s->contents = contents;
  s->size = newsize;
  return true;
}

int elf_sort_symbol(const elf_link_hash_symbol* a, const elf_link_hash_symbol* b) {
  const obx_vma va = a->root.def_value;
  const obx_vma vb = b->root.def_value;
  if (va != vb) return va < vb ? -1 : 1;
  const int32_t ia = a->root.def_section->id;
  const int32_t ib = b->root.def_section->id;
  if (ia != ib) return ia < ib ? -1 : 1;
  if (a->size != b->size) return a->size < b->size ? -1 : 1;
  return 0;
}
