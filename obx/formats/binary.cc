// Raw binary ("binary"): a file is the bytes of one section ".data" at
// address 0, described by three synthetic symbols. Recognition never picks
// it by itself (match priority 255, and it accepts any file): it answers
// only when the caller named it.
//
// Writing places every loadable section at its load address less the
// lowest one. A section below that address would land before the start of
// the file: it is reported and not written, rather than sought to a
// negative or wrapped position.
#include "obx/formats/binary.h"

#include <cstdio>
#include <cstring>

#include "obx/formats/plain-target.h"

namespace {

constexpr uint32_t binary_section_flags = SEC_HAS_CONTENTS | SEC_DATA | SEC_LOAD | SEC_ALLOC;
static_assert(binary_section_flags == 0x123);
constexpr int binary_symbol_count = 3;

obx_section* binary_section(obx* aobx) { return static_cast<obx_section*>(aobx->private_data); }

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The sections whose bytes the file holds.
bool is_loaded(const obx_section* s) {
  constexpr uint32_t need = SEC_HAS_CONTENTS | SEC_LOAD | SEC_ALLOC;
  return (s->flags & need) == need && (s->flags & SEC_NEVER_LOAD) == 0 && s->size != 0;
}

void binary_layout(obx* aobx) {
  bool found = false;
  obx_vma low = 0;
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    if (is_loaded(s) && (!found || s->lma < low)) {
      low = s->lma;
      found = true;
    }
  }
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    s->file_pos = static_cast<file_ptr>(s->lma - low);
    if ((s->flags & SEC_HAS_CONTENTS) != 0 && (s->flags & SEC_ALLOC) != 0 &&
        (s->flags & SEC_NEVER_LOAD) == 0 && s->size != 0 && s->file_pos < 0)
      _obx_error_handler(
          _obx_msg("Warning: Writing section `%s' to huge (ie negative) file offset 0x%lx."),
          s->name, static_cast<unsigned long>(s->file_pos));
  }
}

}  // namespace

const obx_target* binary_object_p(obx* aobx) {
  if (aobx->target_defaulted) {
    obx_set_error(obx_error_wrong_format);
    return nullptr;
  }
  struct stat statbuf;
  if (obx_stat(aobx, &statbuf) < 0) {
    obx_set_error(obx_error_system_call);
    return nullptr;
  }
  obx_section* sec = obx_make_section_with_flags(aobx, ".data", binary_section_flags);
  if (sec == nullptr) return nullptr;
  sec->vma = 0;
  sec->lma = 0;
  sec->size = static_cast<obx_size_type>(statbuf.st_size);
  sec->file_pos = 0;
  aobx->private_data = sec;
  aobx->symbol_count = binary_symbol_count;
  return aobx->target;
}

bool binary_mkobject(obx*) { return true; }

bool binary_get_section_contents(obx* aobx, obx_section*, void* location, file_ptr offset,
                                 obx_size_type count) {
  if (obx_seek(aobx, offset, SEEK_SET) != 0) return false;
  return obx_bread(location, static_cast<file_ptr>(count), aobx) == static_cast<file_ptr>(count);
}

const char* mangle_name(obx* aobx, const char* suffix) {
  const char* filename = aobx->filename != nullptr ? aobx->filename : "";
  const size_t size = strlen("_binary_") + strlen(filename) + strlen(suffix) + 2;
  auto* buf = static_cast<char*>(obx_alloc(aobx, size));
  if (buf == nullptr) return "";
  snprintf(buf, size, "_binary_%s_%s", filename, suffix);
  for (char* p = buf; *p != '\0'; ++p)
    if (!is_alnum(*p)) *p = '_';
  return buf;
}

int64_t binary_get_symtab_upper_bound(obx*) {
  return (binary_symbol_count + 1) * static_cast<int64_t>(sizeof(obx_symbol*));
}

int64_t binary_canonicalize_symtab(obx* aobx, obx_symbol** alocation) {
  obx_section* sec = binary_section(aobx);
  auto* syms = static_cast<obx_symbol*>(obx_alloc2(aobx, binary_symbol_count, sizeof(obx_symbol)));
  if (syms == nullptr) return -1;
  syms[0] = obx_symbol{.owner = aobx,
                       .name = mangle_name(aobx, "start"),
                       .value = 0,
                       .flags = SYM_GLOBAL,
                       .section = sec,
                       .target_data = {.p = nullptr}};
  syms[1] = obx_symbol{.owner = aobx,
                       .name = mangle_name(aobx, "end"),
                       .value = sec->size,
                       .flags = SYM_GLOBAL,
                       .section = sec,
                       .target_data = {.p = nullptr}};
  syms[2] = obx_symbol{.owner = aobx,
                       .name = mangle_name(aobx, "size"),
                       .value = sec->size,
                       .flags = SYM_GLOBAL,
                       .section = obx_abs_section_ptr,
                       .target_data = {.p = nullptr}};
  for (int i = 0; i < binary_symbol_count; ++i) alocation[i] = &syms[i];
  alocation[binary_symbol_count] = nullptr;
  return binary_symbol_count;
}

bool binary_set_section_contents(obx* aobx, obx_section* section, const void* location,
                                 file_ptr offset, obx_size_type count) {
  // Laid out before the empty write returns: the caller marks output begun
  // after any write, and a layout skipped then would never be made.
  if (!aobx->output_begun) {
    binary_layout(aobx);
    aobx->output_begun = 1;
  }
  if (count == 0) return true;
  if ((section->flags & (SEC_LOAD | SEC_ALLOC)) == 0 || (section->flags & SEC_NEVER_LOAD) != 0)
    return true;
  if (section->file_pos < 0) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  return _obx_generic_set_section_contents(aobx, section, location, offset, count);
}

constexpr obx_target binary_vec =
    obx_plain_vector("binary", obx_target_unknown_flavour, 0x2, 0x17b, 255, false,
                     {
                         .object_p = binary_object_p,
                         .mkobject = binary_mkobject,
                         .write_object_contents = obx_true,
                         .get_section_contents = binary_get_section_contents,
                         .get_symtab_upper_bound = binary_get_symtab_upper_bound,
                         .canonicalize_symtab = binary_canonicalize_symtab,
                         .get_symbol_info = _obx_plain_get_symbol_info,
                         .set_section_contents = binary_set_section_contents,
                     });
