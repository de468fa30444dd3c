// DWARF version 1 line lookup.
//
// ".debug" is a flat run of entries, each with its total length in front;
// the tree shows only through sibling references, so a unit's children are
// the entries between it and its sibling. ".line" holds one table of
// (line, address offset) rows per unit. Both sections are read once,
// relocated, into the descriptor's arena, and units are taken from
// ".debug" only as far as a query needs: a unit's lines and functions are
// decoded at its first hit.
//
// Nothing in these sections is trusted: every length, offset and value is
// checked against the end of its section (or of its entry) before it is
// read, and a sibling reference must lead forward, so that no walk can read
// outside a buffer or go round in a circle.
#include <algorithm>
#include <cstring>

#include "obx/dwarf/dwarf.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

constexpr uint16_t TAG_entry_point = 0x03;
constexpr uint16_t TAG_global_subroutine = 0x06;
constexpr uint16_t TAG_compile_unit = 0x11;
constexpr uint16_t TAG_subroutine = 0x14;
constexpr uint16_t TAG_inlined_subroutine = 0x1d;

constexpr uint16_t AT_sibling = 0x0012;
constexpr uint16_t AT_name = 0x0038;
constexpr uint16_t AT_stmt_list = 0x0106;
constexpr uint16_t AT_low_pc = 0x0111;
constexpr uint16_t AT_high_pc = 0x0121;

// The low four bits of an attribute code.
constexpr unsigned FORM_ADDR = 1;
constexpr unsigned FORM_REF = 2;
constexpr unsigned FORM_BLOCK2 = 3;
constexpr unsigned FORM_BLOCK4 = 4;
constexpr unsigned FORM_DATA2 = 5;
constexpr unsigned FORM_DATA4 = 6;
constexpr unsigned FORM_DATA8 = 7;
constexpr unsigned FORM_STRING = 8;

// An entry is its 4-byte length, its 2-byte tag and its attributes; a
// shorter one is padding.
constexpr uint64_t die_header_size = 6;
constexpr uint64_t line_header_size = 8;
constexpr uint64_t line_entry_size = 10;

struct dwarf1_line_entry {
  uint64_t address;
  uint64_t line;
};

struct dwarf1_func {
  dwarf1_func* next;
  const char* name;
  uint64_t low_pc;
  uint64_t high_pc;
};

struct dwarf1_unit {
  dwarf1_unit* next;
  const char* name;
  uint64_t low_pc;
  uint64_t high_pc;
  int has_stmt_list;
  uint64_t stmt_list_offset;
  const uint8_t* first_child;
  uint64_t line_count;
  dwarf1_line_entry* line_table;
  dwarf1_func* func_list;
  // Kept apart from the table and list, which stay empty for a unit
  // without lines or functions.
  bool lines_read;
  bool functions_read;
};

struct dwarf1_die_info {
  uint64_t length;
  uint64_t sibling;
  uint64_t low_pc;
  uint64_t high_pc;
  uint64_t stmt_list_offset;
  const char* name;
  int has_stmt_list;
  uint16_t tag;
};

struct obx_dwarf1_state {
  obx* aobx;
  obx_symbol** syms;
  dwarf1_unit* last_unit;
  uint8_t* debug_section;
  uint8_t* debug_section_end;
  uint8_t* line_section;
  uint8_t* line_section_end;
  uint8_t* current_die;
};

bool bad_value() {
  obx_set_error(obx_error_bad_value);
  return false;
}

bool is_function_tag(uint16_t tag) {
  return tag == TAG_global_subroutine || tag == TAG_subroutine ||
         tag == TAG_inlined_subroutine || tag == TAG_entry_point;
}

// Reads a section relocated against symbols into the arena; *end is set
// from the raw size when there is one.
bool read_relocated_section(obx* aobx, obx_section* sec, obx_symbol** symbols, uint8_t** start,
                            uint8_t** end) {
  const obx_size_type size = sec->raw_size != 0 ? sec->raw_size : sec->size;
  const obx_size_type room = std::max<obx_size_type>({size, sec->size, 1});
  if (!_obx_debug_section_fits_file(aobx, sec, std::max(size, sec->size))) {
    obx_set_error(obx_error_file_truncated);
    return false;
  }
  auto* buf = static_cast<uint8_t*>(obx_alloc(aobx, room));
  if (buf == nullptr) return false;
  if (size != 0 && obx_simple_get_relocated_section_contents(aobx, sec, buf, symbols) == nullptr)
    return false;
  *start = buf;
  *end = buf + size;
  return true;
}

dwarf1_unit* alloc_dwarf1_unit(obx_dwarf1_state* state) {
  auto* unit = static_cast<dwarf1_unit*>(obx_zalloc(state->aobx, sizeof(dwarf1_unit)));
  if (unit == nullptr) return nullptr;
  unit->next = state->last_unit;
  state->last_unit = unit;
  return unit;
}

