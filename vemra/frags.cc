// Interim fragments: one byte block per section.

#include "vemra/frags.h"

#include <map>

#include "vemra/subsegs.h"

asm_frag zero_address_frag;
asm_frag predefined_address_frag;

namespace {

std::map<obx_section*, asm_frag> section_frags;

}  // namespace

void frag_init() {}

asm_frag* frag_now() {
  asm_frag& frag = section_frags[now_seg];
  frag.section = now_seg;
  return &frag;
}

uint64_t frag_now_fix() { return frag_now()->literal.size(); }

uint8_t* frag_more(size_t n) {
  std::vector<uint8_t>& bytes = frag_now()->literal;
  bytes.resize(bytes.size() + n);
  return bytes.data() + bytes.size() - n;
}

asm_frag* section_frag(obx_section* section) {
  auto it = section_frags.find(section);
  return it == section_frags.end() || it->second.literal.empty() ? nullptr : &it->second;
}
