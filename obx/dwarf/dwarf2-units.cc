// The upper layer of the DWARF 2-4 reader: the per-object state,
// compilation units, the entry scan for functions, inlined calls and
// variables, and the lookups the ELF layer calls.
//
// Units are read from .debug_info one after the other, only as far as a
// question needs, and never forgotten. A unit that cannot be read is skipped
// by its own length: the next unit is still found, and the bad one is not
// met again. A length that runs past the data ends unit reading for the
// object, because nothing after it can be trusted to start a unit.
//
// A relocatable object has every section at address 0, so two functions of
// different sections would share addresses. For the duration of a lookup its
// loaded sections get distinct temporary addresses; the debug data is read
// relocated while they are placed, so that the addresses in .debug_info and
// in the line programs agree with the addresses looked up.
#include <libintl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "obx/core/debuglink.h"
#include "obx/dwarf/dwarf2.h"
#include "obx/core/format.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

void bad_value() { obx_set_error(obx_error_bad_value); }

// Compared without its terminating NUL, so every section name that begins with this text counts as
// debug info.
constexpr char linkonce_info_prefix[] = ".gnu.linkonce.wi.";
constexpr char global_debug_directory[] = "/usr/local/amiga/lib/debug";
// Symbol lookups before the name hash tables are built.
constexpr int32_t hash_trigger = 100;

// hash_off must stay 0, because the state starts out zeroed. From there the status moves once, to
// hash_on or to hash_disabled; hash_on can still drop to hash_disabled, and nothing leads back
// from that.
enum hash_status_value : int32_t { hash_off = 0, hash_on = 1, hash_disabled = 2 };

// The number of bytes a section contributes to the joined debug data. raw_size wins when it is
// set. Loading, placement and follow_info_sections must all measure with this function, or their
// offsets drift apart.
uint64_t data_size(const obx_section* sec) {
  return sec->raw_size != 0 ? sec->raw_size : sec->size;
}

bool is_linkonce_info(const char* name) {
  return std::strncmp(name, linkonce_info_prefix, sizeof linkonce_info_prefix - 1) == 0;
}

bool is_info_name(const dwarf_debug_section* sections, const char* name) {
  return std::strcmp(name, sections[debug_info].uncompressed_name) == 0 ||
         std::strcmp(name, sections[debug_info].compressed_name) == 0 || is_linkonce_info(name);
}

// Iterates over the debug info sections. With no `after` it picks the start by preference: the
// plain name, then the compressed name, then the first linkonce section. With `after` it walks on
// through the section list and accepts any of the three kinds. load_debug_info and
// follow_info_sections both step with it, so they see the same sequence.
obx_section* find_debug_info(obx* aobx, const dwarf_debug_section* sections, obx_section* after) {
  if (after == nullptr) {
    if (obx_section* msec = obx_get_section_by_name(aobx, sections[debug_info].uncompressed_name))
      return msec;
    if (obx_section* msec = obx_get_section_by_name(aobx, sections[debug_info].compressed_name))
      return msec;
    for (obx_section* msec = aobx->sections; msec != nullptr; msec = msec->next)
      if (is_linkonce_info(msec->name)) return msec;
    return nullptr;
  }
  for (obx_section* msec = after->next; msec != nullptr; msec = msec->next)
    if (is_info_name(sections, msec->name)) return msec;
  return nullptr;
}

// An object that is neither executable nor dynamic counts as relocatable.
bool is_relocatable(const obx* aobx) { return (aobx->flags & (OBX_EXECUTABLE | OBX_DYNAMIC)) == 0; }

// Sections of a relocatable object that get a temporary address.
bool takes_part_in_placement(const obx_section* sect, bool* is_debug_info) {
  // A section with an address of its own keeps it. This is also why unset_sections can put back a
  // plain 0. *is_debug_info is not written on this path, so callers may read it only after a true
  // result.
  if (sect->vma != 0) return false;
  *is_debug_info = std::strcmp(sect->name, ".debug_info") == 0 || is_linkonce_info(sect->name);
  // Debug info is normally not loaded, yet it needs an address too; any other section takes part
  // only if it is loaded.
  if (!*is_debug_info && (sect->flags & SEC_LOAD) == 0) return false;
  return data_size(sect) != 0;
}

// Rounds value up to a multiple of 2^power. With value 0x13 and power 2 the mask is 3, and 0x16
// with its low two bits cleared gives 0x14.
uint64_t align_up(uint64_t value, uint32_t power) {
  // Shifting a 64-bit value by 64 or more is undefined, so such a power leaves the value as it is.
  if (power >= 64) return value;
  const uint64_t mask = (uint64_t{1} << power) - 1;
  return (value + mask) & ~mask;
}

// Gives the sections their temporary addresses; pair each successful call with unset_sections. The
// first call works the addresses out and records them, later calls replay the record. It can fail
// only at the allocation, before any address has been changed.
bool place_sections(obx* aobx, obx_dwarf2_state* state) {
  if (!is_relocatable(aobx)) return true;
  // The recorded addresses must be reused exactly, because the debug info already in memory was
  // relocated against them.
  if (state->adjusted_count != 0) {
    for (int32_t i = 0; i < state->adjusted_count; ++i)
      state->adjusted_sections[i].section->vma = state->adjusted_sections[i].address;
    return true;
  }
  int32_t count = 0;
  bool is_debug_info;
  // This pass and the one below apply the same test to sections whose vma is still 0, so the array
  // has one slot for each section placed. A section's vma is set only after its own test.
  for (obx_section* sect = aobx->sections; sect != nullptr; sect = sect->next)
    if (takes_part_in_placement(sect, &is_debug_info)) ++count;
  if (count == 0) return true;
  auto* adjusted = static_cast<dwarf2_adjusted_section*>(
      obx_alloc2(aobx, static_cast<uint64_t>(count), sizeof(dwarf2_adjusted_section)));
  if (adjusted == nullptr) return false;
  state->adjusted_sections = adjusted;
  state->adjusted_count = count;

  // Each section follows the one before it. (Growing the running address by
  // the section's address as well as its size would double it per section
  // and push later sections past what a 32-bit address field can hold.)
  uint64_t last_vma = 0;
  uint64_t last_dwarf = 0;
  for (obx_section* sect = aobx->sections; sect != nullptr; sect = sect->next) {
    if (!takes_part_in_placement(sect, &is_debug_info)) continue;
    const uint64_t sz = data_size(sect);
    if (is_debug_info) {
      // Debug info addresses double as offsets into the joined buffer, where load_debug_info
      // leaves no gaps. Alignment padding here would make the two disagree.
      OBX_ASSERT(sect->alignment_power == 0);
      sect->vma = last_dwarf;
      last_dwarf += sz;
    } else if (last_vma != 0) {
      last_vma = align_up(last_vma, sect->alignment_power);
      sect->vma = last_vma;
      last_vma += sz;
    } else {
      // The first keeps address 0.
      last_vma = sz;
    }
    adjusted->section = sect;
    adjusted->address = sect->vma;
    ++adjusted;
  }
  return true;
}

