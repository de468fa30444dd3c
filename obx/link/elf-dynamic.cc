// The dynamic sections of an ELF link, its linkage symbols, and the
// records that decide which symbols enter .dynsym and in what order.
#include "obx/link/elf-dynamic.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"

namespace {

elf_link_hash_symbol* elf_link_hash_lookup(elf_link_hash_table* htab, const char* name, bool create,
                                           bool copy, bool follow) {
  return reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(&htab->root, name, create, copy, follow));
}

elf_link_hash_symbol* as_elf(obx_link_hash_symbol* h) {
  return reinterpret_cast<elf_link_hash_symbol*>(h);
}

uint8_t visibility(const elf_link_hash_symbol* h) { return elf_st_visibility(h->st_other); }

bool hidden_or_internal(const elf_link_hash_symbol* h) {
  return visibility(h) == STV_INTERNAL || visibility(h) == STV_HIDDEN;
}

// A section of the dynamic object, made with these flags and, unless
// power is negative, this alignment.
obx_section* make_section(obx* dynobj, const char* name, uint32_t flags, int power) {
  obx_section* s = obx_make_section_anyway_with_flags(dynobj, name, flags);
  if (s != nullptr && power >= 0) s->alignment_power = static_cast<uint32_t>(power);
  return s;
}

int class_alignment(const elf_backend_record* bed) { return bed->class_info->file_align_log2; }

bool fail_without_elf_table() {
  obx_set_error(obx_error_invalid_operation);
  return false;
}

}  // namespace

elf_link_hash_symbol* _obx_elf_define_linkage_sym(obx* dynobj, obx_link_info* info,
                                                  obx_section* section, const char* name) {
  elf_link_hash_table* htab = elf_hash_table(info);
  const elf_backend_record* bed = elf_backend_of(dynobj);
  if (htab == nullptr || bed == nullptr) {
    fail_without_elf_table();
    return nullptr;
  }

  obx_link_hash_symbol* bh = nullptr;
  if (elf_link_hash_symbol* h = elf_link_hash_lookup(htab, name, false, false, false)) {
    // Whatever the inputs said of the name, the linker defines it.
    h->root.kind = obx_link_hash_new;
    bh = &h->root;
  }
  if (!_obx_generic_link_add_one_symbol(info, dynobj, name, SYM_GLOBAL, section, 0, nullptr, false,
                                        bed->feature_bits.collect, &bh))
    return nullptr;

  elf_link_hash_symbol* h = as_elf(bh);
  h->defined_regular = 1;
  h->non_elf = 0;
  h->elf_type = STT_OBJECT;
  h->st_other = static_cast<uint8_t>((h->st_other & ~3) | STV_HIDDEN);
  if (bed->hide_symbol != nullptr) bed->hide_symbol(info, h, true);
  return h;
}

bool _obx_elf_create_got_section(obx* dynobj, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  const elf_backend_record* bed = elf_backend_of(dynobj);
  if (htab == nullptr || bed == nullptr) return fail_without_elf_table();
  if (obx_get_linker_section(dynobj, ".got") != nullptr) return true;

  const uint32_t flags = bed->dynamic_section_flags;
  const int power = class_alignment(bed);
  obx_section* s =
      make_section(dynobj, bed->feature_bits.rela_for_plt_and_copies ? ".rela.got" : ".rel.got",
                   flags | SEC_READONLY, power);
  if (s == nullptr) return false;
  htab->srelgot = s;

  s = make_section(dynobj, ".got", flags, power);
  if (s == nullptr) return false;
  htab->sgot = s;

  if (bed->feature_bits.want_got_plt) {
    s = make_section(dynobj, ".got.plt", flags, power);
    if (s == nullptr) return false;
    htab->sgotplt = s;
  }

  // The GOT header opens the last of them, and _GLOBAL_OFFSET_TABLE_ marks
  // its start.
  s->size += bed->got_header_size;
  if (bed->feature_bits.want_got_symbol) {
    elf_link_hash_symbol* h = _obx_elf_define_linkage_sym(dynobj, info, s, "_GLOBAL_OFFSET_TABLE_");
    htab->got_symbol = h;
    if (h == nullptr) return false;
  }
  return true;
}

