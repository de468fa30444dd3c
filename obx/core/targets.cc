// The registered target vectors and the selection of a vector by name.
//
// The order of _obx_target_vector is the order in which format recognition
// tries the vectors, so it decides which vector wins among equal matches.
// A name is looked up first among the vector names and then, as a
// configuration triplet, in obx_target_match; a program that names no target
// gets the default vector, or whatever OXELTARGET names.
#include <fnmatch.h>

#include <cstdlib>
#include <cstring>

#include "obx/core/archinfo.h"
#include "obx/obx.h"
#include "obx/target.h"

// The declared size leaves room for the closing null after the twelve vectors. Loops over the
// registry stop at that null and not at a count, so it has to stay the last entry.
const obx_target* const _obx_target_vector[_obx_target_vector_entries] = {
    &obx_elf32_amigaos_vec,
    &obx_elf32_powerpc_vec,
    &obx_elf32_powerpcle_vec,
    &obx_elf32_little_generic_vec,
    &obx_elf32_big_generic_vec,
    &plugin_vec,
    &srec_vec,
    &symbolsrec_vec,
    &verilog_vec,
    &tekhex_vec,
    &binary_vec,
    &ihex_vec,
    nullptr,
};
// The lookups walk this pointer and not the array, and they dereference it without a check, so it
// may not be null.
const obx_target* const* obx_target_vector = _obx_target_vector;

// Slot 0 is writable: obx_set_default_target replaces it, and a null there makes obx_find_target
// fall back to the first registered vector.
const obx_target* obx_default_vector[2] = {&obx_elf32_amigaos_vec, nullptr};

const obx_target* const _obx_associated_vector[] = {nullptr};
const obx_target* const* obx_associated_vector = _obx_associated_vector;

// A row without a vector takes the vector of the next row that has one.
const obx_target_match_row obx_target_match[] = {
    {"powerpc-*-amiga*", &obx_elf32_amigaos_vec},
    {"powerpc-*-*bsd*", nullptr},
    {"powerpc-*-elf*", nullptr},
    {"powerpc-*-sysv4*", nullptr},
    {"powerpc-*-eabi*", nullptr},
    {"powerpc-*-solaris2*", nullptr},
    {"powerpc-*-linux-*", nullptr},
    {"powerpc-*-rtems*", nullptr},
    {"powerpc-*-chorus*", &obx_elf32_powerpc_vec},
    {"powerpc-*-kaos*", &obx_elf32_powerpc_vec},
    {"powerpc-*-lynxos*", &obx_elf32_powerpc_vec},
    {"powerpc-*-netware*", &obx_elf32_powerpc_vec},
    {"powerpc-*-nto*", &obx_elf32_powerpc_vec},
    {"powerpcle-*-nto*", &obx_elf32_powerpcle_vec},
    {"powerpcle-*-elf*", nullptr},
    {"powerpcle-*-sysv4*", nullptr},
    {"powerpcle-*-eabi*", nullptr},
    {"powerpcle-*-solaris2*", nullptr},
    {"powerpcle-*-linux-*", nullptr},
    {"powerpcle-*-vxworks*", &obx_elf32_powerpcle_vec},
    {nullptr, nullptr},
};

// Needs a non-null name. Success leaves the error state alone; failure sets
// obx_error_invalid_target. For example, "powerpc-x-linux-y" is no vector name but fits row 6,
// whose vector is null, so the scan moves on to row 8 and returns obx_elf32_powerpc_vec.
const obx_target* find_target(const char* name) {
  for (const obx_target* const* target = obx_target_vector; *target != nullptr; target++)
    if (strcmp(name, (*target)->name) == 0) return *target;

  for (const obx_target_match_row* match = obx_target_match; match->triplet != nullptr;
       match++) {
    // The pattern must cover the whole name, and the first fitting row decides, so row order
    // matters.
    if (fnmatch(match->triplet, name, 0) != 0) continue;
    while (match->vector == nullptr && match[1].triplet != nullptr) match++;
    // The vector is still null here only if the run of empty rows reached the end of the table,
    // and then the lookup fails.
    if (match->vector != nullptr) return match->vector;
    break;
  }

  obx_set_error(obx_error_invalid_target);
  return nullptr;
}