// Undoes place_sections but keeps the record for the next call. With nothing recorded it does
// nothing.
void unset_sections(obx_dwarf2_state* state) {
  for (int32_t i = 0; i < state->adjusted_count; ++i) state->adjusted_sections[i].section->vma = 0;
}

// Brings all debug info sections of owner into one buffer and points the unit reader at its start.
// With several sections it measures first and then relocates each into its place. The sections of
// a relocatable object must be placed by now, since relocation uses their addresses. On success
// the state owns the buffer.
bool load_debug_info(obx_dwarf2_state* state, obx* owner, obx_section* first,
                     obx_symbol** symbols) {
  const dwarf_debug_section* sections = state->sections;
  uint64_t total = 0;
  uint64_t overhang = 0;
  int count = 0;
  for (obx_section* msec = first; msec != nullptr; msec = find_debug_info(owner, sections, msec)) {
    const uint64_t sz = data_size(msec);
    // Both sizes matter: sz is how far the next section is moved on, widest is how much may be
    // written. With raw_size 0x40 and size 0x50, sz is 0x40 and the overhang is at least 0x10.
    const uint64_t widest = msec->size > msec->raw_size ? msec->size : msec->raw_size;
    // Checked before allocating, so that a corrupt size is refused instead of being used as the
    // size of a buffer.
    if (!_obx_debug_section_fits_file(owner, msec, widest)) {
      dwarf2_report_truncated(sections[debug_info].uncompressed_name);
      return false;
    }
    if (widest - sz > overhang) overhang = widest - sz;
    total += sz;
    ++count;
  }
  uint8_t* buffer = nullptr;
  if (count > 1) {
    // The relocated reader may write a section's full size where only its
    // raw size counts; the overhang keeps that inside the buffer.
    buffer = static_cast<uint8_t*>(obx_malloc(total + overhang + 1));
    if (buffer == nullptr) return false;
    // The sections must be written in ascending order: where one spills past its raw size, the
    // next overwrites the spill with its own data. Since pos + sz never passes total, pos + widest
    // stays within total + overhang.
    uint64_t pos = 0;
    for (obx_section* msec = first; msec != nullptr;
         msec = find_debug_info(owner, sections, msec)) {
      const uint64_t sz = data_size(msec);
      if (sz == 0) continue;
      if (obx_simple_get_relocated_section_contents(owner, msec, buffer + pos, symbols) ==
          nullptr) {
        free(buffer);
        return false;
      }
      pos += sz;
    }
  } else if (!read_section(owner, &sections[debug_info], symbols, 0, &buffer, &total)) {
    return false;
  }
  state->info_memory = buffer;
  state->info_ptr = buffer;
  state->info_end = buffer + total;
  state->info_section = first;
  state->info_section_start = buffer;
  return true;
}

// Moves info_section on once info_ptr has left its data.
void follow_info_sections(obx_dwarf2_state* state) {
  // A loop and not a single step, because a section may be empty. With sizes 0x40, 0 and 0x30,
  // reaching offset 0x40 leaves the first section, passes over the empty one and stops at the
  // third.
  while (state->info_section != nullptr &&
         static_cast<uint64_t>(state->info_ptr - state->info_section_start) >=
             data_size(state->info_section)) {
    obx_section* next = find_debug_info(state->debug_owner, state->sections, state->info_section);
    // The last section stays current once its data is used up; reading ends by info_end, not by
    // this pointer.
    if (next == nullptr) return;
    state->info_section_start += data_size(state->info_section);
    state->info_section = next;
  }
}

}  // namespace

// Creates the per-object state on the first call and loads the debug info from debug_obx, from
// aobx itself, or from the file aobx's debug link names. The state remembers which object supplied
// the data in debug_owner, and units are later read through that object.
bool _obx_dwarf2_slurp_debug_info(obx* aobx, obx* debug_obx,
                                  const dwarf_debug_section* debug_sections, obx_symbol** symbols,
                                  void** pinfo) {
  // True here means that a state exists, not that data was loaded. After a failed first load
  // info_ptr is still null, and find_line tests that.
  if (*pinfo != nullptr) return true;
  auto* state = static_cast<obx_dwarf2_state*>(obx_zalloc(aobx, sizeof(obx_dwarf2_state)));
  if (state == nullptr) return false;
  state->sections = debug_sections;
  // In the slot at once: a load that fails is not tried again.
  *pinfo = state;
  state->symbols = symbols;

  obx* owner = debug_obx != nullptr ? debug_obx : aobx;
  obx_section* msec = find_debug_info(owner, debug_sections, nullptr);
  // The debug link is followed only if the object itself was searched and had nothing; a debug_obx
  // handed in by the caller is taken as it is.
  if (msec == nullptr && owner == aobx) {
    char* debug_filename = obx_follow_gnu_debuglink(aobx, global_debug_directory);
    if (debug_filename == nullptr) return false;
    owner = obx_openr(debug_filename, nullptr);
    // The format check has to come before the section search, which goes through the sections of
    // the opened file.
    if (owner == nullptr || !obx_check_format(owner, OBX_FORMAT_OBJECT) ||
        (msec = find_debug_info(owner, debug_sections, nullptr)) == nullptr) {
      if (owner != nullptr) obx_close(owner);
      free(debug_filename);
      return false;
    }
    // A set debug_filename marks the opened file as belonging to the state: cleanup closes
    // debug_owner only when it is set. The failure path above closes the file itself and leaves it
    // unset.
    state->debug_filename = debug_filename;
  }
  state->debug_owner = owner;
  if (msec == nullptr) return false;

  // Placement goes by aobx, whose addresses will be looked up, even when the debug info comes from
  // another file.
  const bool placed = is_relocatable(aobx);
  if (placed && !place_sections(aobx, state)) return false;
  const bool loaded = load_debug_info(state, owner, msec, symbols);
  // Must run whether or not the load worked, or the object would keep the temporary addresses.
  // find_line places the sections again for its own lookup.
  if (placed) unset_sections(state);
  return loaded;
}