bool _obx_elf_link_create_dynstrtab(obx* input, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return fail_without_elf_table();
  if (htab->dynamic_object == nullptr) htab->dynamic_object = input;
  if (htab->dynstr == nullptr) {
    htab->dynstr = _obx_elf_strtab_init();
    if (htab->dynstr == nullptr) return false;
  }
  return true;
}

bool _obx_elf_link_create_dynamic_sections(obx* input, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return fail_without_elf_table();
  if (htab->dynamic_sections_created) return true;
  if (!_obx_elf_link_create_dynstrtab(input, info)) return false;

  obx* dynobj = htab->dynamic_object;
  const elf_backend_record* bed = elf_backend_of(dynobj);
  if (bed == nullptr) return fail_without_elf_table();
  const uint32_t flags = bed->dynamic_section_flags;
  const int power = class_alignment(bed);

  if (info->output_executable &&
      make_section(dynobj, ".interp", flags | SEC_READONLY, -1) == nullptr)
    return false;
  if (make_section(dynobj, ".gnu.version_d", flags | SEC_READONLY, power) == nullptr ||
      make_section(dynobj, ".gnu.version", flags | SEC_READONLY, 1) == nullptr ||
      make_section(dynobj, ".gnu.version_r", flags | SEC_READONLY, power) == nullptr ||
      make_section(dynobj, ".dynsym", flags | SEC_READONLY, power) == nullptr ||
      make_section(dynobj, ".dynstr", flags | SEC_READONLY, -1) == nullptr)
    return false;

  obx_section* dynamic = make_section(dynobj, ".dynamic", flags, power);
  if (dynamic == nullptr) return false;
  if (_obx_elf_define_linkage_sym(dynobj, info, dynamic, "_DYNAMIC") == nullptr) return false;

  if (info->want_sysv_hash) {
    obx_section* s = make_section(dynobj, ".hash", flags | SEC_READONLY, power);
    if (s == nullptr) return false;
    elf_section_info_of(s)->header.sh_entsize = bed->class_info->hash_entry_size;
  }
  if (info->want_gnu_hash) {
    obx_section* s = make_section(dynobj, ".gnu.hash", flags | SEC_READONLY, power);
    if (s == nullptr) return false;
    elf_section_info_of(s)->header.sh_entsize = bed->class_info->address_bits == 64 ? 0 : 4;
  }

  // The back end adds its own sections (or asks for the generic ones of
  // _obx_elf_create_dynamic_sections); a record without the hook cannot
  // make a dynamic link, and says so rather than leaving an older error.
  if (bed->create_dynamic_sections == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  if (!bed->create_dynamic_sections(dynobj, info)) return false;
  htab->dynamic_sections_created = 1;
  return true;
}

bool _obx_elf_create_dynamic_sections(obx* dynobj, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  const elf_backend_record* bed = elf_backend_of(dynobj);
  if (htab == nullptr || bed == nullptr) return fail_without_elf_table();

  const uint32_t flags = bed->dynamic_section_flags;
  const int power = class_alignment(bed);
  const bool rela = bed->feature_bits.rela_for_plt_and_copies;

  uint32_t pltflags = flags;
  if (bed->feature_bits.plt_not_loaded)
    pltflags &= ~(SEC_CODE | SEC_LOAD | SEC_HAS_CONTENTS);
  else
    pltflags |= SEC_ALLOC | SEC_CODE | SEC_LOAD;
  if (bed->feature_bits.plt_read_only) pltflags |= SEC_READONLY;

  obx_section* s = make_section(dynobj, ".plt", pltflags, bed->feature_bits.plt_alignment_log2);
  if (s == nullptr) return false;
  htab->splt = s;
  if (bed->feature_bits.want_plt_symbol) {
    elf_link_hash_symbol* h =
        _obx_elf_define_linkage_sym(dynobj, info, s, "_PROCEDURE_LINKAGE_TABLE_");
    htab->plt_symbol = h;
    if (h == nullptr) return false;
  }

  const char* relplt = bed->relplt_name != nullptr ? bed->relplt_name
                       : rela                      ? ".rela.plt"
                                                   : ".rel.plt";
  s = make_section(dynobj, relplt, flags | SEC_READONLY, power);
  if (s == nullptr) return false;
  htab->srelplt = s;

  if (!_obx_elf_create_got_section(dynobj, info)) return false;

  if (bed->feature_bits.want_dynbss) {
    // Copies of shared objects' data; nothing of it is in the file.
    if (make_section(dynobj, ".dynbss", SEC_ALLOC | SEC_LINKER_CREATED, -1) == nullptr)
      return false;
    // The copy relocations, in every link that is not a shared one, whether
    // or not a copy follows.
    if (!info->output_shared && make_section(dynobj, rela ? ".rela.bss" : ".rel.bss",
                                             flags | SEC_READONLY, power) == nullptr)
      return false;
  }
  return true;
}

bool obx_elf_link_record_dynamic_symbol(obx_link_info* info, elf_link_hash_symbol* h) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return fail_without_elf_table();
  if (h->dynamic_index != -1) return true;

  // A hidden definition stays in the output; only references to hidden
  // symbols of other objects need the dynamic linker.
  if (hidden_or_internal(h) && h->root.kind != obx_link_hash_undefined &&
      h->root.kind != obx_link_hash_undefweak) {
    h->forced_local = 1;
    if (!htab->relocatable_executable) return true;
  }

  h->dynamic_index = static_cast<int64_t>(htab->dynamic_symbol_count);
  ++htab->dynamic_symbol_count;

  if (htab->dynstr == nullptr) {
    htab->dynstr = _obx_elf_strtab_init();
    if (htab->dynstr == nullptr) return false;
  }

  // .dynstr holds the name without its version; the version goes to the
  // version sections. The link symbol's own name is left as it is.
  const char* name = h->root.root.string;
  const char* at = std::strchr(name, '@');
  uint64_t indx;
  if (at != nullptr) {
    const std::string bare(name, static_cast<size_t>(at - name));
    indx = _obx_elf_strtab_add(htab->dynstr, bare.c_str(), true);
  } else {
    indx = _obx_elf_strtab_add(htab->dynstr, name, false);
  }
  if (indx == elf_strtab_failed) return false;
  h->dynstr_offset = indx;
  return true;
}

