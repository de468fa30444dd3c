// Sizing the dynamic sections: the .dynamic entries, symbol export and
// versions, the version sections, .dynsym, the hash sections and .dynstr.
#include "obx/link/elf-size-dynamic.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-copy.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/eh-frame-hdr.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-hash-sections.h"
#include "obx/link/elf-link.h"
#include "obx/link/elf-symbol-finish.h"
#include "obx/link/elf-versions.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"

namespace {

// These values are fixed by the ELF format for DT_FLAGS. info->dt_flags is written out as it
// stands, so the bits cannot be renumbered here.
constexpr uint64_t DF_SYMBOLIC = 0x2;
constexpr uint64_t DF_BIND_NOW = 0x8;
constexpr uint64_t DF_STATIC_TLS = 0x10;
// Nodelete, initfirst and noopen mean nothing to an executable.
constexpr uint64_t DF_1_EXECUTABLE_IGNORED = 0x68;

// Sizes of the records as they lie in the file, not of the internal structs. In the standard ELF
// layout they are 20, 8, 16 and 16 bytes for verdef, verdaux, verneed and vernaux, and the worked
// offsets below use those numbers.
constexpr uint64_t verdef_size = sizeof(elf_external_verdef);
constexpr uint64_t verdaux_size = sizeof(elf_external_verdaux);
constexpr uint64_t verneed_size = sizeof(elf_external_verneed);
constexpr uint64_t vernaux_size = sizeof(elf_external_vernaux);

// The cast back from the generic entry relies on every entry of this table having been allocated
// as an ELF one. The result is null when the name is not in the table, and callers test for that.
elf_link_hash_symbol* lookup(elf_link_hash_table* htab, const char* name) {
  return reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(&htab->root, name, false, false, false));
}

// Weak definitions count as well as strong ones. Commons and undefined symbols do not.
bool is_defined(const elf_link_hash_symbol* h) {
  return h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak;
}

