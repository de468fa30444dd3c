// Interim object writer.

#include "vemra/write.h"

#include "obx/obx.h"
#include "obx/section.h"
#include "vemra/frags.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"

namespace {

void section_list_remove(obx* aobx, obx_section* sec) {
  if (sec->prev != nullptr)
    sec->prev->next = sec->next;
  else
    aobx->sections = sec->next;
  if (sec->next != nullptr)
    sec->next->prev = sec->prev;
  else
    aobx->section_last = sec->prev;
  sec->next = sec->prev = nullptr;
  aobx->section_count--;
}

bool in_section_list(obx* aobx, obx_section* sec) {
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next)
    if (s == sec) return true;
  return false;
}

}  // namespace

void write_object_file() {
  // The internal sections are the assembler's own; they never reach the file.
  for (obx_section* internal : {reg_section, expr_section})
    if (internal != nullptr && in_section_list(stdoutput, internal))
      section_list_remove(stdoutput, internal);
  int32_t index = 0;
  for (obx_section* sec = stdoutput->sections; sec != nullptr; sec = sec->next)
    sec->index = index++;

  // With no fix-ups there are no relocations: a relocation flag would only
  // give empty relocation sections. All sizes before the first contents
  // write, which lays the file out.
  for (obx_section* sec = stdoutput->sections; sec != nullptr; sec = sec->next) {
    uint32_t flags = sec->flags & ~SEC_RELOC;
    asm_frag* frag = section_frag(sec);
    if (frag != nullptr) {
      flags |= SEC_HAS_CONTENTS;
      obx_set_section_size(stdoutput, sec, frag->literal.size());
    }
    obx_set_section_flags(stdoutput, sec, flags);
  }
  for (obx_section* sec = stdoutput->sections; sec != nullptr; sec = sec->next) {
    asm_frag* frag = section_frag(sec);
    if (frag != nullptr &&
        !obx_set_section_contents(stdoutput, sec, frag->literal.data(), 0, frag->literal.size()))
      korvo_fatal(_("can't write %s: %s"), out_file_name, obx_errmsg(obx_get_error()));
  }
}

void write_print_statistics(FILE*) {}
