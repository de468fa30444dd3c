// Format recognition and setting the format of an output.
#pragma once

#include "obx/obx.h"

struct obx_target;

bool obx_check_format(obx* aobx, obx_format format);
bool obx_check_format_matches(obx* aobx, obx_format format, char*** matching);
bool obx_set_format(obx* aobx, obx_format format);
const char* obx_format_string(obx_format format);

// The vectors recognition walks. The library uses the registered list, the
// default vector and the associated list; tests pass lists of their own.
struct obx_recognition_vectors {
  const obx_target* const* vectors;  // ended by a null pointer
  const obx_target* default_vector;
  const obx_target* const* associated;  // ended by a null pointer
};
bool _obx_check_format_matches_over(obx* aobx, obx_format format, char*** matching,
                                    const obx_recognition_vectors& over);

// State a recogniser saves before it changes a descriptor, so that a failed
// attempt can be undone. The caller zero-fills the record; the recogniser
// sets marker itself, to its first arena block after the save.
struct obx_preserve {
  void* marker;
  void* private_data;
  uint32_t flags;
  const obx_arch_info* arch_info;
  obx_section* sections;
  obx_section* section_last;
  uint32_t section_count;
  obx_hash_table section_table;
};

bool obx_preserve_save(obx* aobx, obx_preserve* preserve);
void obx_preserve_restore(obx* aobx, obx_preserve* preserve);
void obx_preserve_finish(obx* aobx, obx_preserve* preserve);
