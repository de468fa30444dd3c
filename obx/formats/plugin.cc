// The plug-in target vector: files that an outside shared object claims.
//
// A plug-in lets the archiver list files that no built-in format
// understands and put their symbols into an archive's index. It is loaded
// at most once per process, on the first recognition attempt through this
// vector, and never unloaded: claimed descriptors point straight into the
// plug-in's symbol arrays. The vector cannot write objects; it reads and
// writes archives as the ELF vectors do.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

#include "obx/core/archinfo.h"
#include "obx/archive/archive.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/formats/plugin-api.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

constexpr const char* plugin_source_name = "/amiga/Morlane/tarvik/repo/obx/plugin";
// The configured program directory, and the plug-in directory as seen from
// it; the running program's own directory takes the first one's place.
constexpr const char* configured_bindir = "/usr/local/amiga/bin";
constexpr const char* configured_plugindir = "/usr/local/amiga/bin/../lib/obx-plugins";

const char* plugin_program_name = nullptr;
const char* plugin_name = nullptr;
void* plugin_handle = nullptr;
obx_plugin_claim_file_fn claim_file = nullptr;
bool have_loaded = false;
bool have_plugin = false;
obx_section fake_section;
obx_section fake_common_section;

// The descriptor being offered to the claim-file hook: the only one the
// plug-in may hang symbols on.
obx* claiming = nullptr;

// The plug-in may keep the vector it was given, so it outlives "onload".
obx_plugin_transfer transfer_vector[4];

struct plugin_data {
  int32_t plugin_symbol_count;
  const obx_plugin_symbol* plugin_symbols;
};

void consistency_report(int line) { obx_assert(plugin_source_name, line); }

int message(int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("obx plugin: ", stdout);
  vfprintf(stdout, format, args);
  fputs("\n", stdout);
  va_end(args);
  return 0;
}

int register_claim_file(obx_plugin_claim_file_fn hook) {
  claim_file = hook;
  return 0;
}

// Calls for any descriptor but the one being claimed, or with symbols
// missing, are refused: they would attach data to a descriptor that never
// asked for it, or leave a null array to be read later.
int add_symbols(void* handle, int count, const obx_plugin_symbol* symbols) {
  auto* aobx = static_cast<obx*>(handle);
  if (aobx == nullptr || aobx != claiming || (count != 0 && symbols == nullptr)) return 1;
  auto* data = static_cast<plugin_data*>(obx_zalloc(aobx, sizeof(plugin_data)));
  if (data == nullptr) return 1;
  data->plugin_symbol_count = count;
  data->plugin_symbols = symbols;
  aobx->private_data = data;
  if (count != 0) aobx->flags |= OBX_HAS_SYMBOLS;
  return 0;
}

int try_load_plugin(const char* path) {
  plugin_handle = dlopen(path, RTLD_NOW);
  if (plugin_handle == nullptr) {
    const char* why = dlerror();
    _obx_error_handler("%s\n", why != nullptr ? why : path);
    return 0;
  }
  auto onload = reinterpret_cast<obx_plugin_onload_fn>(dlsym(plugin_handle, "onload"));
  if (onload == nullptr) {
    plugin_handle = nullptr;
    return 0;
  }

  transfer_vector[0].tag = OBX_PLUGIN_TAG_MESSAGE;
  transfer_vector[0].u.message = message;
  transfer_vector[1].tag = OBX_PLUGIN_TAG_REGISTER_CLAIM_FILE;
  transfer_vector[1].u.register_claim_file = register_claim_file;
  transfer_vector[2].tag = OBX_PLUGIN_TAG_ADD_SYMBOLS;
  transfer_vector[2].u.add_symbols = add_symbols;
  transfer_vector[3].tag = OBX_PLUGIN_TAG_END;
  transfer_vector[3].u.value = 0;

  // A hook registered by a candidate that then failed must neither make the
  // next candidate look initialised nor ever be called.
  if (onload(transfer_vector) != 0 || claim_file == nullptr) {
    claim_file = nullptr;
    plugin_handle = nullptr;
    return 0;
  }
  return 1;
}