// Units.

dwarf2_comp_unit* parse_comp_unit(obx_dwarf2_state* state, uint64_t unit_length,
                                  const uint8_t* unit_start, unsigned offset_size) {
  OBX_ASSERT(offset_size == 4 || offset_size == 8);
  obx* aobx = state->debug_owner;
  const char* const info_name = state->sections[debug_info].uncompressed_name;
  const uint8_t* info_ptr = state->info_ptr;
  if (!dwarf2_has_room(info_ptr, state->info_end, unit_length)) {
    dwarf2_report_truncated(info_name);
    return nullptr;
  }
  // From here on reads are bounded by the end of this unit, not of the whole data, so a damaged
  // unit cannot run into its neighbour.
  const uint8_t* const end_ptr = info_ptr + unit_length;

  if (!dwarf2_has_room(info_ptr, end_ptr, 2)) {
    dwarf2_report_truncated(info_name);
    return nullptr;
  }
  const unsigned version = static_cast<unsigned>(read_2_bytes(aobx, info_ptr, end_ptr));
  info_ptr += 2;
  if (version != 2 && version != 3 && version != 4) {
    _obx_error_handler(_obx_msg("Dwarf Error: found dwarf version '%u', this reader only handles "
                           "version 2, 3 and 4 information."),
                       version);
    bad_value();
    return nullptr;
  }
  // Covers the two fields read next, the abbreviation offset and the one-byte address size: 5
  // bytes with 4-byte offsets, 9 with 8-byte ones.
  if (!dwarf2_has_room(info_ptr, end_ptr, offset_size + 1)) {
    dwarf2_report_truncated(info_name);
    return nullptr;
  }
  const uint64_t abbrev_offset = offset_size == 4 ? read_4_bytes(aobx, info_ptr, end_ptr)
                                                  : read_8_bytes(aobx, info_ptr, end_ptr);
  info_ptr += offset_size;
  const unsigned addr_size = static_cast<unsigned>(read_1_byte(aobx, info_ptr, end_ptr));
  info_ptr += 1;
  if (addr_size > 8) {
    _obx_error_handler(_obx_msg("Dwarf Error: found address size '%u', this reader can not handle "
                           "sizes greater than '%u'."),
                       addr_size, 8u);
    bad_value();
    return nullptr;
  }
  if (addr_size != 2 && addr_size != 4 && addr_size != 8) {
    _obx_error_handler(
        "Dwarf Error: found address size '%u', this reader can only handle address sizes '2', "
        "'4' and '8'.",
        addr_size);
    bad_value();
    return nullptr;
  }

  dwarf2_abbrev** abbrevs = read_abbrevs(aobx, abbrev_offset, state);
  if (abbrevs == nullptr) return nullptr;
  // From here until the unit is returned, every failure must leave through fail(), or the
  // abbreviation table leaks. Once the unit is on the state's list, cleanup frees the table.
  auto fail = [&]() -> dwarf2_comp_unit* {
    free_abbrevs(abbrevs);
    return nullptr;
  };

  uint64_t abbrev_number;
  if (!dwarf2_take_uleb(aobx, &info_ptr, end_ptr, &abbrev_number)) {
    dwarf2_report_truncated(info_name);
    return fail();
  }
  if (abbrev_number == 0) {
    _obx_error_handler(_obx_msg("Dwarf Error: Bad abbrev number: %u."),
                       static_cast<unsigned>(abbrev_number));
    bad_value();
    return fail();
  }
  // A number above 32 bits must not reach the cast: 0x100000001 would be cut to 1 and find an
  // unrelated abbreviation.
  dwarf2_abbrev* abbrev = abbrev_number > UINT32_MAX
                              ? nullptr
                              : lookup_abbrev(static_cast<uint32_t>(abbrev_number), abbrevs);
  if (abbrev == nullptr) {
    _obx_error_handler(_obx_msg("Dwarf Error: Could not find abbrev number %u."),
                       static_cast<unsigned>(abbrev_number));
    bad_value();
    return fail();
  }

  // The zeroed memory matters: ranges.high == 0 says that no address range is known, a null
  // line_table that the unit has not been decoded yet, and a clear error flag that it may be
  // tried.
  auto* unit = static_cast<dwarf2_comp_unit*>(obx_zalloc(aobx, sizeof(dwarf2_comp_unit)));
  if (unit == nullptr) return fail();
  unit->owner = aobx;
  unit->version = static_cast<int32_t>(version);
  unit->address_size = static_cast<uint8_t>(addr_size);
  unit->offset_size = static_cast<uint8_t>(offset_size);
  unit->abbrevs = abbrevs;
  unit->end = end_ptr;
  unit->state = state;
  unit->unit_start = unit_start;
  // Copied because the state's own value moves on in follow_info_sections when later units are
  // read.
  unit->section_start = state->info_section_start;

  uint64_t low_pc = 0;
  uint64_t high_pc = 0;
  bool high_pc_relative = false;
  for (uint32_t i = 0; i < abbrev->attr_count; ++i) {
    dwarf2_attribute attr;
    info_ptr = read_attribute(&attr, &abbrev->attrs[i], unit, info_ptr, end_ptr);
    if (info_ptr == nullptr) return fail();
    switch (attr.name) {
      case DW_AT_name:
        unit->name = dwarf2_attr_string(&attr);
        break;
      case DW_AT_stmt_list:
        unit->has_line_info = 1;
        unit->line_offset = attr.u.val;
        break;
      case DW_AT_low_pc:
        low_pc = attr.u.val;
        if (abbrev->tag == DW_TAG_compile_unit) unit->base_address = low_pc;
        break;
      case DW_AT_high_pc:
        high_pc = attr.u.val;
        // In DWARF 4 a high_pc that is not in address form is a length counted from low_pc. It is
        // resolved after the loop, because the attributes can come in either order.
        high_pc_relative = attr.form != DW_FORM_addr;
        break;
      case DW_AT_comp_dir: {
        const char* comp_dir = dwarf2_attr_string(&attr);
        // A directory written as "host.:/path" names /path on that host.
        if (comp_dir != nullptr) {
          const char* cp = std::strchr(comp_dir, ':');
          // Example: "box.:/src" becomes "/src", while "C:/src" stays, having no dot before the
          // colon. The test against comp_dir keeps cp[-1] from reading in front of the string.
          if (cp != nullptr && cp != comp_dir && cp[-1] == '.' && cp[1] == '/') comp_dir = cp + 1;
        }
        unit->comp_dir = comp_dir;
        break;
      }
      case DW_AT_ranges:
        if (!read_rangelist(unit, &unit->ranges, attr.u.val)) return fail();
        break;
      default:
        break;
    }
  }
  // With low_pc 0x1000 and a length of 0x40 the range ends at 0x1040, the first address past the
  // unit.
  if (high_pc_relative) high_pc += low_pc;
  if (high_pc != 0 && !arange_add(unit, &unit->ranges, low_pc, high_pc)) return fail();
  // The entries below the unit's own begin here; the scan starts from this point once a lookup
  // needs the unit.
  unit->first_child = info_ptr;
  return unit;
}

