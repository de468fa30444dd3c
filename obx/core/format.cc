// Format recognition: which vector's recogniser accepts a file.
//
// Many vectors accept the same file (a big-endian PowerPC object is valid
// "elf32-amigaos", "elf32-powerpc" and "elf32-big"), so the walk ranks the
// matches: a named target first, then lower match priorities, the default
// vector at once. An archive whose index is missing, or whose first member
// belongs to another vector, is only a partial match, used when nothing
// matches fully. Several equally good candidates are an ambiguity, reported
// with their names.
#include "obx/core/format.h"

#include <cstdlib>
#include <cstring>

#include "obx/core/archinfo.h"
#include "obx/core/hash.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

bool valid_format(obx_format format) { return format < OBX_FORMAT_END; }

bool is_reader(const obx* aobx) {
  return aobx->direction == OBX_DIR_READ || aobx->direction == OBX_DIR_BOTH;
}

size_t vector_count(const obx_target* const* vectors) {
  size_t n = 0;
  while (vectors[n] != nullptr) n++;
  return n;
}

// Runs a vector's recogniser from the start of the file. A failed seek sets
// its own error and gives false in *seek_ok.
const obx_target* try_recogniser(obx* aobx, const obx_target* target, obx_format format,
                                 bool* seek_ok) {
  *seek_ok = obx_seek(aobx, 0, SEEK_SET) == 0;
  if (!*seek_ok) return nullptr;
  obx_set_error(obx_error_wrong_format);
  return target->check_format[format](aobx);
}

bool member_check_failed(obx_format format) {
  obx_error err = obx_get_error();
  return format == OBX_FORMAT_ARCHIVE && (err == obx_error_wrong_object_format ||
                                          err == obx_error_file_ambiguously_recognized);
}

}  // namespace

bool _obx_check_format_matches_over(obx* aobx, obx_format format, char*** matching,
                                    const obx_recognition_vectors& over) {
  if (matching != nullptr) *matching = nullptr;

  if (!is_reader(aobx) || !valid_format(aobx->format) || !valid_format(format)) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  if (aobx->format != OBX_FORMAT_UNKNOWN) return aobx->format == format;

  const obx_target* const save_targ = aobx->target;
  const size_t entries = vector_count(over.vectors) + 1;

  // Full matches collect from cell 0, partial ones from cell `entries` on.
  const obx_target** matching_vector = nullptr;
  if (matching != nullptr || *over.associated != nullptr) {
    matching_vector =
        static_cast<const obx_target**>(obx_malloc2(2 * entries, sizeof(*matching_vector)));
    if (matching_vector == nullptr) return false;
  }

  unsigned best_match = 256;
  int best_count = 0;
  int match_count = 0;
  int partial_count = 0;
  const obx_target* right_targ = nullptr;
  const obx_target* partial_targ = nullptr;
  const obx_target* last_recognised = nullptr;
  bool seek_ok = true;

  aobx->format = format;

  if (!aobx->target_defaulted) {
    const obx_target* temp = try_recogniser(aobx, save_targ, format, &seek_ok);
    if (!seek_ok) goto err_ret;
    if (temp != nullptr) {
      right_targ = temp;
      goto ok_ret;
    }
    // Any file is raw binary, but an archive never is.
    if (format == OBX_FORMAT_ARCHIVE && save_targ == &binary_vec) goto err_unrecog;
  }

  for (const obx_target* const* target = over.vectors; *target != nullptr; target++) {
    if (*target == &binary_vec) continue;
    if (!aobx->target_defaulted && *target == save_targ) continue;
    if ((*target)->match_priority > best_match) continue;

    aobx->target = *target;
    const obx_target* temp = try_recogniser(aobx, *target, format, &seek_ok);
    if (!seek_ok) goto err_ret;
    if (temp != nullptr) last_recognised = temp;

    if (temp != nullptr && (format != OBX_FORMAT_ARCHIVE || aobx->has_index)) {
      right_targ = temp;
      if (right_targ == over.default_vector) goto ok_ret;
      if (matching_vector != nullptr) matching_vector[match_count] = temp;
      match_count++;
      if (temp->match_priority < best_match) {
        best_match = temp->match_priority;
        best_count = 0;
      }
      best_count++;
    } else if (temp != nullptr || obx_get_error() == obx_error_wrong_object_format ||
               obx_get_error() == obx_error_file_ambiguously_recognized) {
      if (partial_targ == nullptr || partial_targ != over.default_vector)
        partial_targ = *target;
      if (matching_vector != nullptr) matching_vector[entries + partial_count] = *target;
      partial_count++;
    } else if (obx_get_error() != obx_error_wrong_format) {
      goto err_ret;
    }
  }

  if (best_count == 1) match_count = 1;

  if (match_count == 0) {
    right_targ = partial_targ;
    if (right_targ != nullptr && right_targ == over.default_vector) {
      match_count = 1;
    } else {
      match_count = partial_count;
      if (matching_vector != nullptr)
        for (int i = 0; i < match_count; i++) matching_vector[i] = matching_vector[entries + i];
    }
  }

  if (match_count > 1 && matching_vector != nullptr) {
    for (const obx_target* const* assoc = over.associated; *assoc != nullptr; assoc++) {
      int i = 0;
      while (i < match_count && matching_vector[i] != *assoc) i++;
      if (i < match_count) {
        right_targ = *assoc;
        match_count = 1;
        break;
      }
    }
  }

  if (match_count == 1) {
    aobx->target = right_targ;
    // The descriptor holds the state of the last recogniser that accepted
    // the file; when that was another vector, the chosen one must set it up
    // again, or the descriptor would be left without its format data.
    if (last_recognised != right_targ) {
      const obx_target* temp = try_recogniser(aobx, right_targ, format, &seek_ok);
      if (!seek_ok) goto err_ret;
      // An archive chosen as a partial match fails again on its first
      // member; with the target taken as named that check is skipped.
      if (temp == nullptr && aobx->target_defaulted && member_check_failed(format)) {
        aobx->target_defaulted = 0;
        temp = try_recogniser(aobx, right_targ, format, &seek_ok);
        aobx->target_defaulted = 1;
        if (!seek_ok) goto err_ret;
      }
      if (temp == nullptr) goto err_ret;
    }
    goto ok_ret;
  }

  if (match_count == 0) goto err_unrecog;

  aobx->target = save_targ;
  aobx->format = OBX_FORMAT_UNKNOWN;
  obx_set_error(obx_error_file_ambiguously_recognized);
  if (matching != nullptr) {
    // The caller gets the same block back, each cell now holding a name.
    matching_vector[match_count] = nullptr;
    for (int i = 0; i < match_count; i++) {
      const char* name = matching_vector[i]->name;
      memcpy(&matching_vector[i], &name, sizeof(name));
    }
    *matching = static_cast<char**>(static_cast<void*>(matching_vector));
  } else {
    free(matching_vector);
  }
  return false;

ok_ret:
  if (aobx->direction == OBX_DIR_BOTH) aobx->output_begun = 1;
  free(matching_vector);
  return true;

err_unrecog:
  obx_set_error(obx_error_file_not_recognized);
err_ret:
  aobx->target = save_targ;
  aobx->format = OBX_FORMAT_UNKNOWN;
  free(matching_vector);
  return false;
}