int load_plugin() {
  if (plugin_name != nullptr) return try_load_plugin(plugin_name);
  if (plugin_program_name == nullptr) return 0;

  char* dir = make_relative_prefix(plugin_program_name, configured_bindir, configured_plugindir);
  if (dir == nullptr) return 0;
  int found = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* ent = readdir(d)) {
      std::string path = std::string(dir) + "/" + ent->d_name;
      struct stat st;
      if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      found = try_load_plugin(path.c_str());
      if (found) break;
    }
    closedir(d);
  }
  free(dir);
  return found;
}

const obx_target* obx_plugin_object_p(obx* aobx) {
  if (!have_loaded) {
    have_loaded = true;
    have_plugin = load_plugin() != 0;
  }
  if (!have_plugin) return nullptr;

  // A member's bytes sit inside the outermost archive's host file, after
  // the origins of every level of nesting.
  obx* host = aobx;
  int64_t offset = 0;
  for (; host->containing_archive != nullptr; host = host->containing_archive)
    offset += static_cast<int64_t>(host->origin);
  bool member = host != aobx;

  // Memory images and caller streams have no host file to hand over.
  if (host->iovec != &cache_iovec || (host->flags & OBX_IN_MEMORY) != 0) return nullptr;
  auto* stream = static_cast<FILE*>(host->stream);
  if (stream == nullptr) stream = obx_cache_lookup_worker(host, 0);
  if (stream == nullptr) return nullptr;
  int fd = fileno(stream);

  obx_plugin_input_file file{};
  file.name = aobx->filename;
  file.fd = fd;
  file.offset = offset;
  if (member) {
    const obx_archive_member_data* ared = obx_arelt(aobx);
    if (ared == nullptr) return nullptr;
    file.filesize = static_cast<int64_t>(ared->parsed_size);
  } else {
    struct stat st;
    if (fstat(fd, &st) != 0) return nullptr;
    file.filesize = st.st_size;
  }
  file.handle = aobx;

  // Only add_symbols may give the descriptor its data, and a file that is
  // not claimed must come out as it went in.
  void* saved_private = aobx->private_data;
  uint32_t saved_flags = aobx->flags;
  aobx->private_data = nullptr;

  off_t position = lseek(fd, 0, SEEK_CUR);
  int claimed = 0;
  claiming = aobx;
  claim_file(&file, &claimed);
  claiming = nullptr;
  if (position >= 0) lseek(fd, position, SEEK_SET);

  if (claimed == 0) {
    aobx->private_data = saved_private;
    aobx->flags = saved_flags;
    return nullptr;
  }
  return &plugin_vec;
}

// The claimed symbols of an object; an archive or a descriptor whose cached
// data was freed has none.
const plugin_data* plugin_data_of(const obx* aobx) {
  if (aobx->format != OBX_FORMAT_OBJECT) return nullptr;
  return static_cast<const plugin_data*>(aobx->private_data);
}

int64_t obx_plugin_get_symtab_upper_bound(obx* aobx) {
  const plugin_data* data = plugin_data_of(aobx);
  int64_t count = data != nullptr ? data->plugin_symbol_count : 0;
  if (count < 0) {
    consistency_report(__LINE__);
    count = 0;
  }
  return (count + 1) * static_cast<int64_t>(sizeof(obx_symbol*));
}

uint32_t convert_flags(const obx_plugin_symbol& sym) {
  switch (static_cast<uint32_t>(sym.kind)) {
    case OBX_PLUGIN_WEAKDEF:
    case OBX_PLUGIN_WEAKUNDEF:
      return SYM_GLOBAL | SYM_WEAK;
    case OBX_PLUGIN_DEF:
    case OBX_PLUGIN_UNDEF:
    case OBX_PLUGIN_COMMON:
      return SYM_GLOBAL;
    default:
      consistency_report(__LINE__);
      return 0;
  }
}