namespace {

// The name of a file of the unit's line table, as a heap string.
char* unit_file_name(dwarf2_comp_unit* unit, uint64_t value) {
  // File numbers mean nothing without the line table, so the entry is left without a file name.
  // The caller owns a string that is returned.
  if (unit->line_table == nullptr) return nullptr;
  // A number too big for 32 bits is clamped, not cut, so that 0x100000001 does not pass for file
  // 1.
  return concat_filename(unit->line_table,
                         value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value));
}

// Takes ownership of name. The old string is freed first, so an entry that carries the same
// attribute twice does not leak.
void replace_file(char** slot, char* name) {
  free(*slot);
  *slot = name;
}

// A variable's DW_OP_addr location: the address of exactly one operation.
void read_variable_location(dwarf2_comp_unit* unit, dwarf2_variable* var,
                            const dwarf2_attribute& attr) {
  // In other forms the attribute does not hold a block, and attr.u.blk must not be touched.
  if (attr.form != DW_FORM_block1 && attr.form != DW_FORM_block2 && attr.form != DW_FORM_block4 &&
      attr.form != DW_FORM_block && attr.form != DW_FORM_exprloc)
    return;
  const dwarf2_block* blk = attr.u.blk;
  if (blk->size == 0 || blk->data[0] != DW_OP_addr) return;
  // A location that starts with a fixed address means static storage, whatever follows. That makes
  // the variable eligible for the hash table even if the check below leaves its address at 0.
  var->on_stack = 0;
  // One opcode byte plus one address: 9 bytes in a unit with 8-byte addresses. A longer expression
  // computes something from the address, so the address alone would be wrong.
  if (blk->size != unit->address_size + 1u) return;
  // Read through the target, because the bytes are in the object's byte order and not the host's.
  const obx_target* target = unit->owner->target;
  const uint8_t* p = blk->data + 1;
  switch (unit->address_size) {
    case 8:
      var->address = target->data_get64(p);
      break;
    case 4:
      var->address = target->data_get32(p);
      break;
    default:
      var->address = target->data_get16(p);
      break;
  }
}

}  // namespace

