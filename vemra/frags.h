// Fragments of section contents.
//
// Interim: one growing block of bytes per section, enough for the driver's
// object-attribute section; the fragment layer replaces it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct obx_section;

struct asm_frag {
  obx_section* section;
  std::vector<uint8_t> literal;
};

// The placeholders symbols from the command line point at.
extern asm_frag zero_address_frag;
extern asm_frag predefined_address_frag;

void frag_init();
// The current fragment: the one of the current section.
asm_frag* frag_now();
uint64_t frag_now_fix();
// n new bytes at the end of the current fragment.
uint8_t* frag_more(size_t n);
// The fragment of a section, or null when nothing was emitted into it.
asm_frag* section_frag(obx_section* section);