int64_t obx_plugin_canonicalize_symtab(obx* aobx, obx_symbol** alocation) {
  fake_section.name = ".text";
  fake_common_section.flags = SEC_IS_COMMON;

  const plugin_data* data = plugin_data_of(aobx);
  int64_t count = data != nullptr && data->plugin_symbol_count > 0 ? data->plugin_symbol_count : 0;
  for (int64_t i = 0; i < count; i++) {
    const obx_plugin_symbol& rec = data->plugin_symbols[i];
    auto* s = static_cast<obx_symbol*>(obx_zalloc(aobx, sizeof(obx_symbol)));
    if (s == nullptr) return -1;
    s->owner = aobx;
    s->name = rec.name;
    s->value = 0;
    s->flags = convert_flags(rec);
    switch (static_cast<uint32_t>(rec.kind)) {
      case OBX_PLUGIN_DEF:
      case OBX_PLUGIN_WEAKDEF:
        s->section = &fake_section;
        break;
      case OBX_PLUGIN_UNDEF:
      case OBX_PLUGIN_WEAKUNDEF:
        s->section = obx_und_section_ptr;
        break;
      case OBX_PLUGIN_COMMON:
        s->section = &fake_common_section;
        break;
      default:
        // Every reader of symbols counts on a section. As an undefined
        // symbol without flags (convert_flags gave 0) it stays out of the
        // index while the file's other symbols still go in.
        consistency_report(__LINE__);
        s->section = obx_und_section_ptr;
        break;
    }
    s->target_data.p = const_cast<obx_plugin_symbol*>(&rec);
    alocation[i] = s;
  }
  return count;
}

obx_symbol* obx_plugin_make_empty_symbol(obx* aobx) {
  auto* s = static_cast<obx_symbol*>(obx_zalloc(aobx, sizeof(obx_symbol)));
  if (s != nullptr) s->owner = aobx;
  return s;
}

void obx_plugin_get_symbol_info(obx*, obx_symbol* symbol, obx_symbol_info_record* ret) {
  obx_symbol_info(symbol, ret);
}

// Operations a claimed file cannot support: nothing in the programs should
// reach them.
bool obx_plugin_obx_copy_private_obx_data(obx*, obx*) {
  consistency_report(__LINE__);
  return true;
}

bool obx_plugin_obx_copy_private_section_data(obx*, obx_section*, obx*, obx_section*) {
  consistency_report(__LINE__);
  return true;
}

bool obx_plugin_obx_copy_private_symbol_data(obx*, obx_symbol*, obx*, obx_symbol*) {
  consistency_report(__LINE__);
  return true;
}

bool obx_plugin_obx_print_private_obx_data(obx*, void*) {
  consistency_report(__LINE__);
  return true;
}

char* obx_plugin_core_file_failing_command(obx*) {
  consistency_report(__LINE__);
  return nullptr;
}

int obx_plugin_core_file_failing_signal(obx*) {
  consistency_report(__LINE__);
  return 0;
}

int obx_plugin_core_file_pid(obx*) {
  consistency_report(__LINE__);
  return 0;
}

void obx_plugin_print_symbol(obx*, void*, obx_symbol*, obx_print_symbol_type) {
  consistency_report(__LINE__);
}

int obx_plugin_sizeof_headers(obx*, obx_link_info*) {
  consistency_report(__LINE__);
  return 0;
}

}  // namespace

void obx_plugin_set_program_name(const char* name) { plugin_program_name = name; }

void obx_plugin_set_plugin(const char* path) { plugin_name = path; }