// Walks the unit's entries in file order and puts functions, inlined calls and variables at the
// front of the unit's lists, so both end up newest first. The line table should be decoded before,
// since file names come from it. After a failure the lists hold what was read so far; the caller
// marks the unit as bad.
bool scan_unit_for_symbols(dwarf2_comp_unit* unit) {
  obx* aobx = unit->owner;
  const char* const info_name = unit->state->sections[debug_info].uncompressed_name;
  const uint8_t* info_ptr = unit->first_child;
  const uint8_t* const end = unit->end;
  // The function entry enclosing each nesting level, none where the
  // enclosing entry is something else.
  std::vector<dwarf2_function*> nested_funcs(32, nullptr);
  // The scan starts inside the unit's entry, at level 1. The null entry that closes the unit's
  // children brings it to 0 and ends the loop.
  size_t nesting_level = 1;

  // A unit whose data ends before its entries close their levels ends there.
  while (nesting_level > 0 && info_ptr < end) {
    uint64_t abbrev_number;
    if (!dwarf2_take_uleb(aobx, &info_ptr, end, &abbrev_number)) {
      dwarf2_report_truncated(info_name);
      return false;
    }
    // Number 0 has no abbreviation and no attributes; it ends the current list of siblings.
    if (abbrev_number == 0) {
      --nesting_level;
      continue;
    }
    dwarf2_abbrev* abbrev =
        abbrev_number > UINT32_MAX
            ? nullptr
            : lookup_abbrev(static_cast<uint32_t>(abbrev_number), unit->abbrevs);
    if (abbrev == nullptr) {
      _obx_error_handler(_obx_msg("Dwarf Error: Could not find abbrev number %u."),
                         static_cast<unsigned>(abbrev_number));
      bad_value();
      return false;
    }

    dwarf2_function* func = nullptr;
    dwarf2_variable* var = nullptr;
    if (abbrev->tag == DW_TAG_subprogram || abbrev->tag == DW_TAG_entry_point ||
        abbrev->tag == DW_TAG_inlined_subroutine) {
      func = static_cast<dwarf2_function*>(obx_zalloc(aobx, sizeof(dwarf2_function)));
      if (func == nullptr) return false;
      func->tag = static_cast<int32_t>(abbrev->tag);
      // Linked before its attributes are read, so that cleanup reaches its file strings even when
      // the scan breaks off in the middle of the entry.
      func->next = unit->functions;
      unit->functions = func;
      // The hash tables take in a unit's lists once; an entry added after that would never be
      // found by name.
      OBX_ASSERT(!unit->cached);
      if (abbrev->tag == DW_TAG_inlined_subroutine)
        for (size_t i = nesting_level; i-- > 1;)
          if (nested_funcs[i] != nullptr) {
            func->caller = nested_funcs[i];
            break;
          }
      nested_funcs[nesting_level] = func;
    } else {
      if (abbrev->tag == DW_TAG_variable) {
        var = static_cast<dwarf2_variable*>(obx_zalloc(aobx, sizeof(dwarf2_variable)));
        if (var == nullptr) return false;
        var->tag = static_cast<int32_t>(abbrev->tag);
        // Taken as a stack variable until a fixed address or the external flag says otherwise.
        // Locals often have no location that could tell.
        var->on_stack = 1;
        var->next = unit->variables;
        unit->variables = var;
        OBX_ASSERT(!unit->cached);
      }
      // Overwrites a sibling function that may have held this level, so that inlined calls below
      // this entry are not credited to it.
      nested_funcs[nesting_level] = nullptr;
    }

    uint64_t low_pc = 0;
    uint64_t high_pc = 0;
    bool high_pc_relative = false;
    // Attributes are read for entries of every kind, also those that are not kept: their sizes are
    // known only by reading them, and the next entry starts where the last one ends.
    for (uint32_t i = 0; i < abbrev->attr_count; ++i) {
      dwarf2_attribute attr;
      info_ptr = read_attribute(&attr, &abbrev->attrs[i], unit, info_ptr, end);
      if (info_ptr == nullptr) return false;
      if (func != nullptr) {
        switch (attr.name) {
          case DW_AT_name:
            // A linkage name found earlier is kept, and one found later replaces this name. Symbol
            // lookups match on sym->name, which for C++ is the linkage name.
            if (func->name == nullptr) func->name = dwarf2_attr_string(&attr);
            break;
          case DW_AT_low_pc:
            low_pc = attr.u.val;
            break;
          case DW_AT_high_pc:
            high_pc = attr.u.val;
            high_pc_relative = attr.form != DW_FORM_addr;
            break;
          case DW_AT_abstract_origin:
          case DW_AT_specification:
            func->name = find_abstract_instance_name(unit, &attr);
            break;
          case DW_AT_decl_file:
            replace_file(&func->file, unit_file_name(unit, attr.u.val));
            break;
          case DW_AT_decl_line:
            func->line = static_cast<int32_t>(attr.u.val);
            break;
          case DW_AT_ranges:
            if (!read_rangelist(unit, &func->ranges, attr.u.val)) return false;
            break;
          case DW_AT_call_file:
            replace_file(&func->caller_file, unit_file_name(unit, attr.u.val));
            break;
          case DW_AT_call_line:
            func->caller_line = static_cast<int32_t>(attr.u.val);
            break;
          case DW_AT_linkage_name:
          case DW_AT_MIPS_linkage_name:
            if (dwarf2_attr_string(&attr) != nullptr) func->name = dwarf2_attr_string(&attr);
            break;
          default:
            break;
        }
      } else if (var != nullptr) {
        switch (attr.name) {
          case DW_AT_location:
            read_variable_location(unit, var, attr);
            break;
          case DW_AT_name:
            var->name = dwarf2_attr_string(&attr);
            break;
          case DW_AT_decl_file:
            replace_file(&var->file, unit_file_name(unit, attr.u.val));
            break;
          case DW_AT_decl_line:
            var->line = static_cast<int32_t>(attr.u.val);
            break;
          case DW_AT_external:
            // An external variable has static storage even where this entry gives no location, as
            // in a mere declaration.
            if (attr.u.val != 0) var->on_stack = 0;
            break;
          default:
            break;
        }
      }
    }
    if (func != nullptr) {
      // Worked out after all attributes for the same reason as in parse_comp_unit. Without a
      // high_pc nothing is added here, and ranges from DW_AT_ranges stand alone.
      if (high_pc_relative) high_pc += low_pc;
      if (high_pc != 0 && !arange_add(unit, &func->ranges, low_pc, high_pc)) return false;
    }
    if (abbrev->has_children) {
      ++nesting_level;
      // The slot for nesting_level itself must exist: entering level 32 with 32 slots doubles the
      // vector to 64.
      if (nesting_level >= nested_funcs.size()) nested_funcs.resize(nested_funcs.size() * 2);
      nested_funcs[nesting_level] = nullptr;
    }
  }
  return true;
}

// The ranges include low and exclude high, so of two adjoining units only the second holds the
// shared address. A unit without ranges fails here, since nothing lies below a high of 0;
// unit_may_hold treats that case apart.
bool comp_unit_contains_address(const dwarf2_comp_unit* unit, uint64_t addr) {
  if (unit->error) return false;
  for (const dwarf2_range* r = &unit->ranges; r != nullptr; r = r->next)
    if (addr >= r->low && addr < r->high) return true;
  return false;
}

// Does the costly part of reading a unit the first time a lookup needs it. A non-null line_table
// marks the work as done. The error flag is final: a unit that failed once is refused at once from
// then on.
bool comp_unit_maybe_decode_line_info(dwarf2_comp_unit* unit, obx_dwarf2_state* state) {
  if (unit->error) return false;
  if (unit->line_table == nullptr) {
    if (!unit->has_line_info) {
      // Without a line program the unit has no file names to offer, so it is given up in the same
      // way as one that cannot be decoded.
      unit->error = 1;
      return false;
    }
    // Has to come before the scan, which turns the file numbers of functions and variables into
    // names with this table.
    unit->line_table = decode_line_info(unit, state);
    if (unit->line_table == nullptr) {
      unit->error = 1;
      return false;
    }
    if (unit->first_child < unit->end && !scan_unit_for_symbols(unit)) {
      unit->error = 1;
      return false;
    }
  }
  return true;
}

// Answers an address from two sources: the function name from the function table, file and line
// from the line program. Either one alone makes the lookup a success, so a caller may get a
// function without a line or a line without a function.
bool comp_unit_find_nearest_line(dwarf2_comp_unit* unit, uint64_t addr, const char** filename_ptr,
                                 const char** functionname_ptr, unsigned* linenumber_ptr,
                                 unsigned* discriminator_ptr, obx_dwarf2_state* state) {
  if (!comp_unit_maybe_decode_line_info(unit, state)) return false;
  dwarf2_function* function = nullptr;
  const bool func_p = lookup_address_in_function_table(unit, addr, &function, functionname_ptr);
  // Leaves the starting point for _obx_dwarf2_find_inliner_info. For an ordinary function the
  // chain stays null, as find_line cleared it.
  if (func_p && function->tag == DW_TAG_inlined_subroutine) state->inliner_chain = function;
  const bool line_p = lookup_address_in_line_info_table(unit->line_table, addr, filename_ptr,
                                                        linenumber_ptr, discriminator_ptr);
  return line_p || func_p;
}