dwarf1_func* alloc_dwarf1_func(obx_dwarf1_state* state, dwarf1_unit* unit) {
  auto* func = static_cast<dwarf1_func*>(obx_zalloc(state->aobx, sizeof(dwarf1_func)));
  if (func == nullptr) return nullptr;
  func->next = unit->func_list;
  unit->func_list = func;
  return func;
}

// Fills info from the entry at die. An entry must fit before end (it may
// end exactly there), and so must each attribute within the entry.
bool parse_die(obx* aobx, dwarf1_die_info* info, const uint8_t* die, const uint8_t* end) {
  const obx_target* t = aobx->target;
  *info = {};
  if (die >= end || end - die < 4) return bad_value();
  const uint64_t length = t->data_get32(die);
  if (length == 0 || length > static_cast<uint64_t>(end - die)) return bad_value();
  info->length = length;
  if (length < die_header_size) return true;

  const uint8_t* const die_end = die + length;
  const uint8_t* p = die + 4;
  info->tag = static_cast<uint16_t>(t->data_get16(p));
  p += 2;
  while (p < die_end) {
    auto left = [&] { return static_cast<uint64_t>(die_end - p); };
    if (left() < 2) return bad_value();
    const auto attr = static_cast<uint16_t>(t->data_get16(p));
    p += 2;
    uint64_t skip = 0;
    switch (attr & 0xf) {
      case FORM_ADDR:
        if (left() < 4) return bad_value();
        if (attr == AT_low_pc)
          info->low_pc = t->data_get32(p);
        else if (attr == AT_high_pc)
          info->high_pc = t->data_get32(p);
        skip = 4;
        break;
      case FORM_REF:
        if (left() < 4) return bad_value();
        if (attr == AT_sibling) info->sibling = t->data_get32(p);
        skip = 4;
        break;
      case FORM_BLOCK2:
        if (left() < 2) return bad_value();
        skip = 2 + t->data_get16(p);
        break;
      case FORM_BLOCK4:
        if (left() < 4) return bad_value();
        skip = 4 + t->data_get32(p);
        break;
      case FORM_DATA2:
        skip = 2;
        break;
      case FORM_DATA4:
        if (left() < 4) return bad_value();
        if (attr == AT_stmt_list) {
          info->has_stmt_list = 1;
          info->stmt_list_offset = t->data_get32(p);
        }
        skip = 4;
        break;
      case FORM_DATA8:
        skip = 8;
        break;
      case FORM_STRING: {
        const void* nul = std::memchr(p, 0, left());
        if (nul == nullptr) return bad_value();
        if (attr == AT_name) info->name = reinterpret_cast<const char*>(p);
        skip = static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - p) + 1;
        break;
      }
      default:
        break;
    }
    if (skip > left()) return bad_value();
    p += skip;
  }
  return true;
}

// Where the walk goes after the entry at die: its sibling, which must lie
// beyond the entry's start and within the section, else the entry's end.
bool next_die(const obx_dwarf1_state* state, const uint8_t* die, const dwarf1_die_info& info,
              uint8_t** next) {
  const uint64_t here = static_cast<uint64_t>(die - state->debug_section);
  const uint64_t size = static_cast<uint64_t>(state->debug_section_end - state->debug_section);
  if (info.sibling == 0) {
    *next = state->debug_section + here + info.length;
    return true;
  }
  if (info.sibling <= here || info.sibling > size) return bad_value();
  *next = state->debug_section + info.sibling;
  return true;
}

bool parse_line_table(obx_dwarf1_state* state, dwarf1_unit* unit) {
  obx* aobx = state->aobx;
  if (state->line_section == nullptr) {
    obx_section* sec = obx_get_section_by_name(aobx, ".line");
    if (sec == nullptr) return false;
    if (!read_relocated_section(aobx, sec, state->syms, &state->line_section,
                                &state->line_section_end))
      return false;
  }

  const uint64_t size = static_cast<uint64_t>(state->line_section_end - state->line_section);
  if (unit->stmt_list_offset >= size) {
    unit->lines_read = true;
    return true;
  }
  const uint8_t* table = state->line_section + unit->stmt_list_offset;
  const uint64_t left = size - unit->stmt_list_offset;
  if (left < line_header_size) return bad_value();
  const uint64_t length = aobx->target->data_get32(table);
  const uint64_t base = aobx->target->data_get32(table + 4);
  if (length < line_header_size || length > left) return bad_value();

  const uint64_t count = (length - line_header_size) / line_entry_size;
  if (count != 0) {
    auto* lines =
        static_cast<dwarf1_line_entry*>(obx_alloc2(aobx, count, sizeof(dwarf1_line_entry)));
    if (lines == nullptr) return false;
    const uint8_t* p = table + line_header_size;
    for (uint64_t i = 0; i < count; ++i, p += line_entry_size) {
      lines[i].line = aobx->target->data_get32(p);
      // The two bytes between are the position within the line.
      lines[i].address = base + aobx->target->data_get32(p + 6);
    }
    unit->line_table = lines;
  }
  unit->line_count = count;
  unit->lines_read = true;
  return true;
}