void obx_elf_link_mark_dynamic_symbol(obx_link_info* info, elf_link_hash_symbol* h,
                                      const elf_internal_symbol* sym) {
  if (h->forced_dynamic || info->relocatable) return;
  const obx_dynamic_list* d = info->dynamic_list;
  const bool data =
      h->elf_type == STT_OBJECT || (sym != nullptr && elf_st_type(sym->st_info) == STT_OBJECT);
  if ((info->all_data_dynamic && data) ||
      (d != nullptr && d->match != nullptr && h->root.kind == obx_link_hash_new &&
       d->match(d->head, nullptr, h->root.root.string) != nullptr))
    h->forced_dynamic = 1;
}

bool obx_elf_record_link_assignment(obx* output, obx_link_info* info, const char* name,
                                    bool provide, bool hidden) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return true;

  elf_link_hash_symbol* h = elf_link_hash_lookup(htab, name, !provide, true, false);
  // A provided symbol that nothing refers to is not defined at all.
  if (h == nullptr) return provide;
  // An assignment to a name that carries a warning works on the symbol the
  // warning wraps; the warning stays.
  while (h->root.kind == obx_link_hash_warning) h = as_elf(h->root.link);

  const elf_backend_record* bed = elf_backend_of(output);
  switch (h->root.kind) {
    case obx_link_hash_defined:
    case obx_link_hash_defweak:
    case obx_link_hash_common:
      break;
    case obx_link_hash_undefweak:
    case obx_link_hash_undefined:
      // The script defines it; it no longer belongs on the undefined list.
      h->root.kind = obx_link_hash_new;
      if (h->root.undef_next != nullptr || htab->root.undefs_tail == &h->root)
        obx_link_repair_undef_list(&htab->root);
      break;
    case obx_link_hash_new:
      obx_elf_link_mark_dynamic_symbol(info, h, nullptr);
      h->non_elf = 0;
      break;
    case obx_link_hash_indirect: {
      // A versioned symbol of a shared object leads to this name: the real
      // symbol now leads here, and this one waits for the script's value.
      elf_link_hash_symbol* hv = h;
      while (hv->root.kind == obx_link_hash_indirect || hv->root.kind == obx_link_hash_warning)
        hv = as_elf(hv->root.link);
      h->root.kind = obx_link_hash_undefined;
      h->root.undef_owner = nullptr;
      hv->root.kind = obx_link_hash_indirect;
      hv->root.link = &h->root;
      if (bed != nullptr && bed->copy_indirect_symbol != nullptr)
        bed->copy_indirect_symbol(info, h, hv);
      break;
    }
    default:
      break;
  }

  if (h->defined_dynamic && !h->defined_regular) {
    // A script value replaces a shared object's definition. The version of
    // that definition goes in either case: once the symbol counts as
    // defined regularly the same field names its version-script node.
    if (provide) {
      // The shared object stays the owner of the reference.
      obx* owner = h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak
                       ? h->root.def_section->owner
                       : nullptr;
      h->root.kind = obx_link_hash_undefined;
      h->root.undef_owner = owner;
    }
    h->version_definition = nullptr;
  }

  h->defined_regular = 1;
  if (hidden) {
    h->st_other = static_cast<uint8_t>((h->st_other & ~3) | STV_HIDDEN);
    if (bed != nullptr && bed->hide_symbol != nullptr) bed->hide_symbol(info, h, true);
  }

  // A hidden symbol the shared objects knew stays out of .dynsym.
  if (!info->relocatable && h->dynamic_index != -1 && hidden_or_internal(h)) h->forced_local = 1;

  if ((h->defined_dynamic || h->referenced_dynamic || info->output_shared ||
       (info->output_executable && htab->relocatable_executable)) &&
      h->dynamic_index == -1) {
    if (!obx_elf_link_record_dynamic_symbol(info, h)) return false;
    // The strong symbol of a weak shared definition goes with it.
    elf_link_hash_symbol* weak = h->weak_definition;
    if (weak != nullptr && weak->dynamic_index == -1 &&
        !obx_elf_link_record_dynamic_symbol(info, weak))
      return false;
  }
  return true;
}