// Answers a symbol with the place of its declaration. SYM_FUNCTION decides which table is asked;
// every other symbol is treated as a variable.
bool comp_unit_find_line(dwarf2_comp_unit* unit, obx_symbol* sym, uint64_t addr,
                         const char** filename_ptr, unsigned* linenumber_ptr,
                         obx_dwarf2_state* state) {
  if (!comp_unit_maybe_decode_line_info(unit, state)) return false;
  if ((sym->flags & SYM_FUNCTION) != 0)
    return lookup_symbol_in_function_table(unit, sym, addr, filename_ptr, linenumber_ptr);
  return lookup_symbol_in_variable_table(unit, sym, addr, filename_ptr, linenumber_ptr);
}

// The name hash tables.

namespace {

// Reverses the list in place and returns the new head. The old head becomes the tail, so the
// caller has to store the result.
dwarf2_function* reverse_funcinfo_list(dwarf2_function* head) {
  dwarf2_function* rhead = nullptr;
  while (head != nullptr) {
    dwarf2_function* next = head->next;
    head->next = rhead;
    rhead = head;
    head = next;
  }
  return rhead;
}

dwarf2_variable* reverse_varinfo_list(dwarf2_variable* head) {
  dwarf2_variable* rhead = nullptr;
  while (head != nullptr) {
    dwarf2_variable* next = head->next;
    head->next = rhead;
    rhead = head;
    head = next;
  }
  return rhead;
}

// Decides which variables go into the hash table. stash_verify_info_hash_table uses the same test,
// so a change here holds for both filling and checking.
bool is_static_variable(const dwarf2_variable* var) {
  return !var->on_stack && var->file != nullptr && var->name != nullptr;
}

// Enters one unit's named functions and static variables into the tables, decoding the unit first
// if needed. Each list is turned round for the walk and turned back before any early return, so
// the unit's own order survives a failed insertion.
bool comp_unit_hash_info(obx_dwarf2_state* state, dwarf2_comp_unit* unit,
                         dwarf2_info_hash_table* funcinfo_hash,
                         dwarf2_info_hash_table* varinfo_hash) {
  OBX_ASSERT(state->hash_status != hash_disabled);
  if (!comp_unit_maybe_decode_line_info(unit, state)) return false;
  OBX_ASSERT(!unit->cached);

  // Entered oldest first, so that each name's list ends up newest first
  // like the unit's own lists.
  bool okay = true;
  unit->functions = reverse_funcinfo_list(unit->functions);
  for (dwarf2_function* each = unit->functions; okay && each != nullptr; each = each->next)
    if (each->name != nullptr)
      okay = insert_info_hash_table(funcinfo_hash, each->name, each, false);
  unit->functions = reverse_funcinfo_list(unit->functions);
  if (!okay) return false;

  unit->variables = reverse_varinfo_list(unit->variables);
  for (dwarf2_variable* each = unit->variables; okay && each != nullptr; each = each->next)
    if (is_static_variable(each))
      okay = insert_info_hash_table(varinfo_hash, each->name, each, false);
  unit->variables = reverse_varinfo_list(unit->variables);
  if (!okay) return false;

  unit->cached = 1;
  return true;
}

// Adds the units read since the last call. Example: units A, B, C were read in that order and the
// tables cover A and B. hashed_units is B, its prev_unit is C, and only C is entered. With no
// units covered yet, the walk starts at last_unit, the oldest.
bool stash_maybe_update_info_hash_tables(obx_dwarf2_state* state) {
  if (state->all_units == state->hashed_units) return true;
  dwarf2_comp_unit* each =
      state->hashed_units != nullptr ? state->hashed_units->prev_unit : state->last_unit;
  for (; each != nullptr; each = each->prev_unit)
    if (!comp_unit_hash_info(state, each, state->function_hash, state->variable_hash)) {
      // A table that lacks a unit would miss its names without a sign, so one failure ends hashing
      // for the object.
      state->hash_status = hash_disabled;
      return false;
    }
  state->hashed_units = state->all_units;
  return true;
}

void stash_maybe_enable_info_hash_tables(obx* aobx, obx_dwarf2_state* state) {
  OBX_ASSERT(state->hash_status == hash_off);
  // The count is compared before it goes up: lookups 1 to 100 return here, and the 101st builds
  // the tables. Objects that are asked little never pay for them.
  if (state->hash_lookups++ < hash_trigger) return;
  state->function_hash = create_info_hash_table(aobx);
  state->variable_hash = create_info_hash_table(aobx);
  // If just one table was created, it stays in the state, and cleanup frees it.
  if (state->function_hash == nullptr || state->variable_hash == nullptr) {
    state->hash_status = hash_disabled;
    return;
  }
  if (stash_maybe_update_info_hash_tables(state)) state->hash_status = hash_on;
}

// Several functions can share a name, such as statics of different units, so all entries under the
// name are offered to consider_function together with the address, and its choice is reported.
bool info_hash_lookup_funcinfo(dwarf2_info_hash_table* table, obx_symbol* sym, uint64_t addr,
                               const char** filename_ptr, unsigned* linenumber_ptr) {
  obx_section* sec = sym->section;
  dwarf2_innermost choice{addr, nullptr, 0};
  for (dwarf2_info_node* node = lookup_info_hash_table(table, sym->name); node != nullptr;
       node = node->next) {
    auto* each = static_cast<dwarf2_function*>(node->info);
    // In a relocatable object an address alone does not tell sections apart. An entry once matched
    // to a section answers only for that section; one not matched yet may answer for any.
    if (each->section == nullptr || each->section == sec) consider_function(&choice, each);
  }
  dwarf2_function* best = choice.best;
  if (best == nullptr) return false;
  // Binds the function to the symbol's section, so that a later symbol of the same name in another
  // section does not get this entry.
  best->section = sec;
  *filename_ptr = best->file;
  *linenumber_ptr = static_cast<unsigned>(best->line);
  return true;
}

bool info_hash_lookup_varinfo(dwarf2_info_hash_table* table, obx_symbol* sym, uint64_t addr,
                              const char** filename_ptr, unsigned* linenumber_ptr) {
  obx_section* sec = sym->section;
  for (dwarf2_info_node* node = lookup_info_hash_table(table, sym->name); node != nullptr;
       node = node->next) {
    auto* each = static_cast<dwarf2_variable*>(node->info);
    // A variable must match the address exactly, as it has no range to search. The section rule is
    // the one used for functions.
    if (each->address == addr && (each->section == nullptr || each->section == sec)) {
      each->section = sec;
      *filename_ptr = each->file;
      *linenumber_ptr = static_cast<unsigned>(each->line);
      return true;
    }
  }
  return false;
}

bool stash_find_line_fast(obx_dwarf2_state* state, obx_symbol* sym, uint64_t addr,
                          const char** filename_ptr, unsigned* linenumber_ptr) {
  OBX_ASSERT(state->hash_status == hash_on);
  // The tables are keyed by name, so a symbol without one cannot be looked up.
  if (sym->name == nullptr) return false;
  if ((sym->flags & SYM_FUNCTION) != 0)
    return info_hash_lookup_funcinfo(state->function_hash, sym, addr, filename_ptr, linenumber_ptr);
  return info_hash_lookup_varinfo(state->variable_hash, sym, addr, filename_ptr, linenumber_ptr);
}

// Compares pointers and not names: the question is whether this very entry was stored, not one of
// the same name.
bool node_list_holds(dwarf2_info_node* node, const void* info) {
  for (; node != nullptr; node = node->next)
    if (node->info == info) return true;
  return false;
}

}  // namespace