bool parse_functions_in_unit(obx_dwarf1_state* state, dwarf1_unit* unit) {
  uint8_t* die = const_cast<uint8_t*>(unit->first_child);
  while (die != nullptr && die < state->debug_section_end) {
    dwarf1_die_info info;
    if (!parse_die(state->aobx, &info, die, state->debug_section_end)) return false;
    if (is_function_tag(info.tag)) {
      dwarf1_func* func = alloc_dwarf1_func(state, unit);
      if (func == nullptr) return false;
      func->name = info.name;
      func->low_pc = info.low_pc;
      func->high_pc = info.high_pc;
    }
    if (info.sibling == 0) break;
    if (!next_die(state, die, info, &die)) return false;
  }
  unit->functions_read = true;
  return true;
}

bool dwarf1_unit_find_nearest_line(obx_dwarf1_state* state, dwarf1_unit* unit, uint64_t addr,
                                   const char** filename, const char** functionname,
                                   unsigned* linenumber) {
  bool line_found = false;
  bool func_found = false;
  if (unit->low_pc <= addr && addr < unit->high_pc && unit->has_stmt_list) {
    if (!unit->lines_read && !parse_line_table(state, unit)) return false;
    if (!unit->functions_read && !parse_functions_in_unit(state, unit)) return false;

    for (uint64_t i = 0; i + 1 < unit->line_count; ++i) {
      if (unit->line_table[i].address <= addr && addr < unit->line_table[i + 1].address) {
        *filename = unit->name;
        *linenumber = static_cast<unsigned>(unit->line_table[i].line);
        line_found = true;
        break;
      }
    }
    for (dwarf1_func* func = unit->func_list; func != nullptr; func = func->next) {
      if (func->low_pc <= addr && addr < func->high_pc) {
        *functionname = func->name;
        func_found = true;
        break;
      }
    }
  }
  return line_found || func_found;
}

bool unit_holds(const dwarf1_unit* unit, uint64_t addr) {
  return unit->low_pc <= addr && addr < unit->high_pc;
}

}  // namespace

bool _obx_dwarf1_find_nearest_line(obx* aobx, obx_section* section, obx_symbol** symbols,
                                   obx_vma offset, const char** filename,
                                   const char** functionname, unsigned* linenumber,
                                   void** pinfo) {
  *filename = nullptr;
  *functionname = nullptr;
  *linenumber = 0;

  if (aobx->target->flavour != obx_target_elf_flavour || pinfo == nullptr) return false;
  const uint64_t addr = offset + section->vma;

  auto* state = static_cast<obx_dwarf1_state*>(*pinfo);
  if (state == nullptr) {
    state = static_cast<obx_dwarf1_state*>(obx_zalloc(aobx, sizeof(obx_dwarf1_state)));
    if (state == nullptr) return false;
    // Hung up before anything is read: without ".debug", or when it cannot
    // be read, every later query fails at once.
    *pinfo = state;
    obx_section* debug = obx_get_section_by_name(aobx, ".debug");
    if (debug == nullptr) return false;
    state->aobx = aobx;
    state->syms = symbols;
    if (!read_relocated_section(aobx, debug, symbols, &state->debug_section,
                                &state->debug_section_end)) {
      state->debug_section = nullptr;
      return false;
    }
    state->current_die = state->debug_section;
  }
  if (state->debug_section == nullptr) return false;

  for (dwarf1_unit* unit = state->last_unit; unit != nullptr; unit = unit->next) {
    if (unit_holds(unit, addr))
      return dwarf1_unit_find_nearest_line(state, unit, addr, filename, functionname,
                                           linenumber);
  }

  while (state->current_die < state->debug_section_end) {
    uint8_t* const die = state->current_die;
    dwarf1_die_info info;
    if (!parse_die(aobx, &info, die, state->debug_section_end)) return false;
    uint8_t* next;
    if (!next_die(state, die, info, &next)) return false;

    dwarf1_unit* unit = nullptr;
    if (info.tag == TAG_compile_unit) {
      unit = alloc_dwarf1_unit(state);
      if (unit == nullptr) return false;
      unit->name = info.name;
      unit->low_pc = info.low_pc;
      unit->high_pc = info.high_pc;
      unit->has_stmt_list = info.has_stmt_list;
      unit->stmt_list_offset = info.stmt_list_offset;
      // The unit has children when the entry after it is not its sibling.
      uint8_t* after = die + info.length;
      if (info.sibling != 0 && after < state->debug_section_end &&
          after != state->debug_section + info.sibling)
        unit->first_child = after;
    }
    // Moved on before answering, so that the next query does not read
    // this unit a second time.
    state->current_die = next;
    if (unit != nullptr && unit_holds(unit, addr))
      return dwarf1_unit_find_nearest_line(state, unit, addr, filename, functionname,
                                           linenumber);
  }
  return false;
}
