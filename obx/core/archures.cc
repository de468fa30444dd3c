// Architecture records: lookups by number and by name, compatibility, fill.
//
// The records themselves are static data in per-family lists (cpu-*.cc); this
// file holds the list of lists, the two records that belong to no family list
// and the operations every family shares. Search order is observable: a name
// that several records accept (an empty text, a leading part of a family
// name) selects the first default record in list order, so the order of
// obx_archures_list is part of the interface.
#include <strings.h>

#include <cstring>

#include "obx/core/archinfo.h"
#include "obx/obx.h"
#include "obx/target.h"

// Finds architecture records by number or by name, tests whether two inputs' architectures go
// together, and answers questions about the record an obx points to. Searches walk
// obx_archures_list, follow each family through next and take the first record that fits; a search
// by name leaves the decision to the record's own scan function. An obx holds a pointer to a
// shared constant record, and the accessors that read through it need it to be non-null. That is
// why a failed obx_default_set_arch_mach installs the unknown record.
const obx_arch_info obx_default_arch_struct = {
    .word_bits = 32,
    .address_bits = 32,
    .byte_bits = 8,
    .architecture = obx_arch_unknown,
    .machine = 0,
    .arch_name = "unknown",
    .printable_name = "unknown",
    .section_align_power = 2,
    .is_default = 1,
    .compatible = obx_default_compatible,
    .scan = obx_default_scan,
    .fill = obx_arch_default_fill,
    .next = nullptr,
};

const obx_arch_info obx_plugin_arch = {
    .word_bits = 32,
    .address_bits = 32,
    .byte_bits = 8,
    .architecture = obx_arch_plugin,
    .machine = 0,
    .arch_name = "plugin",
    .printable_name = "plugin",
    .section_align_power = 3,
    .is_default = 1,
    .compatible = obx_default_compatible,
    .scan = obx_default_scan,
    .fill = obx_arch_default_fill,
    .next = nullptr,
};

// The unknown record is not listed here; it serves as a fallback. The closing null is what ends
// the walks.
const obx_arch_info* const obx_archures_list[] = {
    &obx_rs6000_arch[0],
    &obx_powerpc_archs[0],
    &obx_plugin_arch,
    nullptr,
};

const obx_arch_info* obx_get_arch_info(obx* aobx) { return aobx->arch_info; }

// The pointer is stored as it is, so the record must outlive aobx, and a null would break
// accessors such as obx_get_arch.
void obx_set_arch_info(obx* aobx, const obx_arch_info* arg) { aobx->arch_info = arg; }

obx_architecture obx_get_arch(const obx* aobx) { return aobx->arch_info->architecture; }

uint64_t obx_get_mach(const obx* aobx) { return aobx->arch_info->machine; }

uint32_t obx_arch_bits_per_byte(const obx* aobx) { return aobx->arch_info->byte_bits; }

uint32_t obx_arch_bits_per_address(const obx* aobx) { return aobx->arch_info->address_bits; }

const char* obx_printable_name(const obx* aobx) { return aobx->arch_info->printable_name; }

// Machine 0 asks for a family's default record. For obx_arch_plugin, machine 0 finds
// obx_plugin_arch, while machine 5 equals no machine number there and gives null.
const obx_arch_info* obx_lookup_arch(obx_architecture arch, uint64_t machine) {
  for (const obx_arch_info* const* list = obx_archures_list; *list != nullptr; list++)
    for (const obx_arch_info* ap = *list; ap != nullptr; ap = ap->next)
      if (ap->architecture == arch &&
          (ap->machine == machine || (machine == 0 && ap->is_default)))
        return ap;
  return nullptr;
}

const char* obx_printable_arch_mach(obx_architecture arch, uint64_t machine) {
  const obx_arch_info* ap = obx_lookup_arch(arch, machine);
  return ap != nullptr ? ap->printable_name : "UNKNOWN!";
}

uint32_t obx_arch_mach_octets_per_byte(obx_architecture arch, uint64_t machine) {
  const obx_arch_info* ap = obx_lookup_arch(arch, machine);
  // An 8-bit byte gives 8 / 8 = 1, and a pair without a record gives 1 as well, so the result can
  // be used as a factor without a check.
  return ap != nullptr ? ap->byte_bits / 8 : 1;
}