constexpr obx_target plugin_vec = {
    .name = "plugin",
    .flavour = obx_target_unknown_flavour,
    .data_byte_order = OBX_LITTLE_ENDIAN,
    .header_byte_order = OBX_LITTLE_ENDIAN,
    .object_flags = 0x1ff,
    .section_flags = 0x177,
    .symbol_leading_char = 0,
    .archive_pad_char = '/',
    .archive_name_max = 15,
    .match_priority = 0,
    .check_format = {_obx_dummy_target, obx_plugin_object_p, obx_generic_archive_p,
                     _obx_dummy_target},
    .set_format = {obx_false, obx_false, _obx_generic_mkarchive, obx_false},
    .write_contents = {obx_false, obx_false, _obx_write_archive_contents, obx_false},
    .free_cached_info = _obx_free_cached_info,
    .new_section_hook = _obx_generic_new_section_hook,
    .get_section_contents = _obx_generic_get_section_contents,
    .get_section_contents_in_window = _obx_generic_get_section_contents_in_window,
    .copy_private_file_data = obx_plugin_obx_copy_private_obx_data,
    .init_private_section_data = _obx_generic_init_private_section_data,
    .copy_private_section_data = obx_plugin_obx_copy_private_section_data,
    .copy_private_symbol_data = obx_plugin_obx_copy_private_symbol_data,
    .print_private_file_data = obx_plugin_obx_print_private_obx_data,
    .core_file_failing_command = obx_plugin_core_file_failing_command,
    .core_file_failing_signal = obx_plugin_core_file_failing_signal,
    .core_file_matches_executable_p = generic_core_file_matches_executable_p,
    .core_file_pid = obx_plugin_core_file_pid,
    .slurp_armap = obx_slurp_armap,
    .slurp_extended_name_table = _obx_slurp_extended_name_table,
    .construct_extended_name_table = _obx_archive_coff_construct_extended_name_table,
    .truncate_arname = obx_dont_truncate_arname,
    .write_armap = coff_write_armap,
    .read_ar_hdr = _obx_generic_read_ar_hdr,
    .write_ar_hdr = _obx_generic_write_ar_hdr,
    .openr_next_archived_file = obx_generic_openr_next_archived_file,
    .get_elt_at_index = _obx_generic_get_elt_at_index,
    .stat_arch_elt = obx_generic_stat_arch_elt,
    .update_armap_timestamp = obx_true,
    .get_symtab_upper_bound = obx_plugin_get_symtab_upper_bound,
    .canonicalize_symtab = obx_plugin_canonicalize_symtab,
    .make_empty_symbol = obx_plugin_make_empty_symbol,
    .print_symbol = obx_plugin_print_symbol,
    .get_symbol_info = obx_plugin_get_symbol_info,
    .is_local_label_name = obx_generic_is_local_label_name,
    .find_nearest_line_discriminator = _obx_generic_find_nearest_line_discriminator,
    .find_line = _obx_generic_find_line,
    .read_minisymbols = _obx_generic_read_minisymbols,
    .minisymbol_to_symbol = _obx_generic_minisymbol_to_symbol,
    .get_reloc_upper_bound = _obx_norelocs_get_reloc_upper_bound,
    .canonicalize_reloc = _obx_norelocs_canonicalize_reloc,
    .set_arch_mach = obx_default_set_arch_mach,
    .set_section_contents = _obx_generic_set_section_contents,
    .sizeof_headers = obx_plugin_sizeof_headers,
    .get_relocated_section_contents = obx_generic_get_relocated_section_contents,
    .relax_section = obx_generic_relax_section,
    .link_hash_table_create = _obx_generic_link_hash_table_create,
    .link_hash_table_free = _obx_generic_link_hash_table_free,
    .link_add_symbols = _obx_generic_link_add_symbols,
    .link_just_syms = _obx_generic_link_just_syms,
    .copy_link_hash_symbol_type = _obx_generic_copy_link_hash_symbol_type,
    .final_link = _obx_generic_final_link,
    .link_split_section = _obx_generic_link_split_section,
    .gc_sections = obx_generic_gc_sections,
    .lookup_section_flags = obx_generic_lookup_section_flags,
    .merge_sections = obx_generic_merge_sections,
    .is_group_section = obx_generic_is_group_section,
    .discard_group = obx_generic_discard_group,
    .section_already_linked = _obx_generic_section_already_linked,
    .define_common_symbol = obx_generic_define_common_symbol,
};
static_assert(obx_target_slots_filled(plugin_vec));