// The part after the last slash: "out/libx.so" gives "libx.so", and "libx.so" is returned
// unchanged. A null path gives "", so the result can be hashed or added to .dynstr without a
// check. It points into the argument and lives no longer than that.
const char* base_name(const char* path) {
  if (path == nullptr) return "";
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// A string of .dynamic and its entry; false when either fails.
bool add_string_entry(obx_link_info* info, elf_link_hash_table* htab, uint64_t tag,
                      const char* text, uint64_t* indx_out = nullptr) {
  const uint64_t indx = _obx_elf_strtab_add(htab->dynstr, text, true);
  if (indx == elf_strtab_failed) return false;
  if (indx_out != nullptr) *indx_out = indx;
  return _obx_elf_add_dynamic_entry(info, tag, indx);
}

// The stack segment: what the client asked for, else what the inputs'
// .note.GNU-stack sections say.
void size_stack(obx* output, obx_link_info* info) {
  // The flags are the usual segment permission bits: 7 is read, write and execute, 6 is read and
  // write. An explicit request returns early, so the inputs' notes are not consulted, and the
  // executable request wins if both are set.
  elf_file_data* otdata = elf_file_data_of(output);
  if (info->exec_stack_requested) {
    otdata->stack_flags = 7;
    return;
  }
  if (info->noexec_stack_requested) {
    otdata->stack_flags = 6;
    return;
  }
  const elf_backend_record* bed = elf_backend_of(output);
  const bool exec_default = bed != nullptr && bed->feature_bits.executable_stack_by_default;
  obx_section* notesec = nullptr;
  bool exec = false;
  for (obx* in = info->input_obxs; in != nullptr; in = in->link_next) {
    // Shared libraries, finished executables, plugin files and linker-made files are passed over,
    // so that only ordinary inputs have a say in the stack.
    if ((in->flags & (OBX_DYNAMIC | OBX_EXECUTABLE | OBX_PLUGIN | OBX_LINKER_CREATED)) != 0)
      continue;
    if (obx_section* s = obx_get_section_by_name(in, ".note.GNU-stack")) {
      notesec = s;
      // One input with an executable note is enough, and no later input can undo it. An input with
      // no note counts as executable only where the back end has that default.
      if ((s->flags & SEC_CODE) != 0) exec = true;
    } else if (exec_default) {
      exec = true;
    }
  }
  // With no note in any input considered, stack_flags keeps the value it had, even if the back
  // end's default has set exec. One note anywhere is what makes this function decide.
  if (notesec == nullptr) return;
  otdata->stack_flags = exec ? 7 : 6;
  // A relocatable link passes the answer on through the section flags of its own output note, so
  // that a later link reading that object sees the executable request.
  if (info->relocatable && exec && notesec->output_section != nullptr &&
      !obx_is_abs_section(notesec->output_section))
    notesec->output_section->flags |= SEC_CODE;
}

// Sets the symver flag of every literal global pattern that names a
// symbol an object defines under that version.
bool mark_symver_patterns(obx* output, elf_link_hash_table* htab, obx_link_info* info) {
  // Version patterns are written without the character some targets put before each symbol, so it
  // is added before the lookup, or no name would match on those targets.
  const char lead = output->target != nullptr ? output->target->symbol_leading_char : 0;
  for (obx_version_tree* t = info->version_info; t != nullptr; t = t->next) {
    for (obx_version_expr* d = t->globals; d != nullptr; d = d->next) {
      if (!d->literal || d->symver) continue;
      std::string name;
      if (lead != 0) name += lead;
      name += d->pattern;
      const size_t at = name.size();
      name += '@';
      name += t->name != nullptr ? t->name : "";
      // The single-@ spelling is tried first, then the default-version one. For pattern foo in
      // version V1 that is foo@V1, then foo@@V1. The second @ goes in at the saved position, since
      // the pattern itself could contain one.
      elf_link_hash_symbol* h = lookup(htab, name.c_str());
      if (h == nullptr || !is_defined(h)) {
        name.insert(at, 1, '@');
        h = lookup(htab, name.c_str());
      }
      // A definition that comes from a shared library does not satisfy the pattern. The version
      // has to be provided by the objects being linked.
      if (h != nullptr && !h->defined_dynamic && is_defined(h)) d->symver = 1;
    }
  }
  return true;
}

// Fails if a literal global pattern was matched neither by a versioned name (symver) nor through
// the script flag. It must run after mark_symver_patterns, which sets symver. Wildcards are
// exempt, because matching nothing is normal for them. Every unmatched pattern is reported before
// the error is set, so one link shows the full list.
bool report_undefined_versions(obx_link_info* info) {
  if (info->allow_undefined_versions) return true;
  bool any = false;
  for (obx_version_tree* t = info->version_info; t != nullptr; t = t->next) {
    for (obx_version_expr* d = t->globals; d != nullptr; d = d->next) {
      if (d->literal && !d->symver && !d->script) {
        _obx_error_handler("%s: undefined version: %s", d->pattern,
                           t->name != nullptr ? t->name : "");
        any = true;
      }
    }
  }
  if (!any) return true;
  obx_set_error(obx_error_bad_value);
  return false;
}

// An output section can exist without any input having gone into it. Requiring an input keeps tags
// for empty arrays out of .dynamic.
bool output_section_has_input(obx* output, const char* name) {
  obx_section* s = obx_get_section_by_name(output, name);
  return s != nullptr && s->linker_has_input;
}

// Adds an address and size pair for each array section that has input. Both values are 0 for now,
// but the entries must be made here because they count towards the size of .dynamic.
bool size_array_entries(obx_link_info* info) {
  obx* output = info->output_obx;
  if (output_section_has_input(output, ".preinit_array")) {
    // .preinit_array is only allowed in an executable. The walk over the inputs merely names the
    // culprits, one message per file since the break leaves the section loop, and the link fails
    // whether or not a culprit is found.
    if (!info->output_executable) {
      for (obx* in = info->input_obxs; in != nullptr; in = in->link_next) {
        if (!is_elf_descriptor(in)) continue;
        for (obx_section* s = in->sections; s != nullptr; s = s->next) {
          const elf_section_info* esd = elf_section_info_of(s);
          if (esd != nullptr && esd->header.sh_type == SHT_PREINIT_ARRAY) {
            _obx_error_handler("%B: .preinit_array section is not allowed in DSO", in);
            break;
          }
        }
      }
      obx_set_error(obx_error_nonrepresentable_section);
      return false;
    }
    if (!_obx_elf_add_dynamic_entry(info, DT_PREINIT_ARRAY, 0) ||
        !_obx_elf_add_dynamic_entry(info, DT_PREINIT_ARRAYSZ, 0))
      return false;
  }
  if (output_section_has_input(output, ".init_array") &&
      (!_obx_elf_add_dynamic_entry(info, DT_INIT_ARRAY, 0) ||
       !_obx_elf_add_dynamic_entry(info, DT_INIT_ARRAYSZ, 0)))
    return false;
  if (output_section_has_input(output, ".fini_array") &&
      (!_obx_elf_add_dynamic_entry(info, DT_FINI_ARRAY, 0) ||
       !_obx_elf_add_dynamic_entry(info, DT_FINI_ARRAYSZ, 0)))
    return false;
  return true;
}

// DT_INIT or DT_FINI is wanted only if a regular object defines or refers to the symbol. A mention
// in a shared library alone does not count, and a null name means the client has none.
bool init_fini_wanted(elf_link_hash_table* htab, const char* name) {
  if (name == nullptr) return false;
  elf_link_hash_symbol* h = lookup(htab, name);
  return h != nullptr && (h->referenced_regular || h->defined_regular);
}

// The .dynamic entries of the client's options and of the symbols, in the
// order they appear in .dynamic. *soname_indx receives the soname's string.
bool size_dynamic_entries(obx* output, elf_link_hash_table* htab, obx_link_info* info,
                          const char* soname, const char* rpath, const char* filter_shlib,
                          const char* audit, const char* depaudit,
                          const char* const* auxiliary_filters, obx_section** sinterp,
                          uint64_t* soname_indx) {
  obx* dynobj = htab->dynamic_object;
  *sinterp = obx_get_linker_section(dynobj, ".interp");
  // An executable with dynamic sections is expected to have .interp by now. For other outputs null
  // is a normal result and is handed back to the client.
  OBX_ASSERT(*sinterp != nullptr || !info->output_executable);

  if (soname != nullptr && !add_string_entry(info, htab, DT_SONAME, soname, soname_indx))
    return false;
  // Both forms are recorded: the old DT_SYMBOLIC tag here, and the flag bit, which reaches the
  // output later if the caller emits DT_FLAGS.
  if (info->bind_symbolic) {
    if (!_obx_elf_add_dynamic_entry(info, DT_SYMBOLIC, 0)) return false;
    info->dt_flags |= DF_SYMBOLIC;
  }
  if (rpath != nullptr) {
    uint64_t indx;
    if (!add_string_entry(info, htab, DT_RPATH, rpath, &indx)) return false;
    // With new-style tags the path is given under both DT_RPATH and DT_RUNPATH. The two entries
    // share one string, so the second takes its own reference to keep the string table's count
    // right.
    if (info->new_style_dtags) {
      _obx_elf_strtab_addref(htab->dynstr, indx);
      if (!_obx_elf_add_dynamic_entry(info, DT_RUNPATH, indx)) return false;
    }
  }
  if (filter_shlib != nullptr && !add_string_entry(info, htab, DT_FILTER, filter_shlib))
    return false;
  if (auxiliary_filters != nullptr)
    for (const char* const* p = auxiliary_filters; *p != nullptr; ++p)
      if (!add_string_entry(info, htab, DT_AUXILIARY, *p)) return false;
  if (audit != nullptr && !add_string_entry(info, htab, DT_AUDIT, audit)) return false;
  if (depaudit != nullptr && !add_string_entry(info, htab, DT_DEPAUDIT, depaudit)) return false;

  // One state serves all the walks below. A callback reports trouble through state.failed, so the
  // flag is tested after each walk, before the next step relies on its results.
  elf_symbol_walk_state state{.info = info, .failed = false};
  // Exporting comes before version assignment and adjustment, so that those walks see the final
  // set of exported symbols. A dynamic list triggers this walk only for an executable.
  if (info->export_all_dynamic || (info->output_executable && info->dynamic_list_given)) {
    obx_link_hash_traverse(&htab->root, _obx_elf_export_symbol, &state);
    if (state.failed) return false;
  }
  if (!mark_symver_patterns(output, htab, info)) return false;
  obx_link_hash_traverse(&htab->root, _obx_elf_link_assign_sym_version, &state);
  if (state.failed) return false;
  if (!report_undefined_versions(info)) return false;
  // Adjustment runs last of the symbol walks, once exports and versions are settled and undefined
  // versions have been rejected.
  obx_link_hash_traverse(&htab->root, _obx_elf_adjust_dynamic_symbol, &state);
  if (state.failed) return false;

  if (init_fini_wanted(htab, info->init_symbol_name) &&
      !_obx_elf_add_dynamic_entry(info, DT_INIT, 0))
    return false;
  if (init_fini_wanted(htab, info->fini_symbol_name) &&
      !_obx_elf_add_dynamic_entry(info, DT_FINI, 0))
    return false;
  if (!size_array_entries(info)) return false;

  // These tags describe .dynstr and the tables that go with it, so none is added when .dynstr is
  // missing or its output section is the absolute one, meaning it has been dropped from the
  // output.
  obx_section* dynstr = obx_get_linker_section(dynobj, ".dynstr");
  if (dynstr != nullptr && !obx_is_abs_section(dynstr->output_section)) {
    const elf_backend_record* bed = elf_backend_of(output);
    if (info->want_sysv_hash && !_obx_elf_add_dynamic_entry(info, DT_HASH, 0)) return false;
    if (info->want_gnu_hash && !_obx_elf_add_dynamic_entry(info, DT_GNU_HASH, 0)) return false;
    // The DT_STRSZ value is only the size so far. The version sections and later symbols still add
    // strings, and .dynstr is finalized in the second call.
    if (!_obx_elf_add_dynamic_entry(info, DT_STRTAB, 0) ||
        !_obx_elf_add_dynamic_entry(info, DT_SYMTAB, 0) ||
        !_obx_elf_add_dynamic_entry(info, DT_STRSZ, _obx_elf_strtab_size(htab->dynstr)) ||
        !_obx_elf_add_dynamic_entry(info, DT_SYMENT, bed->class_info->symbol_size))
      return false;
  }
  return true;
}

// A global absolute symbol named after a version definition, in .dynsym.
elf_link_hash_symbol* define_version_symbol(obx_link_info* info, elf_link_hash_table* htab,
                                            const char* name, obx_version_tree* node) {
  obx* dynobj = htab->dynamic_object;
  const elf_backend_record* bed = elf_backend_of(dynobj);
  // bh starts null so that the generic code makes or finds the entry by name and returns it here.
  // Its ELF fields are then set by hand, since no input file's symbol table supplies them.
  obx_link_hash_symbol* bh = nullptr;
  // Copied: the soname is the caller's, and need not outlive the call.
  if (!_obx_generic_link_add_one_symbol(info, dynobj, name, SYM_GLOBAL, obx_abs_section_ptr, 0,
                                        nullptr, true, bed != nullptr && bed->feature_bits.collect,
                                        &bh))
    return nullptr;
  auto* h = reinterpret_cast<elf_link_hash_symbol*>(bh);
  // The symbol has to look like an object defined by a regular ELF input before it is recorded as
  // dynamic. The recording also gives it the dynstr_offset that size_version_definitions uses for
  // the version's name.
  h->non_elf = 0;
  h->defined_regular = 1;
  h->elf_type = STT_OBJECT;
  h->version_node = node;
  if (!obx_elf_link_record_dynamic_symbol(info, h)) return nullptr;
  return h;
}

// Writes one definition record at p through the output's swap routine, which sees to byte order.
// aux and next are byte offsets from the start of this record, not from the section, and a next of
// 0 ends the chain.
void put_verdef(obx* output, uint8_t* p, uint16_t flags, uint16_t ndx, uint16_t cnt, uint64_t hash,
                uint64_t aux, uint64_t next) {
  elf_internal_verdef def{};
  def.vd_version = 1;
  def.vd_flags = flags;
  def.vd_ndx = ndx;
  def.vd_cnt = cnt;
  def.vd_hash = hash;
  def.vd_aux = aux;
  def.vd_next = next;
  _obx_elf_swap_verdef_out(output, &def, reinterpret_cast<elf_external_verdef*>(p));
}

// Writes one name record. next is relative to this record and 0 on the last of a definition's
// names. p must have room, as neither writer checks bounds; the sizing pass provides it.
void put_verdaux(obx* output, uint8_t* p, uint64_t name, uint64_t next) {
  elf_internal_verdaux aux{};
  aux.vda_name = name;
  aux.vda_next = next;
  _obx_elf_swap_verdaux_out(output, &aux, reinterpret_cast<elf_external_verdaux*>(p));
}

// .gnu.version_d: the base version, the default version when asked for,
// then one definition per numbered node. Leaves the count in *cdefs.
bool size_version_definitions(obx* output, elf_link_hash_table* htab, obx_link_info* info,
                              const char* soname, uint64_t soname_indx, uint32_t* cdefs) {
  *cdefs = 0;
  obx_section* s = obx_get_linker_section(htab->dynamic_object, ".gnu.version_d");
  // The section is expected to exist once dynamic sections have been created. Its absence is
  // flagged as an internal error, but the link goes on with no definitions.
  if (s == nullptr) {
    OBX_FAIL();
    return true;
  }
  obx_version_tree* verdefs = info->version_info;
  // A node numbered 0 is the anonymous version, which has no definition record. It is skipped at
  // the head here and again in each loop below.
  if (verdefs != nullptr && verdefs->vernum == 0) verdefs = verdefs->next;
  const bool cdv = info->create_default_version;
  if (verdefs == nullptr && !cdv) {
    s->flags |= SEC_EXCLUDE;
    return true;
  }

  // The sizing pass must mirror the writing pass record for record. The base takes 20 + 8 = 28
  // bytes and a default version 20 more, as it shares the base's name record. A node with two
  // dependencies takes 20 + 8 + 16 = 44.
  uint64_t size = verdef_size + verdaux_size;
  uint32_t count = 1;
  if (cdv) {
    size += verdef_size;
    ++count;
  }
  for (obx_version_tree* t = verdefs; t != nullptr; t = t->next) {
    if (t->vernum == 0) continue;
    size += verdef_size + verdaux_size;
    for (obx_version_deps* n = t->deps; n != nullptr; n = n->next) size += verdaux_size;
    ++count;
  }
  auto* contents = static_cast<uint8_t*>(obx_zalloc(output, size));
  if (contents == nullptr && size != 0) return false;
  s->contents = contents;
  s->size = size;

  const char* name;
  uint64_t indx;
  // The base version is named after the soname, or after the output's file name if there is none.
  // The soname string is already in .dynstr from DT_SONAME, so only a reference is added;
  // soname_indx is valid whenever soname is not null.
  if (soname != nullptr) {
    name = soname;
    indx = soname_indx;
    _obx_elf_strtab_addref(htab->dynstr, indx);
  } else {
    name = base_name(output->filename);
    indx = _obx_elf_strtab_add(htab->dynstr, name, false);
    if (indx == elf_strtab_failed) return false;
  }
  const uint64_t base_hash = obx_elf_hash(name);
  uint8_t* p = contents;
  if (cdv) {
    // Two definitions share one name record placed after both. The base at offset 0 has aux 40,
    // the default version at 20 has aux 20, and both reach offset 40.
    put_verdef(output, p, VER_FLG_BASE, 1, 1, base_hash, 2 * verdef_size, verdef_size);
    p += verdef_size;
    if (define_version_symbol(info, htab, name, nullptr) == nullptr) return false;
    // The default version is last in the chain unless some numbered node follows, and then its
    // next is 28, past itself and the shared name record.
    bool more = false;
    for (obx_version_tree* t = verdefs; t != nullptr; t = t->next) more |= t->vernum != 0;
    put_verdef(output, p, 0, 2, 1, base_hash, verdef_size, more ? verdef_size + verdaux_size : 0);
    p += verdef_size;
  } else {
    // Without a default version at least one node follows, since the early return above took the
    // empty case. The next offset can therefore be given without looking.
    put_verdef(output, p, VER_FLG_BASE, 1, 1, base_hash, verdef_size, verdef_size + verdaux_size);
    p += verdef_size;
  }
  put_verdaux(output, p, indx, 0);
  p += verdaux_size;

  for (obx_version_tree* t = verdefs; t != nullptr; t = t->next) {
    if (t->vernum == 0) continue;
    uint32_t cdeps = 0;
    for (obx_version_deps* n = t->deps; n != nullptr; n = n->next) ++cdeps;
    elf_link_hash_symbol* h =
        define_version_symbol(info, htab, t->name != nullptr ? t->name : "", t);
    if (h == nullptr) return false;

    // A version with no patterns that no symbol uses is marked weak: it exists only as a name for
    // other versions to build on.
    const bool weak = t->globals == nullptr && t->locals == nullptr && !t->used;
    uint64_t next = 0;
    // The next definition starts after this record, its own name and its dependencies. With two
    // dependencies that is 20 + 8 * 3 = 44. An anonymous node after a numbered one would break the
    // chain, so it is flagged as an internal error.
    if (t->next != nullptr) {
      if (t->next->vernum != 0)
        next = verdef_size + verdaux_size * (cdeps + 1);
      else
        OBX_FAIL();
    }
    // Index 1 belongs to the base and index 2 to the default version if there is one. The node
    // numbered 1 thus becomes index 2 without a default version and 3 with it. The name count
    // includes the version's own name, hence cdeps + 1.
    put_verdef(output, p, weak ? VER_FLG_WEAK : 0, static_cast<uint16_t>(t->vernum + (cdv ? 2 : 1)),
               static_cast<uint16_t>(cdeps + 1), obx_elf_hash(t->name != nullptr ? t->name : ""),
               verdef_size, next);
    p += verdef_size;

    // The version symbol in .dynsym and this name record use the same string, so the record takes
    // its own reference. The index is also kept in name_indx for later nodes that depend on this
    // one.
    _obx_elf_strtab_addref(htab->dynstr, h->dynstr_offset);
    put_verdaux(output, p, h->dynstr_offset, cdeps != 0 ? verdaux_size : 0);
    t->name_indx = h->dynstr_offset;
    p += verdaux_size;
    for (obx_version_deps* n = t->deps; n != nullptr; n = n->next) {
      uint64_t dep = 0;
      if (n->version_needed != nullptr) {
        // name_indx is filled in as each node is written, so a version must come after those it
        // depends on in the list. An unresolved dependency keeps name 0.
        dep = n->version_needed->name_indx;
        _obx_elf_strtab_addref(htab->dynstr, dep);
      }
      put_verdaux(output, p, dep, n->next != nullptr ? verdaux_size : 0);
      p += verdaux_size;
    }
  }

  if (!_obx_elf_add_dynamic_entry(info, DT_VERDEF, 0) ||
      !_obx_elf_add_dynamic_entry(info, DT_VERDEFNUM, count))
    return false;
  // The count covers the base and the default version too. It matches DT_VERDEFNUM, and the caller
  // passes it on to size_version_needs.
  elf_file_data_of(output)->version_definition_count = count;
  *cdefs = count;
  return true;
}

// .gnu.version_r, from the needed-version records the dependency walk
// builds. Leaves the count in *crefs.
bool size_version_needs(obx* output, elf_link_hash_table* htab, obx_link_info* info, uint32_t cdefs,
                        uint32_t* crefs) {
  *crefs = 0;
  obx_section* s = obx_get_linker_section(htab->dynamic_object, ".gnu.version_r");
  if (s == nullptr) {
    OBX_FAIL();
    return true;
  }
  // Needed versions share one index space with the definitions, so the walk starts from the number
  // of definitions. With none it starts from 1, because ELF reserves index 0 for local symbols and
  // 1 for global ones.
  elf_version_need_state sinfo{.info = info, .failed = false, .vers = cdefs != 0 ? cdefs : 1};
  obx_link_hash_traverse(&htab->root, _obx_elf_link_find_version_dependencies, &sinfo);
  if (sinfo.failed) return false;

  elf_file_data* otdata = elf_file_data_of(output);
  // No symbol needs a version from a library, so the section is excluded and neither DT_VERNEED
  // nor DT_VERNEEDNUM is added.
  if (otdata->version_references == nullptr) {
    s->flags |= SEC_EXCLUDE;
    return true;
  }
  uint64_t size = 0;
  uint32_t count = 0;
  // One need record per library, followed by one auxiliary record per version wanted from it. The
  // loop below writes in the same order, so its pointer ends exactly at size.
  for (elf_internal_verneed* t = otdata->version_references; t != nullptr; t = t->vn_nextref) {
    size += verneed_size;
    for (elf_internal_vernaux* a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
      size += vernaux_size;
    ++count;
  }
  auto* contents = static_cast<uint8_t*>(obx_zalloc(output, size));
  if (contents == nullptr) return false;
  s->contents = contents;
  s->size = size;

  uint8_t* p = contents;
  for (elf_internal_verneed* t = otdata->version_references; t != nullptr; t = t->vn_nextref) {
    uint16_t caux = 0;
    for (elf_internal_vernaux* a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr) ++caux;
    t->vn_version = 1;
    t->vn_cnt = caux;
    // The name recorded for the library is preferred over its path, since the dynamic linker
    // matches this string with the names of loaded libraries. Only an ELF owner has the data to
    // look in; otherwise the last part of the file name is used.
    const elf_file_data* owner = t->vn_owner != nullptr && is_elf_descriptor(t->vn_owner)
                                     ? elf_file_data_of(t->vn_owner)
                                     : nullptr;
    const char* file = owner != nullptr && owner->dt_name != nullptr
                           ? owner->dt_name
                           : base_name(t->vn_owner != nullptr ? t->vn_owner->filename : nullptr);
    const uint64_t file_indx = _obx_elf_strtab_add(htab->dynstr, file, false);
    if (file_indx == elf_strtab_failed) return false;
    t->vn_file = file_indx;
    t->vn_aux = verneed_size;
    // Offsets are relative to the record that holds them. A library with two versions has next 16
    // + 16 * 2 = 48, and the last library has 0.
    t->vn_next = t->vn_nextref != nullptr ? verneed_size + vernaux_size * caux : 0;
    _obx_elf_swap_verneed_out(output, t, reinterpret_cast<elf_external_verneed*>(p));
    p += verneed_size;
    for (elf_internal_vernaux* a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr) {
      const char* vname = a->vna_nodename != nullptr ? a->vna_nodename : "";
      // The dynamic linker compares this hash with the one in the library's own definition, so
      // both sides must use the standard ELF hash of the version name.
      a->vna_hash = obx_elf_hash(vname);
      const uint64_t name_indx = _obx_elf_strtab_add(htab->dynstr, vname, false);
      if (name_indx == elf_strtab_failed) return false;
      a->vna_name = name_indx;
      a->vna_next = a->vna_nextptr != nullptr ? vernaux_size : 0;
      _obx_elf_swap_vernaux_out(output, a, reinterpret_cast<elf_external_vernaux*>(p));
      p += vernaux_size;
    }
  }

  if (!_obx_elf_add_dynamic_entry(info, DT_VERNEED, 0) ||
      !_obx_elf_add_dynamic_entry(info, DT_VERNEEDNUM, count))
    return false;
  otdata->version_reference_count = count;
  *crefs = count;
  return true;
}

}  // namespace

// Stops at the first input whose fix-up fails. Inputs that are not ELF are passed over, as they
// have no group sections of this kind.
bool _obx_elf_size_group_sections(obx_link_info* info) {
  for (obx* in = info->input_obxs; in != nullptr; in = in->link_next)
    if (is_elf_descriptor(in) && !_obx_elf_fixup_group_sections(in, obx_abs_section_ptr))
      return false;
  return true;
}

bool obx_elf_size_dynamic_sections(obx* output, const char* soname, const char* rpath,
                                   const char* filter_shlib, const char* audit,
                                   const char* depaudit, const char* const* auxiliary_filters,
                                   obx_link_info* info, obx_section** sinterp) {
  // Cleared first, so the client finds null on every early return and for static links.
  if (sinterp != nullptr) *sinterp = nullptr;
  uint64_t soname_indx = elf_strtab_failed;
  elf_link_hash_table* htab = elf_hash_table(info);
  // A link whose hash table is not an ELF one has nothing to size here, which counts as success.
  if (htab == nullptr) return true;
  const elf_backend_record* bed = elf_backend_of(output);
  if (bed == nullptr || bed->class_info == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }

  size_stack(output, info);
  // From here on, symbols newly added to the table start with the "no offset" value in place of a
  // reference count. Reference counting belongs to the reading of the inputs, which is over.
  htab->initial_got_refcount = htab->initial_got_offset;
  htab->initial_plt_refcount = htab->initial_plt_offset;
  if (info->relocatable && !_obx_elf_size_group_sections(info)) return false;
  // This hook runs for static and relocatable links too, and before any .dynamic entry is made.
  // The other back end hook, below, needs a dynamic object and runs after symbols have been
  // adjusted.
  if (bed->always_size_sections != nullptr && !bed->always_size_sections(output, info))
    return false;

  obx* dynobj = htab->dynamic_object;
  obx_section* interp = nullptr;
  if (dynobj != nullptr && htab->dynamic_sections_created) {
    if (!size_dynamic_entries(output, htab, info, soname, rpath, filter_shlib, audit, depaudit,
                              auxiliary_filters, &interp, &soname_indx))
      return false;
    if (sinterp != nullptr) *sinterp = interp;
  }

  if (dynobj != nullptr && bed->size_dynamic_sections != nullptr &&
      !bed->size_dynamic_sections(output, info))
    return false;
  // Whether .eh_frame_hdr stays is decided for static links too.
  if (!_obx_elf_maybe_strip_eh_frame_hdr(info)) return false;

  if (dynobj == nullptr || !htab->dynamic_sections_created) return true;

  uint32_t cdefs = 0;
  if (!size_version_definitions(output, htab, info, soname, soname_indx, &cdefs)) return false;

  // DT_FLAGS is used if new-style tags are on and a bit is set, or whenever the static TLS bit is
  // set, which has no older tag. Otherwise immediate binding falls back to DT_BIND_NOW. With old
  // tags, flags 0x8 gives DT_BIND_NOW, while 0x18 gives DT_FLAGS holding both bits.
  const uint64_t flags = info->dt_flags;
  if ((info->new_style_dtags && flags != 0) || (flags & DF_STATIC_TLS) != 0) {
    if (!_obx_elf_add_dynamic_entry(info, DT_FLAGS, flags)) return false;
  } else if ((flags & DF_BIND_NOW) != 0) {
    if (!_obx_elf_add_dynamic_entry(info, DT_BIND_NOW, 0)) return false;
  }
  if (info->dt_flags_1 != 0) {
    // The mask changes info itself, so later readers see the reduced value. If nothing is left,
    // DT_FLAGS_1 is still added, with value 0.
    if (info->output_executable) info->dt_flags_1 &= ~DF_1_EXECUTABLE_IGNORED;
    if (!_obx_elf_add_dynamic_entry(info, DT_FLAGS_1, info->dt_flags_1)) return false;
  }

  uint32_t crefs = 0;
  if (!size_version_needs(output, htab, info, cdefs, &crefs)) return false;

  uint64_t section_sym_count = 0;
  // .gnu.version has one entry per dynamic symbol and is pointless with no versions or no dynamic
  // symbols. The exclusion must be settled here, before the client lays out sections; the second
  // call reads the flag and skips the section.
  if ((cdefs == 0 && crefs == 0) ||
      _obx_elf_link_renumber_dynsyms(output, info, &section_sym_count) == 0) {
    obx_section* versym = obx_get_linker_section(dynobj, ".gnu.version");
    OBX_ASSERT(versym != nullptr);
    if (versym != nullptr) versym->flags |= SEC_EXCLUDE;
  }
  return true;
}

void _obx_elf_init_1_index_section(obx* output, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return;
  for (obx_section* s = output->sections; s != nullptr; s = s->next) {
    // Takes the first allocated, non-excluded section whose symbol is not omitted from .dynsym. If
    // there is none, text_index_section is left as it was.
    if ((s->flags & (SEC_EXCLUDE | SEC_ALLOC)) == SEC_ALLOC &&
        !_obx_elf_link_omit_section_dynsym(output, info, s)) {
      htab->text_index_section = s;
      return;
    }
  }
}

// Picks the first suitable writable section for data, then the first suitable read-only one for
// text. found is carried from one search to the next, so with no read-only candidate the text
// index falls back to the data section. There is no fallback the other way: data_index_section can
// be null.
void _obx_elf_init_2_index_sections(obx* output, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return;
  obx_section* found = nullptr;
  for (obx_section* s = output->sections; s != nullptr; s = s->next) {
    if ((s->flags & (SEC_EXCLUDE | SEC_ALLOC | SEC_READONLY)) == SEC_ALLOC &&
        !_obx_elf_link_omit_section_dynsym(output, info, s)) {
      found = s;
      break;
    }
  }
  htab->data_index_section = found;
  for (obx_section* s = output->sections; s != nullptr; s = s->next) {
    if ((s->flags & (SEC_EXCLUDE | SEC_ALLOC | SEC_READONLY)) == (SEC_ALLOC | SEC_READONLY) &&
        !_obx_elf_link_omit_section_dynsym(output, info, s)) {
      found = s;
      break;
    }
  }
  htab->text_index_section = found;
}

bool obx_elf_size_dynsym_hash_dynstr(obx* output, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return true;
  const elf_backend_record* bed = elf_backend_of(output);
  if (bed == nullptr || bed->class_info == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  // The index sections are chosen before symbols are numbered, because the choice bears on which
  // section symbols go into .dynsym. This runs for static links as well.
  if (bed->init_index_section != nullptr) bed->init_index_section(output, info);
  if (!htab->dynamic_sections_created) return true;

  obx* dynobj = htab->dynamic_object;
  uint64_t section_sym_count = 0;
  // Numbered afresh: symbols may have changed since the first call, and the client may have
  // dropped sections during layout. The count includes the null symbol when there are any dynamic
  // symbols, and all sizes below rest on it.
  const uint64_t dynsymcount = _obx_elf_link_renumber_dynsyms(output, info, &section_sym_count);

  obx_section* s = obx_get_linker_section(dynobj, ".gnu.version");
  OBX_ASSERT(s != nullptr);
  if (s != nullptr && dynsymcount != 0 && (s->flags & SEC_EXCLUDE) == 0) {
    // Guards the multiplication below. Each entry takes 2 bytes, so a count under 2^62 cannot
    // overflow 64 bits.
    if (dynsymcount > (~uint64_t{0} >> 2)) {
      obx_set_error(obx_error_no_memory);
      return false;
    }
    s->size = dynsymcount * sizeof(elf_external_versym);
    s->contents = static_cast<uint8_t*>(obx_zalloc(output, s->size));
    if (s->contents == nullptr) return false;
    if (!_obx_elf_add_dynamic_entry(info, DT_VERSYM, 0)) return false;
  }

  s = obx_get_linker_section(dynobj, ".dynsym");
  OBX_ASSERT(s != nullptr);
  if (s != nullptr) {
    const uint64_t symsize = bed->class_info->symbol_size;
    // The largest count whose product still fits is the maximum divided by the entry size, 24
    // bytes for 64-bit ELF and 16 for 32-bit. The inner test avoids dividing by zero.
    if (dynsymcount > ~uint64_t{0} / (symsize != 0 ? symsize : 1)) {
      obx_set_error(obx_error_no_memory);
      return false;
    }
    s->size = dynsymcount * symsize;
    if (dynsymcount != 0) {
      // Zeroed whole: the null symbol and the section symbols stay so.
      s->contents = static_cast<uint8_t*>(obx_zalloc(output, s->size));
      if (s->contents == nullptr) return false;
    }
  }

  // Reset so that the hash sizing below starts without a bucket count left from before. Both hash
  // sections need the final symbol numbers, so they come after the renumbering.
  htab->bucket_count = 0;
  if (info->want_sysv_hash && !_obx_elf_size_hash_section(output, info)) return false;
  if (info->want_gnu_hash && !_obx_elf_size_gnu_hash_section(output, info)) return false;

  s = obx_get_linker_section(dynobj, ".dynstr");
  OBX_ASSERT(s != nullptr);
  // Finalizing fixes the string offsets and the table's size, so it must follow the last string
  // added and come before the size is read.
  if (!elf_finalize_dynstr(output, info)) return false;
  if (s != nullptr) s->size = _obx_elf_strtab_size(htab->dynstr);

  // One terminator is required and the spares come on top: spare_dynamic_tags of 5 gives 6 null
  // entries. They go in last, because a reader of .dynamic stops at the first DT_NULL.
  for (uint64_t n = 0; n <= info->spare_dynamic_tags; ++n)
    if (!_obx_elf_add_dynamic_entry(info, DT_NULL, 0)) return false;
  return true;
}