bool obx_check_format_matches(obx* aobx, obx_format format, char*** matching) {
  return _obx_check_format_matches_over(
      aobx, format, matching, {obx_target_vector, obx_default_vector[0], obx_associated_vector});
}

bool obx_check_format(obx* aobx, obx_format format) {
  return obx_check_format_matches(aobx, format, nullptr);
}

bool obx_set_format(obx* aobx, obx_format format) {
  if (is_reader(aobx) || !valid_format(aobx->format) || !valid_format(format)) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  if (aobx->format != OBX_FORMAT_UNKNOWN) return aobx->format == format;

  aobx->format = format;
  if (!aobx->target->set_format[format](aobx)) {
    aobx->format = OBX_FORMAT_UNKNOWN;
    return false;
  }
  return true;
}

const char* obx_format_string(obx_format format) {
  switch (format) {
    case OBX_FORMAT_UNKNOWN:
      return "unknown";
    case OBX_FORMAT_OBJECT:
      return "object";
    case OBX_FORMAT_ARCHIVE:
      return "archive";
    case OBX_FORMAT_CORE:
      return "core";
    default:
      return "invalid";
  }
}

bool obx_preserve_save(obx* aobx, obx_preserve* preserve) {
  preserve->private_data = aobx->private_data;
  preserve->arch_info = aobx->arch_info;
  preserve->flags = aobx->flags;
  preserve->sections = aobx->sections;
  preserve->section_last = aobx->section_last;
  preserve->section_count = aobx->section_count;
  preserve->section_table = aobx->section_table;

  if (!obx_hash_table_init(&aobx->section_table, obx_section_hash_newfunc,
                           sizeof(section_hash_entry))) {
    aobx->section_table = preserve->section_table;
    return false;
  }

  aobx->private_data = nullptr;
  aobx->arch_info = &obx_default_arch_struct;
  aobx->flags &= OBX_FLAGS_SAVED;
  aobx->sections = nullptr;
  aobx->section_last = nullptr;
  aobx->section_count = 0;
  return true;
}

void obx_preserve_restore(obx* aobx, obx_preserve* preserve) {
  obx_hash_table_free(&aobx->section_table);

  aobx->private_data = preserve->private_data;
  aobx->arch_info = preserve->arch_info;
  aobx->flags = preserve->flags;
  aobx->section_table = preserve->section_table;
  aobx->sections = preserve->sections;
  aobx->section_last = preserve->section_last;
  aobx->section_count = preserve->section_count;

  // Everything the failed attempt allocated came after the marker.
  if (preserve->marker != nullptr) {
    obx_release(aobx, preserve->marker);
    preserve->marker = nullptr;
  }
}

void obx_preserve_finish(obx*, obx_preserve* preserve) {
  obx_hash_table_free(&preserve->section_table);
}
