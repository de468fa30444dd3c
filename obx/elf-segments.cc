/*
 * Counts program headers from the output's section list and turns the count into bytes. It starts
 * from two, adds more for the special sections it finds, and lets the back end add its own last.
 * Nothing is stored, so a change to the sections calls for a new count.
 */
#include "obx/elf-segments.h"

#include <cstring>

#include "obx/elf-backend.h"
#include "obx/elf-data.h"
#include "obx/elf.h"
#include "obx/obx.h"
#include "obx/section.h"

namespace {

constexpr const char* kElfSourceName = "/amiga/Morlane/tarvik/repo/obx/elf";

bool is_loaded_note(const obx_section* sec) {
  return (sec->flags & SEC_LOAD) != 0 && sec->name != nullptr &&
         strncmp(sec->name, ".note", 5) == 0;
}

bool section_loaded(obx* abfd, const char* name) {
  const obx_section* sec = obx_get_section_by_name(abfd, name);
  return sec != nullptr && (sec->flags & SEC_LOAD) != 0;
}

}  // namespace

obx_size_type get_program_header_size(obx* abfd, obx_link_info* info) {
  // Text and data.
  obx_size_type segs = 2;
  if (section_loaded(abfd, ".interp")) segs += 2;  // PT_INTERP and PT_PHDR
  if (obx_get_section_by_name(abfd, ".dynamic") != nullptr) ++segs;
  if (section_loaded(abfd, ".eh_frame_hdr")) ++segs;

  for (const obx_section* s = abfd->sections; s != nullptr; s = s->next) {
    if (!is_loaded_note(s)) continue;
    // Alignment powers 2, 2, 3 on three loaded notes in a row give two segments: one for the pair,
    // one for the last.
    ++segs;
    // Notes of word alignment that follow each other share one segment.
    if (s->alignment_power == 2)
      while (s->next != nullptr && s->next->alignment_power == 2 && is_loaded_note(s->next))
        s = s->next;
  }
  for (const obx_section* s = abfd->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_THREAD_LOCAL) != 0) {
      // One header covers the thread-local sections together, so the scan stops at the first.
      ++segs;
      break;
    }
  }

  const elf_backend_record* bed = elf_backend_of(abfd);
  if (bed != nullptr && bed->additional_program_headers != nullptr) {
    const int extra = bed->additional_program_headers(abfd, info);
    if (extra == -1) _obx_abort(kElfSourceName, __LINE__, "get_program_header_size");
    segs += static_cast<obx_size_type>(extra);
  }
  // With a loaded .interp and a .dynamic only, 2 + 2 + 1 = 5 entries.
  return segs * sizeof(elf32_external_phdr);
}
