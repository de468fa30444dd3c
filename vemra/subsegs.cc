// Interim sections: library sections of the output.

#include "vemra/subsegs.h"

#include "obx/section.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"

obx_section* now_seg;
int now_subseg;

void subsegs_begin() {
  now_seg = nullptr;
  now_subseg = 0;
}

obx_section* subseg_new(const char* name, int subseg) {
  obx_section* sec = obx_make_section_old_way(stdoutput, name);
  vemra_assert(sec != nullptr, VEMRA_SOURCE_ROOT "subsegs");
  subseg_set(sec, subseg);
  return sec;
}

void subseg_set(obx_section* sec, int subseg) {
  now_seg = sec;
  now_subseg = subseg;
}

void subsegs_finish() {}
void subsegs_print_statistics(FILE*) {}