uint32_t obx_octets_per_byte(const obx* aobx) {
  // This goes back through the lists instead of reading the attached record, so an unlisted record
  // such as the unknown one gets the fallback of 1.
  return obx_arch_mach_octets_per_byte(obx_get_arch(aobx), obx_get_mach(aobx));
}

bool obx_default_set_arch_mach(obx* aobx, uint32_t arch, uint64_t machine) {
  aobx->arch_info = obx_lookup_arch(static_cast<obx_architecture>(arch), machine);
  if (aobx->arch_info != nullptr) return true;
  // The lookup has already overwritten the previous record with null, so a failed call does not
  // keep the old architecture.
  aobx->arch_info = &obx_default_arch_struct;
  obx_set_error(obx_error_bad_value);
  return false;
}

const obx_arch_info* obx_scan_arch(const char* string) {
  for (const obx_arch_info* const* list = obx_archures_list; *list != nullptr; list++)
    for (const obx_arch_info* ap = *list; ap != nullptr; ap = ap->next)
      if (ap->scan(ap, string)) return ap;
  return nullptr;
}

namespace {

struct legacy_arch_number {
  uint64_t number;
  obx_architecture architecture;
  uint64_t machine;
};

// Bare processor numbers that older command lines used in place of names.
// Most name families this library has no records for; only 6000 can match.
constexpr legacy_arch_number legacy_arch_numbers[] = {
    {1, obx_architecture(2), 1},         {3, obx_architecture(2), 3},
    {4, obx_architecture(2), 4},         {5, obx_architecture(2), 5},
    {6, obx_architecture(2), 6},         {7, obx_architecture(2), 7},
    {8, obx_architecture(2), 8},         {68000, obx_architecture(2), 1},
    {68010, obx_architecture(2), 3},     {68020, obx_architecture(2), 4},
    {68030, obx_architecture(2), 5},     {68040, obx_architecture(2), 6},
    {68060, obx_architecture(2), 7},     {68332, obx_architecture(2), 8},
    {5200, obx_architecture(2), 10},     {5206, obx_architecture(2), 12},
    {5307, obx_architecture(2), 12},     {5282, obx_architecture(2), 16},
    {5407, obx_architecture(2), 18},     {3000, obx_architecture(8), 3000},
    {4000, obx_architecture(8), 4000},   {32000, obx_architecture(12), 32000},
    {6000, obx_arch_rs6000, 6000},       {7410, obx_architecture(36), 45},
    {7708, obx_architecture(36), 48},    {7729, obx_architecture(36), 61},
    {7750, obx_architecture(36), 64},
};

}  // namespace