// A consistency check: each named function and each static variable of the units read must be in
// its table. It needs both tables to exist and to be up to date, since it walks from all_units and
// not from hashed_units.
bool stash_verify_info_hash_table(obx_dwarf2_state* state) {
  for (dwarf2_comp_unit* unit = state->all_units; unit != nullptr; unit = unit->next_unit) {
    for (dwarf2_function* each = unit->functions; each != nullptr; each = each->next)
      if (each->name != nullptr &&
          !node_list_holds(lookup_info_hash_table(state->function_hash, each->name), each)) {
        OBX_FAIL();
        return false;
      }
    for (dwarf2_variable* each = unit->variables; each != nullptr; each = each->next)
      if (is_static_variable(each) &&
          !node_list_holds(lookup_info_hash_table(state->variable_hash, each->name), each)) {
        OBX_FAIL();
        return false;
      }
  }
  return true;
}

// The lookups.

namespace {

// Reads the next unit header at info_ptr and, when the unit can be read,
// the unit. False when unit reading has ended for this object.
bool read_next_unit(obx_dwarf2_state* state, dwarf2_comp_unit** unit_out) {
  *unit_out = nullptr;
  // The length field selects the format. An ordinary value is a 4-byte length. 0xffffffff
  // announces an 8-byte length behind it, 12 bytes of header in all. A 0 means a 64-bit unit whose
  // length is in the next 4 bytes, 8 in all.
  obx* aobx = state->debug_owner;
  const char* const info_name = state->sections[debug_info].uncompressed_name;
  const uint8_t* const unit_start = state->info_ptr;
  const uint64_t avail = static_cast<uint64_t>(state->info_end - unit_start);
  // A short read gives 0; the room check below then refuses the header.
  uint64_t length = read_4_bytes(aobx, unit_start, state->info_end);
  unsigned offset_size = 4;
  unsigned header = 4;
  if (length == 0xffffffff) {
    length = read_8_bytes(aobx, unit_start + 4, state->info_end);
    offset_size = 8;
    header = 12;
  } else if (length == 0 && avail >= 4) {
    length = read_4_bytes(aobx, unit_start + 4, state->info_end);
    offset_size = 8;
    header = 8;
  }
  // Written as a subtraction so that it cannot wrap. With 100 bytes left, a header of 12 and a
  // length of 0xffffffffffffffff, the sum would wrap to 11 and pass, while 100 - 12 = 88 refuses
  // it. The order matters too: the first test keeps the subtraction from going below 0.
  if (header > avail || length > avail - header) {
    dwarf2_report_truncated(info_name);
    // Moving to the end makes the refusal lasting: find_line finds nothing left to read in later
    // calls.
    state->info_ptr = state->info_end;
    return false;
  }
  state->info_ptr += header;
  // With a length of 0 there is nothing to parse, and the header alone is stepped over. Eight zero
  // bytes, for example, move info_ptr by 8 and give no unit.
  if (length != 0) {
    *unit_out = parse_comp_unit(state, length, unit_start, offset_size);
    // Past the unit whether it could be read or not.
    state->info_ptr += length;
  }
  // Has to wait until info_ptr is past the unit, because parse_comp_unit takes the section start
  // of the current unit from the state.
  follow_info_sections(state);
  return true;
}

// Puts the unit in front, so all_units is the newest and last_unit, set once, the oldest. The
// prev_unit links run from old to new and are what the hash update follows.
void push_unit(obx_dwarf2_state* state, dwarf2_comp_unit* unit) {
  if (state->all_units != nullptr)
    state->all_units->prev_unit = unit;
  else
    state->last_unit = unit;
  unit->next_unit = state->all_units;
  state->all_units = unit;
}

// A unit that gave no address range may cover anything, so it has to be asked.
bool unit_may_hold(const dwarf2_comp_unit* unit, uint64_t addr) {
  return unit->ranges.high == 0 || comp_unit_contains_address(unit, addr);
}

// The common path of both public lookups. It loads the debug info if needed, places the sections,
// turns the question into an address, asks the units already read and then reads further ones
// until one answers. What is read stays in the state for the next question.
bool find_line(obx* aobx, const dwarf_debug_section* debug_sections, obx_section* section,
               obx_vma offset, obx_symbol* symbol, obx_symbol** symbols, const char** filename_ptr,
               const char** functionname_ptr, unsigned* linenumber_ptr, unsigned* discriminator_ptr,
               unsigned addr_size, void** pinfo) {
  *filename_ptr = nullptr;
  if (functionname_ptr != nullptr) *functionname_ptr = nullptr;
  *linenumber_ptr = 0;
  if (discriminator_ptr != nullptr) *discriminator_ptr = 0;

  if (!_obx_dwarf2_slurp_debug_info(aobx, nullptr, debug_sections, symbols, pinfo)) return false;
  auto* state = static_cast<obx_dwarf2_state*>(*pinfo);
  const bool relocatable = is_relocatable(aobx);
  // From here to unset_sections at the end there must be no early return, or the object keeps its
  // temporary addresses. The address below is computed after this call because it uses
  // section->vma.
  if (relocatable && !place_sections(aobx, state)) return false;

  const bool do_line = symbol != nullptr;
  uint64_t addr;
  // Two kinds of question are allowed: a symbol with neither section nor function name wanted, or
  // a section and offset with a function name wanted. Any other mix is a mistake in the calling
  // code.
  if (do_line && section == nullptr && functionname_ptr == nullptr) {
    addr = symbol->value;
    section = symbol->section;
  } else if (!do_line && section != nullptr && functionname_ptr != nullptr) {
    addr = offset;
  } else {
    obx_abort();
  }
  // A section already assigned to an output file is looked up at its final address: the output
  // section's address plus its offset in there.
  if (section->output_section != nullptr)
    addr += section->output_section->vma + section->output_offset;
  else
    addr += section->vma;

  if (addr_size == 0) addr_size = 4;
  OBX_ASSERT(addr_size == 4 || addr_size == 8);

  bool found = false;
  // Null if an earlier load failed. The lookup then finds nothing but still passes through the
  // clean-up of the addresses.
  if (state->info_ptr != nullptr) {
    // Cleared so that a question without an inlined answer does not leave the chain of the one
    // before.
    state->inliner_chain = nullptr;
    // The range test spares units from being decoded for nothing. It is left out for variables,
    // because a unit's ranges cover its code and not its data.
    auto ask = [&](dwarf2_comp_unit* each) {
      if (do_line)
        return ((symbol->flags & SYM_FUNCTION) == 0 || unit_may_hold(each, addr)) &&
               comp_unit_find_line(each, symbol, addr, filename_ptr, linenumber_ptr, state);
      return unit_may_hold(each, addr) &&
             comp_unit_find_nearest_line(each, addr, filename_ptr, functionname_ptr, linenumber_ptr,
                                         discriminator_ptr, state);
    };

    if (do_line) {
      if (state->hash_status == hash_off) stash_maybe_enable_info_hash_tables(aobx, state);
      if (state->hash_status == hash_on) {
        found = stash_maybe_update_info_hash_tables(state) &&
                stash_find_line_fast(state, symbol, addr, filename_ptr, linenumber_ptr);
      } else {
        for (dwarf2_comp_unit* each = state->all_units; !found && each != nullptr;
             each = each->next_unit)
          found = ask(each);
      }
    } else {
      for (dwarf2_comp_unit* each = state->all_units; !found && each != nullptr;
           each = each->next_unit)
        found = ask(each);
    }

    // Reached when the units read so far had no answer. New units are asked directly, also with
    // hashing on; the next symbol lookup enters them into the tables.
    while (!found && state->info_ptr < state->info_end) {
      dwarf2_comp_unit* each;
      if (!read_next_unit(state, &each)) break;
      // This unit was skipped, but info_ptr is already behind it, so the loop moves forward.
      if (each == nullptr) continue;
      push_unit(state, each);
      found = ask(each);
    }
  }

  if (relocatable) unset_sections(state);
  return found;
}

}  // namespace

