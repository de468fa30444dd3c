// The descriptor queries whose answers come from the ELF back-end record of
// a vector and the ELF data of a file: address size and printing, the
// global pointer, program-header requests, machine codes and page sizes. A
// vector without a record answers as the formats without ELF do.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/target.h"

namespace {

// The back-end record of an ELF vector; none for other flavours.
const elf_backend_record* elf_record(const obx_target* target) {
  if (target->flavour != obx_target_elf_flavour) return nullptr;
  return static_cast<const elf_backend_record*>(target->backend_data);
}

const elf_backend_record* elf_record(const obx* aobx) { return elf_record(aobx->target); }

// The ELF data of an object file of an ELF vector; none otherwise.
elf_file_data* elf_object_data(const obx* aobx) {
  if (aobx->format != OBX_FORMAT_OBJECT || elf_record(aobx) == nullptr) return nullptr;
  return elf_file_data_of(aobx);
}

}  // namespace

int obx_get_arch_size(obx* aobx) {
  if (const elf_backend_record* bed = elf_record(aobx)) return bed->class_info->address_bits;
  return -1;
}

int obx_get_sign_extend_vma(obx* aobx) {
  if (const elf_backend_record* bed = elf_record(aobx))
    return bed->feature_bits.sign_extend_addresses;
  const char* name = aobx->target->name;
  static constexpr const char* sign_extending[] = {
      "pe-i386", "pei-i386", "pe-x86-64", "pei-x86-64", "pe-arm-wince-little",
      "pei-arm-wince-little", "aixcoff-rs6000",
  };
  if (std::strncmp(name, "coff-go32", sizeof "coff-go32" - 1) == 0) return 1;
  for (const char* s : sign_extending)
    if (std::strcmp(name, s) == 0) return 1;
  if (std::strncmp(name, "mach-o", sizeof "mach-o" - 1) == 0) return 0;
  obx_set_error(obx_error_wrong_format);
  return -1;
}

uint32_t obx_get_gp_size(obx* aobx) {
  const elf_file_data* data = elf_object_data(aobx);
  return data != nullptr ? data->gp_size : 0;
}

void obx_set_gp_size(obx* aobx, uint32_t size) {
  if (elf_file_data* data = elf_object_data(aobx)) data->gp_size = size;
}

obx_vma _obx_get_gp_value(obx* aobx) {
  const elf_file_data* data = elf_object_data(aobx);
  return data != nullptr ? data->gp_value : 0;
}

void _obx_set_gp_value(obx* aobx, obx_vma value) {
  if (aobx == nullptr) obx_abort();
  if (elf_file_data* data = elf_object_data(aobx)) data->gp_value = value;
}

bool is32bit(obx* aobx) {
  if (const elf_backend_record* bed = elf_record(aobx))
    return bed->class_info->class_code == ELFCLASS32;
  return obx_arch_bits_per_address(aobx) <= 32;
}

void obx_sprintf_vma(obx* aobx, char* buf, obx_vma value) {
  if (is32bit(aobx))
    std::snprintf(buf, 17, "%08" PRIx64, value & 0xffffffffu);
  else
    std::snprintf(buf, 17, "%016" PRIx64, value);
}

void obx_fprintf_vma(obx* aobx, void* stream, obx_vma value) {
  auto* file = static_cast<FILE*>(stream);
  if (is32bit(aobx))
    std::fprintf(file, "%08" PRIx64, value & 0xffffffffu);
  else
    std::fprintf(file, "%016" PRIx64, value);
}

bool obx_record_phdr(obx* aobx, uint64_t type, bool flags_valid, uint32_t flags, bool at_valid,
                     obx_vma at, bool includes_filehdr, bool includes_phdrs, uint32_t count,
                     obx_section** secs) {
  if (aobx->target->flavour != obx_target_elf_flavour) return true;
  elf_file_data* tdata = elf_file_data_of(aobx);
  // A descriptor whose format is not set yet has nowhere to keep the plan.
  if (tdata == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  auto* m = static_cast<elf_segment_plan*>(obx_zalloc(aobx, elf_segment_plan_size(count)));
  if (m == nullptr) return false;
  m->p_type = type;
  m->p_flags = flags;
  m->p_paddr = at;
  m->flags_valid = flags_valid;
  m->paddr_valid = at_valid;
  m->holds_file_header = includes_filehdr;
  m->holds_program_headers = includes_phdrs;
  m->count = count;
  for (uint32_t i = 0; i < count; ++i) m->sections[i] = secs[i];

  elf_segment_plan** tail = &tdata->segment_map;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = m;
  return true;
}

bool obx_alt_mach_code(obx* aobx, int alternative) {
  elf_file_data* data = elf_object_data(aobx);
  if (data == nullptr) return false;
  const elf_backend_record* bed = elf_record(aobx);
  uint32_t code;
  switch (alternative) {
    case 0:
      data->header.e_machine = static_cast<uint16_t>(bed->e_machine_value);
      return true;
    case 1:
      code = bed->alt_machine_1;
      break;
    case 2:
      code = bed->alt_machine_2;
      break;
    default:
      return false;
  }
  if (code == 0) return false;
  data->header.e_machine = static_cast<uint16_t>(code);
  return true;
}

obx_vma obx_emul_get_maxpagesize(const char* emul) {
  const obx_target* target = obx_find_target(emul, nullptr);
  const elf_backend_record* bed = target != nullptr ? elf_record(target) : nullptr;
  return bed != nullptr ? bed->max_page_size : 0;
}

obx_vma obx_emul_get_commonpagesize(const char* emul) {
  const obx_target* target = obx_find_target(emul, nullptr);
  const elf_backend_record* bed = target != nullptr ? elf_record(target) : nullptr;
  return bed != nullptr ? bed->common_page_size : 0;
}

void obx_emul_set_maxpagesize(const char* emul, obx_vma size) {
  const obx_target* target = obx_find_target(emul, nullptr);
  if (target != nullptr) obx_elf_set_pagesize(target, size, obx_max_page_size, target);
}

void obx_emul_set_commonpagesize(const char* emul, obx_vma size) {
  const obx_target* target = obx_find_target(emul, nullptr);
  if (target != nullptr) obx_elf_set_pagesize(target, size, obx_common_page_size, target);
}

void obx_elf_set_pagesize(const obx_target* target, obx_vma size, obx_page_size_kind which,
                          const obx_target* first) {
  // The page sizes are the one part of a back-end record that changes at
  // run time, for every descriptor of the vector at once.
  if (const elf_backend_record* bed = elf_record(target)) {
    auto* record = const_cast<elf_backend_record*>(bed);
    if (which == obx_max_page_size)
      record->max_page_size = size;
    else
      record->common_page_size = size;
  }
  // The vector of the other byte order follows; the walk stops when it
  // comes back to where it began.
  if (target->alternative_target != nullptr && target->alternative_target != first)
    obx_elf_set_pagesize(target->alternative_target, size, which, first);
}
