// Symbols defined in output sections that the linker client took out of
// the output: each moves to a kept section near the place it had, made
// relative to that section, so that its value stays what it was.
#include "obx/link/excluded-sections.h"

#include "obx/link.h"
#include "obx/obx.h"
#include "obx/section.h"

namespace {

// Whether an output section is still in its owner's list.
bool in_output_list(const obx* output, const obx_section* sec) {
  if (sec->next != nullptr) return sec->next->prev == sec;
  return output->section_last == sec;
}

bool kept(const obx* output, const obx_section* sec) {
  return (sec->flags & SEC_EXCLUDE) == 0 && in_output_list(output, sec);
}

// The one of prev and next that agrees with sec in the flags of mask,
// preferring next.
obx_section* agreeing(obx_section* sec, obx_section* prev, obx_section* next, uint32_t mask) {
  return ((next->flags ^ sec->flags) & mask) == 0 ? next : prev;
}

}  // namespace

obx_section* _obx_nearby_section(obx* output, obx_section* sec, obx_vma addr) {
  obx_section* prev = sec->prev;
  while (prev != nullptr && !kept(output, prev)) prev = prev->prev;

  obx_section* next = prev != nullptr ? prev->next : output->sections;
  while (next != nullptr && !kept(output, next)) next = next->next;

  if (prev == nullptr && next == nullptr) return obx_abs_section_ptr;
  if (next == nullptr) return prev;
  if (prev == nullptr) return next;

  const uint32_t differ = next->flags ^ prev->flags;
  if ((differ & (SEC_ALLOC | SEC_LOAD | SEC_THREAD_LOCAL)) != 0) {
    // A loaded symbol does not move into a section that is not loaded.
    if (((next->flags ^ sec->flags) & (SEC_ALLOC | SEC_THREAD_LOCAL)) == 0 &&
        ((prev->flags & SEC_LOAD) == 0 || (next->flags & SEC_LOAD) != 0))
      return next;
    return prev;
  }
  if ((differ & SEC_READONLY) != 0) return agreeing(sec, prev, next, SEC_READONLY);
  if ((differ & SEC_CODE) != 0) return agreeing(sec, prev, next, SEC_CODE);
  return addr >= next->vma ? next : prev;
}

bool fix_syms(obx_link_hash_symbol* h, void* data) {
  auto* output = static_cast<obx*>(data);
  if (h->kind != obx_link_hash_defined && h->kind != obx_link_hash_defweak) return true;
  obx_section* op = h->def_section->output_section;
  if (op == nullptr || (op->flags & SEC_EXCLUDE) == 0 || op->owner != output ||
      in_output_list(output, op))
    return true;
  const obx_vma val = h->def_value + h->def_section->output_offset + op->vma;
  obx_section* newsec = _obx_nearby_section(output, op, val);
  h->def_value = val - newsec->vma;
  h->def_section = newsec;
  return true;
}

void _obx_fix_excluded_sec_syms(obx* output, obx_link_info* info) {
  obx_link_hash_traverse(info->hash, fix_syms, output);
}