int obx_elf_link_record_local_dynamic_symbol(obx_link_info* info, obx* input,
                                             uint64_t input_index) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return 0;
  for (local_dynamic_symbol* e = htab->local_dynamic_symbols; e != nullptr; e = e->next)
    if (e->input == input && e->input_index == input_index) return 1;
  if (!is_elf_descriptor(input)) {
    obx_set_error(obx_error_invalid_operation);
    return 0;
  }

  // An index past the symbol table would read whatever follows it.
  elf_internal_section_header* symtab_hdr = &elf_file_data_of(input)->symtab_header;
  const uint64_t nsyms =
      symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;
  if (input_index >= nsyms) {
    obx_set_error(obx_error_bad_value);
    return 0;
  }

  auto* entry = static_cast<local_dynamic_symbol*>(obx_alloc(input, sizeof(local_dynamic_symbol)));
  if (entry == nullptr) return 0;
  std::memset(entry, 0, sizeof *entry);
  if (obx_elf_get_elf_syms(input, symtab_hdr, 1, input_index, &entry->isym, nullptr, nullptr) ==
      nullptr) {
    obx_release(input, entry);
    return 0;
  }

  // A symbol of a discarded section has nothing to stand for.
  const uint32_t shndx = entry->isym.st_shndx;
  if (shndx != SHN_UNDEF && shndx < SHN_LORESERVE) {
    obx_section* s = obx_section_from_elf_index(input, shndx);
    if (s == nullptr || (s->output_section != nullptr && obx_is_abs_section(s->output_section))) {
      obx_release(input, entry);
      return 2;
    }
  }

  const char* name =
      entry->isym.st_name <= UINT32_MAX
          ? obx_elf_string_from_elf_section(input, symtab_hdr->sh_link,
                                            static_cast<uint32_t>(entry->isym.st_name))
          : nullptr;
  // A name outside the string table has nothing to enter in .dynstr.
  if (name == nullptr) {
    obx_release(input, entry);
    obx_set_error(obx_error_bad_value);
    return 0;
  }
  if (htab->dynstr == nullptr) {
    htab->dynstr = _obx_elf_strtab_init();
    if (htab->dynstr == nullptr) {
      obx_release(input, entry);
      return 0;
    }
  }
  const uint64_t dynstr_index = _obx_elf_strtab_add(htab->dynstr, name, false);
  if (dynstr_index == elf_strtab_failed) {
    obx_release(input, entry);
    return 0;
  }
  entry->isym.st_name = dynstr_index;

  entry->next = htab->local_dynamic_symbols;
  htab->local_dynamic_symbols = entry;
  entry->input = input;
  entry->input_index = input_index;
  entry->dynamic_index = -1;
  ++htab->dynamic_symbol_count;
  // Whatever its binding was, in .dynsym it is local.
  entry->isym.st_info = elf_st_info(STB_LOCAL, elf_st_type(entry->isym.st_info));
  return 1;
}