// Tries the full names, then family and variant joined together, then a leading part of the family
// name, and last a bare number. The order matters because the later steps accept looser text.
bool obx_default_scan(const obx_arch_info* info, const char* string) {
  // The family name alone fits just the default record, as it does not say which variant is meant.
  if (strcasecmp(string, info->arch_name) == 0 && info->is_default) return true;
  if (strcasecmp(string, info->printable_name) == 0) return true;

  const char* colon = strchr(info->printable_name, ':');
  size_t arch_len = strlen(info->arch_name);
  // Without a colon in the printable name, the text may be the family name, an optional colon and
  // the printable name: for obx_plugin_arch, "plugin:plugin" and "pluginplugin" both match.
  if (colon == nullptr) {
    if (strncasecmp(string, info->arch_name, arch_len) == 0) {
      const char* rest = string + arch_len;
      if (*rest == ':') rest++;
      if (strcasecmp(rest, info->printable_name) == 0) return true;
    }
  } else {
    // The family name run straight into the variant name, "powerpc603".
    size_t n = static_cast<size_t>(colon - info->printable_name);
    // For a printable name "powerpc:603", n is 7: the first 7 characters of "powerpc603" match and
    // the remaining "603" equals the text after the colon. Stepping to string + n is valid because
    // a match of n characters proves the string is that long.
    if (strncasecmp(string, info->printable_name, n) == 0 &&
        strcasecmp(string + n, colon + 1) == 0)
      return true;
  }

  // Skips what the text shares with the family name, this time with case significant. "plug" is
  // used up against "plugin" and so fits the default record, whereas "6000" against "rs6000"
  // differs at once and is left whole for the number search.
  const char* ptr_src = string;
  const char* ptr_tst = info->arch_name;
  while (*ptr_src != '\0' && *ptr_tst != '\0' && *ptr_src == *ptr_tst) {
    ptr_src++;
    ptr_tst++;
  }
  if (*ptr_src == ':') ptr_src++;
  if (*ptr_src == '\0') return info->is_default != 0;

  // Saturating keeps an absurdly long digit run from overflowing; no such
  // number is in the table.
  uint64_t number = 0;
  for (; *ptr_src >= '0' && *ptr_src <= '9'; ptr_src++) {
    // Further digits are still passed over, but number no longer changes. It can reach 10000009 at
    // most, well above the largest number in the table, 68060.
    if (number > 1000000) continue;
    number = number * 10 + static_cast<uint64_t>(*ptr_src - '0');
  }
  // No number occurs twice in the table, so the first hit settles the answer. Text without digits
  // leaves 0, which has no row, and is refused.
  for (const legacy_arch_number& row : legacy_arch_numbers)
    if (row.number == number)
      return row.architecture == info->architecture && row.machine == info->machine;
  return false;
}

// Needs the same architecture and word size, then prefers the higher machine number: of machines 3
// and 5, the record with 5 is returned. Equal numbers give a.
const obx_arch_info* obx_default_compatible(const obx_arch_info* a, const obx_arch_info* b) {
  if (a->architecture != b->architecture) return nullptr;
  if (a->word_bits != b->word_bits) return nullptr;
  if (a->machine > b->machine) return a;
  if (b->machine > a->machine) return b;
  return a;
}

const obx_arch_info* obx_arch_get_compatible(const obx* aobx, const obx* bobx,
                                             bool accept_unknowns) {
  // The first input's record supplies the test, so the order of the arguments can matter when
  // families use different functions.
  if (obx_get_arch(aobx) != obx_arch_unknown && obx_get_arch(bobx) != obx_arch_unknown)
    return aobx->arch_info->compatible(aobx->arch_info, bobx->arch_info);

  // At least one side is unknown here. If both are, uobx is aobx, and an accepted pair yields
  // bobx's unknown record.
  const obx* uobx = obx_get_arch(aobx) == obx_arch_unknown ? aobx : bobx;
  const obx* kobx = uobx == aobx ? bobx : aobx;
  // An unknown input whose target is "binary" is accepted even when accept_unknowns is false.
  if (accept_unknowns ||
      (uobx->target != nullptr && strcmp(uobx->target->name, "binary") == 0))
    return kobx->arch_info;
  return nullptr;
}

// The caller owns the returned array, but the strings in it belong to the records and must not be
// freed. Both walks cover the same constant lists, so the count from the first fits the second.
const char** obx_arch_list() {
  size_t count = 0;
  for (const obx_arch_info* const* list = obx_archures_list; *list != nullptr; list++)
    for (const obx_arch_info* ap = *list; ap != nullptr; ap = ap->next) count++;

  auto* names = static_cast<const char**>(obx_malloc((count + 1) * sizeof(char*)));
  if (names == nullptr) return nullptr;
  size_t i = 0;
  for (const obx_arch_info* const* list = obx_archures_list; *list != nullptr; list++)
    for (const obx_arch_info* ap = *list; ap != nullptr; ap = ap->next)
      names[i++] = ap->printable_name;
  names[i] = nullptr;
  return names;
}

// Fills with zero bytes whatever the byte order or the code flag; the buffer passes to the caller,
// and null means that memory ran out.
void* obx_arch_default_fill(obx_size_type count, bool, bool) {
  void* fill = obx_malloc(count);
  if (fill != nullptr) memset(fill, 0, count);
  return fill;
}