// An explicit name beats the environment. The descriptor is optional; when given, it receives the
// vector and whether that vector came from the default.
const obx_target* obx_find_target(const char* target_name, obx* aobx) {
  const char* targname = target_name;
  if (targname == nullptr) targname = getenv("OXELTARGET");

  // "default" means the same from the argument or the environment, and as an argument it keeps
  // OXELTARGET from being read.
  if (targname == nullptr || strcmp(targname, "default") == 0) {
    const obx_target* target =
        obx_default_vector[0] != nullptr ? obx_default_vector[0] : obx_target_vector[0];
    if (aobx != nullptr) {
      aobx->target = target;
      aobx->target_defaulted = 1;
    }
    return target;
  }

  // The flag is cleared before the lookup, so an unknown name leaves it 0 while the old target
  // stays in place.
  if (aobx != nullptr) aobx->target_defaulted = 0;
  const obx_target* target = find_target(targname);
  if (target == nullptr) return nullptr;
  if (aobx != nullptr) aobx->target = target;
  return target;
}

bool obx_set_default_target(const char* name) {
  // Naming the current default succeeds without a search, even if that vector is not registered.
  if (obx_default_vector[0] != nullptr && strcmp(name, obx_default_vector[0]->name) == 0)
    return true;
  const obx_target* target = find_target(name);
  if (target == nullptr) return false;
  obx_default_vector[0] = target;
  return true;
}

// The caller frees the array but not the strings, which belong to the vectors.
const char** obx_target_list() {
  size_t count = 0;
  for (const obx_target* const* target = obx_target_vector; *target != nullptr; target++)
    count++;

  // The count is an upper bound: skipped repeats just leave unused slots after the null.
  auto* names = static_cast<const char**>(obx_malloc((count + 1) * sizeof(char*)));
  if (names == nullptr) return nullptr;

  // The first vector may be registered again under another slot; list it once.
  const char** name = names;
  for (const obx_target* const* target = obx_target_vector; *target != nullptr; target++)
    if (target == obx_target_vector || *target != obx_target_vector[0])
      *name++ = (*target)->name;
  *name = nullptr;
  return names;
}

// A nonzero result from the callback accepts the vector and ends the walk. Finding none sets no
// error here.
const obx_target* obx_search_for_target(int (*search_func)(const obx_target*, void*),
                                        void* data) {
  for (const obx_target* const* target = obx_target_vector; *target != nullptr; target++)
    if (search_func(*target, data)) return *target;
  return nullptr;
}

bool _obx_find_arch_match(const char* tname, const char** arch, const char** def_target_arch) {
  size_t tlen = strlen(tname);
  for (; *arch != nullptr; arch++) {
    const char* in_a = strstr(*arch, tname);
    if (in_a == nullptr) continue;
    // The test for the start of the entry comes first, so in_a[-1] is never read before the
    // string. In "powerpc:603", "603" follows the colon and ends the entry, so it fits.
    if ((in_a == *arch || in_a[-1] == ':') && in_a[tlen] == '\0') {
      *def_target_arch = *arch;
      return true;
    }
  }
  return false;
}

const obx_target* obx_get_target_info(const char* target_name, obx* aobx, bool* is_bigendian,
                                      int* underscoring, const char** def_target_arch) {
  // Outputs are reset before the lookup, so a failure reports false, -1 and null.
  if (is_bigendian != nullptr) *is_bigendian = false;
  if (underscoring != nullptr) *underscoring = -1;
  if (def_target_arch != nullptr) *def_target_arch = nullptr;

  const obx_target* target = obx_find_target(target_name, aobx);
  if (target == nullptr) return nullptr;
  if (is_bigendian != nullptr) *is_bigendian = target->data_byte_order == OBX_BIG_ENDIAN;
  if (underscoring != nullptr) *underscoring = target->symbol_leading_char;

  if (def_target_arch != nullptr) {
    const char** arches = obx_arch_list();
    if (arches == nullptr) return target;

    // The part after the first dash is tried as an architecture: "elf32-powerpc" gives "powerpc".
    const char* dash = strchr(target->name, '-');
    if (dash == nullptr) {
      _obx_find_arch_match(target->name, arches, def_target_arch);
    } else if (!_obx_find_arch_match(dash + 1, arches, def_target_arch)) {
      // The cutting writes into the string, so it works on a copy. If the copy fails, the
      // architecture stays null.
      char* name = strdup(dash + 1);
      if (name != nullptr) {
        // Cut trailing "-part"s until what remains names an architecture.
        char* cut;
        while ((cut = strrchr(name, '-')) != nullptr) {
          *cut = '\0';
          if (_obx_find_arch_match(name, arches, def_target_arch)) break;
        }
        free(name);
      }
    }
    // Only the array is freed, so the string stored in *def_target_arch has to outlive it.
    free(arches);
  }
  return target;
}