int64_t _obx_elf_link_lookup_local_dynindx(obx_link_info* info, obx* input, uint64_t input_index) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return -1;
  for (local_dynamic_symbol* e = htab->local_dynamic_symbols; e != nullptr; e = e->next)
    if (e->input == input && e->input_index == input_index) return e->dynamic_index;
  return -1;
}

bool _obx_elf_link_omit_section_dynsym(obx*, obx_link_info* info, obx_section* osec) {
  const elf_section_info* esd = elf_section_info_of(osec);
  // A section whose type is not decided yet may still become PROGBITS or
  // NOBITS.
  const uint32_t type = esd != nullptr ? esd->header.sh_type : SHT_NULL;
  if (type != SHT_PROGBITS && type != SHT_NOBITS && type != SHT_NULL) return true;

  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  if (osec == htab->tls_section) return false;
  if (htab->text_index_section != nullptr)
    return osec != htab->text_index_section && osec != htab->data_index_section;
  if (htab->dynamic_object == nullptr || osec->name == nullptr) return false;
  // The GOT and PLT get their own symbols through _GLOBAL_OFFSET_TABLE_ and
  // the PLT entries.
  static const char* const linker_made[] = {".got", ".got.plt", ".plt"};
  for (const char* name : linker_made) {
    if (std::strcmp(osec->name, name) != 0) continue;
    const obx_section* ip = obx_get_linker_section(htab->dynamic_object, name);
    return ip != nullptr && ip->output_section == osec;
  }
  return false;
}

bool elf_link_renumber_local_hash_table_dynsyms(obx_link_hash_symbol* lh, void* data) {
  elf_link_hash_symbol* h = as_elf(lh);
  auto* count = static_cast<uint64_t*>(data);
  if (h->forced_local && h->dynamic_index != -1) h->dynamic_index = static_cast<int64_t>(++*count);
  return true;
}

bool elf_link_renumber_hash_table_dynsyms(obx_link_hash_symbol* lh, void* data) {
  elf_link_hash_symbol* h = as_elf(lh);
  auto* count = static_cast<uint64_t*>(data);
  if (!h->forced_local && h->dynamic_index != -1) h->dynamic_index = static_cast<int64_t>(++*count);
  return true;
}

uint64_t _obx_elf_link_renumber_dynsyms(obx* output, obx_link_info* info,
                                        uint64_t* section_sym_count) {
  elf_link_hash_table* htab = elf_hash_table(info);
  uint64_t count = 0;
  if (htab == nullptr) {
    if (section_sym_count != nullptr) *section_sym_count = 0;
    return 0;
  }

  if (info->output_shared || htab->relocatable_executable) {
    const elf_backend_record* bed = elf_backend_of(output);
    for (obx_section* p = output->sections; p != nullptr; p = p->next) {
      elf_section_info* esd = elf_section_info_of(p);
      const bool keep = (p->flags & SEC_EXCLUDE) == 0 && (p->flags & SEC_ALLOC) != 0 &&
                        (bed == nullptr || bed->omit_section_dynsym == nullptr ||
                         !bed->omit_section_dynsym(output, info, p));
      if (keep) ++count;
      if (esd != nullptr) esd->dynamic_index = keep ? static_cast<int32_t>(count) : 0;
    }
  }
  if (section_sym_count != nullptr) *section_sym_count = count;

  obx_link_hash_traverse(&htab->root, elf_link_renumber_local_hash_table_dynsyms, &count);
  for (local_dynamic_symbol* p = htab->local_dynamic_symbols; p != nullptr; p = p->next)
    p->dynamic_index = static_cast<int64_t>(++count);
  obx_link_hash_traverse(&htab->root, elf_link_renumber_hash_table_dynsyms, &count);

  // The null symbol at index 0.
  if (count != 0) ++count;
  htab->dynamic_symbol_count = count;
  return count;
}