bool _obx_dwarf2_find_nearest_line(obx* aobx, const dwarf_debug_section* debug_sections,
                                   obx_section* section, obx_symbol** symbols, obx_vma offset,
                                   const char** filename_ptr, const char** functionname_ptr,
                                   unsigned* linenumber_ptr, unsigned* discriminator_ptr,
                                   unsigned addr_size, void** pinfo) {
  return find_line(aobx, debug_sections, section, offset, nullptr, symbols, filename_ptr,
                   functionname_ptr, linenumber_ptr, discriminator_ptr, addr_size, pinfo);
}

// Finds where a symbol is declared. The discriminator is set to 0 and stays so, since declarations
// have none.
bool _obx_dwarf2_find_line(obx* aobx, obx_symbol** symbols, obx_symbol* symbol,
                           const char** filename_ptr, unsigned* linenumber_ptr,
                           unsigned* discriminator_ptr, unsigned addr_size, void** pinfo) {
  return find_line(aobx, dwarf_debug_sections, nullptr, 0, symbol, symbols, filename_ptr, nullptr,
                   linenumber_ptr, discriminator_ptr, addr_size, pinfo);
}

// Steps one inlined call outwards per call, after a nearest-line lookup. If C was inlined into B
// and B into A, the first call gives B with the place where C was called, the second gives A with
// the place where B was called, and the third returns false. The next lookup resets the chain, and
// the strings stay owned by the state.
bool _obx_dwarf2_find_inliner_info(obx*, const char** filename_ptr, const char** functionname_ptr,
                                   unsigned* linenumber_ptr, void** pinfo) {
  auto* state = static_cast<obx_dwarf2_state*>(*pinfo);
  if (state == nullptr) return false;
  dwarf2_function* func = state->inliner_chain;
  if (func == nullptr || func->caller == nullptr) return false;
  *filename_ptr = func->caller_file;
  *functionname_ptr = func->caller->name;
  *linenumber_ptr = static_cast<unsigned>(func->caller_line);
  state->inliner_chain = func->caller;
  return true;
}

// Frees the heap memory behind the state and clears the slot, so a second call does nothing.
// Units, functions and variables come from obx_zalloc and are not freed one by one here.
void _obx_dwarf2_cleanup_debug_info(obx* aobx, void** pinfo) {
  if (aobx == nullptr || pinfo == nullptr || *pinfo == nullptr) return;
  auto* state = static_cast<obx_dwarf2_state*>(*pinfo);
  for (dwarf2_comp_unit* each = state->all_units; each != nullptr; each = each->next_unit) {
    free_abbrevs(each->abbrevs);
    free_line_table(each->line_table);
    for (dwarf2_function* func = each->functions; func != nullptr; func = func->next) {
      free(func->file);
      func->file = nullptr;
      free(func->caller_file);
      func->caller_file = nullptr;
    }
    for (dwarf2_variable* var = each->variables; var != nullptr; var = var->next) {
      free(var->file);
      var->file = nullptr;
    }
  }
  // These section buffers belong to the state and serve all units, so they are freed once, outside
  // the loop.
  free(state->abbrev.buffer);
  free(state->line.buffer);
  free(state->str.buffer);
  free(state->ranges.buffer);
  free(state->info_memory);
  if (state->function_hash != nullptr) obx_hash_table_free(&state->function_hash->base);
  if (state->variable_hash != nullptr) obx_hash_table_free(&state->variable_hash->base);
  // Only a debug file found through the object's debug link is ours.
  if (state->debug_filename != nullptr) {
    // Must come after the loop above: units and their entries were allocated through debug_owner,
    // which is this file here. The state itself was allocated through aobx and can still be read.
    obx_close(state->debug_owner);
    free(state->debug_filename);
  }
  *pinfo = nullptr;
}
