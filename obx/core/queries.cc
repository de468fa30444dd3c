// Small operations on descriptors that the rest of the library and the
// programs share.
//
// Most of them are one check and one slot call; their worth is in the
// exact checks and fallbacks. Those answered from ELF records are the ELF
// layer's (elf/elf-queries.cc).
#include "obx/queries.h"

#define HAVE_DECL_BASENAME 1
#include <libiberty/demangle.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "obx/link-order.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

char* concat3(const char* a, size_t alen, const char* b, const char* c) {
  const size_t blen = std::strlen(b);
  const size_t clen = std::strlen(c);
  auto* out = static_cast<char*>(obx_malloc(alen + blen + clen + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, a, alen);
  std::memcpy(out + alen, b, blen);
  std::memcpy(out + alen + blen, c, clen + 1);
  return out;
}

}  // namespace

int64_t obx_get_reloc_upper_bound(obx* aobx, obx_section* asect) {
  if (aobx->format != OBX_FORMAT_OBJECT) {
    obx_set_error(obx_error_invalid_operation);
    return -1;
  }
  return aobx->target->get_reloc_upper_bound(aobx, asect);
}

int64_t obx_canonicalize_reloc(obx* aobx, obx_section* asect, obx_reloc** location,
                               obx_symbol** symbols) {
  if (aobx->format != OBX_FORMAT_OBJECT) {
    obx_set_error(obx_error_invalid_operation);
    return -1;
  }
  return aobx->target->canonicalize_reloc(aobx, asect, location, symbols);
}

void obx_set_reloc(obx*, obx_section* asect, obx_reloc** location, uint32_t count) {
  asect->relocs_out = location;
  asect->reloc_count = count;
}

bool obx_set_file_flags(obx* aobx, uint32_t flags) {
  if (aobx->format != OBX_FORMAT_OBJECT) {
    obx_set_error(obx_error_wrong_format);
    return false;
  }
  if (aobx->direction == OBX_DIR_READ || aobx->direction == OBX_DIR_BOTH) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  // Stored even when refused: callers read back what they asked for.
  aobx->flags = flags;
  if ((flags & aobx->target->object_flags) != flags) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  return true;
}

bool obx_set_start_address(obx* aobx, obx_vma vma) {
  aobx->start_address = vma;
  return true;
}

obx_vma obx_scan_vma(const char* string, const char** end, int base) {
  char* stop;
  const obx_vma value = std::strtoull(string, &stop, base);
  if (end != nullptr) *end = stop;
  return value;
}

uint8_t* obx_get_relocated_section_contents(obx* aobx, obx_link_info* link_info,
                                            obx_link_order* link_order, uint8_t* data,
                                            bool relocatable, obx_symbol** symbols) {
  // The input's own vector knows its relocations.
  obx* aobx2 = aobx;
  if (link_order->kind == obx_indirect_link_order && link_order->section->owner != nullptr)
    aobx2 = link_order->section->owner;
  return aobx2->target->get_relocated_section_contents(aobx, link_info, link_order, data,
                                                       relocatable, symbols);
}

char* obx_demangle(obx* aobx, const char* name, int options) {
  bool skip_lead = false;
  if (aobx != nullptr && *name != '\0' && aobx->target->symbol_leading_char == *name) {
    ++name;
    skip_lead = true;
  }

  // Prefixes of '.' (function descriptors) and '$' are kept as they are.
  const char* const pre = name;
  while (*name == '.' || *name == '$') ++name;
  const size_t pre_len = static_cast<size_t>(name - pre);

  // A symbol version after '@' is not part of the mangled name.
  const char* const suf = std::strchr(name, '@');
  char* alloc = nullptr;
  if (suf != nullptr) {
    const size_t len = static_cast<size_t>(suf - name);
    alloc = static_cast<char*>(obx_malloc(len + 1));
    if (alloc == nullptr) return nullptr;
    std::memcpy(alloc, name, len);
    alloc[len] = '\0';
    name = alloc;
  }

  char* res = cplus_demangle(name, options);
  std::free(alloc);

  if (res == nullptr) {
    if (!skip_lead) return nullptr;
    const size_t len = std::strlen(pre) + 1;
    char* copy = static_cast<char*>(obx_malloc(len));
    if (copy != nullptr) std::memcpy(copy, pre, len);
    return copy;
  }

  if (pre_len == 0 && suf == nullptr) return res;
  char* full = concat3(pre, pre_len, res, suf != nullptr ? suf : "");
  std::free(res);
  return full;
}
