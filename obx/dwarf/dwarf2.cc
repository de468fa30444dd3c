// The lower layer of the DWARF 2-4 reader: loading debug sections, the
// primitive readers, abbreviation tables, attribute values, line programs
// and their lookup, address ranges, the per-unit function and variable
// lookups and the name hash tables.
//
// A line program is run once per unit into sequences of rows. Rows mostly
// arrive in address order and are appended; the local_head hint keeps the
// occasional locally sorted run cheap. After decoding, the sequences are
// sorted and trimmed into disjoint ranges and each sequence's rows are laid
// out in an array, so that a lookup is two binary searches.
//
// Nothing read from a section is trusted: each reader is given the end of
// the bytes that belong to what it reads, and fails rather than look past it.
#include "obx/dwarf/dwarf2.h"

#include <libintl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <vector>

#include "obx/queries.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

// A section is found by indexing this table, as in state->sections[debug_str], so the rows must
// stand in the order of the debug section indices. A new section needs both a row here and an
// index at the same position. The assertion below catches a missing row, but not two rows that
// have been swapped.
const dwarf_debug_section dwarf_debug_sections[] = {
    {".debug_abbrev", ".zdebug_abbrev"},
    {".debug_aranges", ".zdebug_aranges"},
    {".debug_frame", ".zdebug_frame"},
    {".debug_info", ".zdebug_info"},
    {".debug_line", ".zdebug_line"},
    {".debug_loc", ".zdebug_loc"},
    {".debug_macinfo", ".zdebug_macinfo"},
    {".debug_macro", ".zdebug_macro"},
    {".debug_pubnames", ".zdebug_pubnames"},
    {".debug_pubtypes", ".zdebug_pubtypes"},
    {".debug_ranges", ".zdebug_ranges"},
    {".debug_static_func", ".zdebug_static_func"},
    {".debug_static_vars", ".zdebug_static_vars"},
    {".debug_str", ".zdebug_str"},
    {".debug_types", ".zdebug_types"},
    {".debug_sfnames", ".zdebug_sfnames"},
    {".debug_srcinfo", ".zdebug_srcinfo"},
    {".debug_funcnames", ".zdebug_funcnames"},
    {".debug_typenames", ".zdebug_typenames"},
    {".debug_varnames", ".zdebug_varnames"},
    {".debug_weaknames", ".zdebug_weaknames"},
    {nullptr, nullptr},
};
// The extra element is the closing row of null names, which has no index of its own.
static_assert(sizeof dwarf_debug_sections / sizeof dwarf_debug_sections[0] == debug_max + 1);

namespace {

void bad_value() { obx_set_error(obx_error_bad_value); }

// A LEB128 number is whole when its last byte read has no continuation
// bit; one cut off by the end of its data is not.
bool leb_complete(const uint8_t* p, unsigned n) { return n != 0 && (p[n - 1] & 0x80) == 0; }

// The position moves past the number only when the number is whole. On failure *p still points at
// its first byte, while *value has already been overwritten, so a caller must look at the result
// before it uses the value.
bool take_sleb(obx* aobx, const uint8_t** p, const uint8_t* end, int64_t* value) {
  unsigned n;
  *value = read_signed_leb128(aobx, *p, &n, end);
  if (!leb_complete(*p, n)) return false;
  *p += n;
  return true;
}

// The copy comes from malloc and belongs to the caller, who must free it. Null means that memory
// ran out.
char* heap_copy(const char* s) {
  const size_t len = std::strlen(s);
  auto* out = static_cast<char*>(obx_malloc(len + 1));
  if (out != nullptr) std::memcpy(out, s, len + 1);
  return out;
}

// Answers whether short addresses are to be widened with their sign. The query is compared with
// exactly 1, so that any other answer counts as unsigned.
bool addresses_are_signed(obx* aobx) {
  return aobx->target->flavour == obx_target_elf_flavour && obx_get_sign_extend_vma(aobx) == 1;
}

}  // namespace

// The unsigned twin of take_sleb, with the same contract: *p advances past a whole number and
// stays put when the bytes run out inside it. For the bytes e5 8e 26 the value is 624485 and *p
// moves by three; with only e5 8e left before end the call fails.
bool dwarf2_take_uleb(obx* aobx, const uint8_t** p, const uint8_t* end, uint64_t* value) {
  unsigned n;
  *value = read_unsigned_leb128(aobx, *p, &n, end);
  if (!leb_complete(*p, n)) return false;
  *p += n;
  return true;
}

// Prints the message and sets the error code together, so that a caller has only to return its own
// failure value.
void dwarf2_report_truncated(const char* section_name) {
  _obx_error_handler(_obx_msg("Dwarf Error: truncated %s section."), section_name);
  bad_value();
}

// Checks a section's claimed size against the file before memory is allocated for it, so that a
// damaged header cannot ask for a huge buffer. Sections held in memory or stored compressed pass
// at once, since their size is not bounded by the bytes in the file.
bool _obx_debug_section_fits_file(obx* aobx, const obx_section* sec, uint64_t size) {
  if ((sec->flags & SEC_IN_MEMORY) != 0 || sec->compress_status != COMPRESS_SECTION_NONE)
    return true;
  // For a member of an archive the bound is the size of the member, not that of the whole archive.
  const obx_archive_member_data* member = obx_arelt(aobx);
  const uint64_t file_size = member != nullptr ? member->parsed_size : obx_get_size(aobx);
  // A size of zero means there is nothing to compare with, so the section is let through.
  if (file_size == 0) return true;
  if (size > file_size) return false;
  if ((sec->flags & SEC_HAS_CONTENTS) == 0) return true;
  if (sec->file_pos < 0) return false;
  const auto pos = static_cast<uint64_t>(sec->file_pos);
  // Written as a subtraction so that a large position plus a large size cannot wrap round. The
  // first test keeps the subtraction itself from going below zero. With a file of 1000 bytes, a
  // position of 900 and a size of 200, 200 exceeds the remaining 100 and the section is refused.
  return pos <= file_size && size <= file_size - pos;
}

// Section loading and primitive readers.

bool read_section(obx* aobx, const dwarf_debug_section* section_row, obx_symbol** symbols,
                  uint64_t offset, uint8_t** section_buffer, uint64_t* section_size) {
  // Loads a section on first use and checks the offset on each call. A non-null *section_buffer
  // means already loaded, so later calls skip straight to the offset test; that is how callers
  // validate a new offset into a section they have used before. On a failed load neither the
  // buffer nor the size is changed, so a later call tries again.
  const char* section_name = section_row->uncompressed_name;
  if (*section_buffer == nullptr) {
    obx_section* msec = obx_get_section_by_name(aobx, section_name);
    if (msec == nullptr) {
      // The compressed name is tried only when no section has the plain one. section_name keeps
      // whichever was tried last, and the offset message below then names the section that was
      // found.
      section_name = section_row->compressed_name;
      if (section_name != nullptr) msec = obx_get_section_by_name(aobx, section_name);
    }
    if (msec == nullptr) {
      _obx_error_handler(_obx_msg("Dwarf Error: Can't find %s section."),
                         section_row->uncompressed_name);
      bad_value();
      return false;
    }
    // raw_size takes precedence over size when it is set. The value chosen here is used for the
    // file check, for the allocation and for the recorded section size, so the three cannot
    // disagree.
    const uint64_t size = msec->raw_size != 0 ? msec->raw_size : msec->size;
    if (!_obx_debug_section_fits_file(aobx, msec, size)) {
      dwarf2_report_truncated(section_row->uncompressed_name);
      return false;
    }
    uint8_t* contents;
    if (size == 0) {
      // Nothing to read, but the slot must show that the section was found.
      contents = static_cast<uint8_t*>(obx_malloc(1));
      if (contents == nullptr) return false;
    } else if (symbols != nullptr) {
      // With symbols at hand the contents are fetched with relocations applied, which matters for
      // object files whose debug sections still refer to symbols. Without them the bytes are read
      // as they stand in the file.
      contents = obx_simple_get_relocated_section_contents(aobx, msec, nullptr, symbols);
      if (contents == nullptr) return false;
    } else {
      contents = static_cast<uint8_t*>(obx_malloc(size));
      if (contents == nullptr) return false;
      if (!obx_get_section_contents(aobx, msec, contents, 0, size)) {
        free(contents);
        return false;
      }
    }
    *section_buffer = contents;
    *section_size = size;
  }
  // Offset 0 is accepted even for an empty section, so a caller must still check for room before
  // it reads there. Any other offset has to lie strictly inside the section.
  if (offset != 0 && offset >= *section_size) {
    _obx_error_handler(_obx_msg("Dwarf Error: Offset (%lu) greater than or equal to %s size (%lu)."),
                       static_cast<unsigned long>(offset), section_name,
                       static_cast<unsigned long>(*section_size));
    bad_value();
    return false;
  }
  return true;
}

// This and the readers after it return 0 when too few bytes are left, which looks the same as a
// stored 0. A caller that must tell the two apart checks dwarf2_has_room first, as
// read_attribute_value and decode_line_info do.
uint64_t read_1_byte(obx*, const uint8_t* buf, const uint8_t* end) {
  return dwarf2_has_room(buf, end, 1) ? buf[0] : 0;
}

int64_t read_1_signed_byte(obx*, const uint8_t* buf, const uint8_t* end) {
  return dwarf2_has_room(buf, end, 1) ? static_cast<int8_t>(buf[0]) : 0;
}

// The multi-byte readers go through the target's own getters, so that the byte order is that of
// the file being read and not that of the host.
uint64_t read_2_bytes(obx* aobx, const uint8_t* buf, const uint8_t* end) {
  return dwarf2_has_room(buf, end, 2) ? aobx->target->data_get16(buf) : 0;
}

uint64_t read_4_bytes(obx* aobx, const uint8_t* buf, const uint8_t* end) {
  return dwarf2_has_room(buf, end, 4) ? aobx->target->data_get32(buf) : 0;
}

uint64_t read_8_bytes(obx* aobx, const uint8_t* buf, const uint8_t* end) {
  return dwarf2_has_room(buf, end, 8) ? aobx->target->data_get64(buf) : 0;
}

// Gives back a pointer into the section buffer, not a copy, so the result lives only as long as
// that buffer.
const uint8_t* read_n_bytes(obx*, const uint8_t* buf, const uint8_t* end, unsigned count) {
  return dwarf2_has_room(buf, end, count) ? buf : nullptr;
}

// Two results have to be read together. An unterminated string gives null with *bytes_read 0; an
// empty one gives null with *bytes_read 1; "abc" gives a pointer and 4. The directory and file
// tables of a line program end with an empty string, so callers use the count to tell the end of a
// table from damaged data.
const char* read_string(obx*, const uint8_t* buf, const uint8_t* end, unsigned* bytes_read) {
  *bytes_read = 0;
  if (buf == nullptr || buf >= end) return nullptr;
  const void* nul = std::memchr(buf, 0, static_cast<size_t>(end - buf));
  if (nul == nullptr) return nullptr;
  *bytes_read = static_cast<unsigned>(static_cast<const uint8_t*>(nul) - buf) + 1;
  return *buf == 0 ? nullptr : reinterpret_cast<const char*>(buf);
}

const char* read_indirect_string(dwarf2_comp_unit* unit, const uint8_t* buf, const uint8_t* end,
                                 unsigned* bytes_read) {
  obx_dwarf2_state* state = unit->state;
  *bytes_read = 0;
  // *bytes_read describes the offset stored at buf, not the string it leads to. It stays 0 only
  // when the offset itself does not fit; if the string section cannot be loaded or the offset is
  // out of range, the result is null but the count is set, and the caller can go on to the next
  // attribute.
  if (!dwarf2_has_room(buf, end, unit->offset_size)) return nullptr;
  const uint64_t offset = unit->offset_size == 4 ? read_4_bytes(unit->owner, buf, end)
                                                 : read_8_bytes(unit->owner, buf, end);
  *bytes_read = unit->offset_size;
  if (!read_section(unit->owner, &state->sections[debug_str], state->symbols, offset,
                    &state->str.buffer, &state->str.size))
    return nullptr;
  unsigned len;
  return read_string(unit->owner, state->str.buffer + offset, state->str.buffer + state->str.size,
                     &len);
}

// Reads an address of the unit's size and widens it to 64 bits. On a target with signed addresses
// the 4-byte value 0x80000000 becomes 0xffffffff80000000; elsewhere it stays 0x80000000.
uint64_t read_address(dwarf2_comp_unit* unit, const uint8_t* buf, const uint8_t* end) {
  obx* aobx = unit->owner;
  const bool signed_vma = addresses_are_signed(aobx);
  if (!dwarf2_has_room(buf, end, unit->address_size)) return 0;
  switch (unit->address_size) {
    case 8:
      return aobx->target->data_get64(buf);
    case 4:
      return signed_vma ? static_cast<uint64_t>(aobx->target->data_get_signed32(buf))
                        : aobx->target->data_get32(buf);
    case 2:
      return signed_vma ? static_cast<uint64_t>(aobx->target->data_get_signed16(buf))
                        : aobx->target->data_get16(buf);
    default:
      // The address size has to be 2, 4 or 8 before this is reached: with enough bytes left, any
      // other size ends the program here instead of returning an error.
      obx_abort();
  }
}

// Abbreviations and attributes.

dwarf2_abbrev* lookup_abbrev(uint32_t number, dwarf2_abbrev** abbrevs) {
  // A bucket holds the abbreviations whose numbers leave the same remainder, so the number itself
  // is still compared.
  for (dwarf2_abbrev* abbrev = abbrevs[number % ABBREV_HASH_SIZE]; abbrev != nullptr;
       abbrev = abbrev->next)
    if (abbrev->number == number) return abbrev;
  return nullptr;
}

// Only the attribute arrays come from the heap; the abbreviations and the bucket array were
// allocated from the obx and go with it. Clearing the pointer makes a second call on the same
// table harmless.
void free_abbrevs(dwarf2_abbrev** abbrevs) {
  if (abbrevs == nullptr) return;
  for (unsigned i = 0; i < ABBREV_HASH_SIZE; ++i)
    for (dwarf2_abbrev* abbrev = abbrevs[i]; abbrev != nullptr; abbrev = abbrev->next) {
      free(abbrev->attrs);
      abbrev->attrs = nullptr;
    }
}

// Reads the abbreviation table at the given offset into a bucket array that lookup_abbrev
// searches. The attribute arrays in it are heap memory, so a table that is no longer needed has to
// go through free_abbrevs. Null is returned on failure, with whatever was already read given back.
dwarf2_abbrev** read_abbrevs(obx* aobx, uint64_t offset, obx_dwarf2_state* state) {
  if (!read_section(aobx, &state->sections[debug_abbrev], state->symbols, offset,
                    &state->abbrev.buffer, &state->abbrev.size))
    return nullptr;
  auto** abbrevs =
      static_cast<dwarf2_abbrev**>(obx_zalloc2(aobx, ABBREV_HASH_SIZE, sizeof(dwarf2_abbrev*)));
  if (abbrevs == nullptr) return nullptr;

  const uint8_t* const start = state->abbrev.buffer;
  const uint8_t* const end = start + state->abbrev.size;
  const uint8_t* p = start + offset;
  // Running out of memory passes false, so that it is not reported as a truncated section.
  auto fail = [&](bool truncated) -> dwarf2_abbrev** {
    free_abbrevs(abbrevs);
    if (truncated) dwarf2_report_truncated(state->sections[debug_abbrev].uncompressed_name);
    return nullptr;
  };

  // A table that simply stops at the section end is complete; one that
  // stops inside an abbreviation is not.
  uint64_t code;
  if (!dwarf2_take_uleb(aobx, &p, end, &code)) code = 0;
  while (code != 0) {
    auto* cur = static_cast<dwarf2_abbrev*>(obx_zalloc(aobx, sizeof(dwarf2_abbrev)));
    if (cur == nullptr) return fail(false);
    cur->number = static_cast<uint32_t>(code);
    // In its bucket at once, so that a failure frees its attributes too.
    const unsigned bucket = cur->number % ABBREV_HASH_SIZE;
    cur->next = abbrevs[bucket];
    abbrevs[bucket] = cur;
    uint64_t tag;
    if (!dwarf2_take_uleb(aobx, &p, end, &tag) || !dwarf2_has_room(p, end, 1)) return fail(true);
    cur->tag = static_cast<uint32_t>(tag);
    cur->has_children = *p++;
    for (;;) {
      uint64_t name, form;
      // The list ends with a pair of zeros, and both halves must be consumed before the test. If
      // the loop stopped after the name, the zero left behind would be taken for the next
      // abbreviation code and would end the table early.
      if (!dwarf2_take_uleb(aobx, &p, end, &name) || !dwarf2_take_uleb(aobx, &p, end, &form)) return fail(true);
      if (name == 0) break;
      // The array has no stored capacity; it grows by four whenever the count is a multiple of
      // four. At counts 0, 4 and 8 it is enlarged to 4, 8 and 12 entries, so the count must go up
      // only by this append.
      if (cur->attr_count % 4 == 0) {
        void* grown =
            obx_realloc(cur->attrs, (uint64_t{cur->attr_count} + 4) * sizeof(dwarf2_attr_spec));
        if (grown == nullptr) return fail(false);
        cur->attrs = static_cast<dwarf2_attr_spec*>(grown);
      }
      cur->attrs[cur->attr_count++] = {static_cast<uint32_t>(name), static_cast<uint32_t>(form)};
    }

    // The end of the section right after a whole abbreviation closes the table without an error,
    // just as a terminating code would.
    if (static_cast<uint64_t>(p - start) >= state->abbrev.size) break;
    // Tables of several units may follow each other without a terminating
    // code; a number seen before means the next table has begun.
    if (!dwarf2_take_uleb(aobx, &p, end, &code)) break;
    if (lookup_abbrev(static_cast<uint32_t>(code), abbrevs) != nullptr) break;
  }
  return abbrevs;
}

// Decodes one value of the given form into attr->u and returns the position after it, or null on
// failure. Which member of the union is set depends on the form, so a reader must go by
// attr->form, which holds the final form after any indirection. The name is not touched here;
// read_attribute sets it.
const uint8_t* read_attribute_value(dwarf2_attribute* attr, uint32_t form, dwarf2_comp_unit* unit,
                                    const uint8_t* info_ptr, const uint8_t* end) {
  obx* aobx = unit->owner;
  auto truncated = [&]() -> const uint8_t* {
    dwarf2_report_truncated(unit->state->sections[debug_info].uncompressed_name);
    return nullptr;
  };
  // Sizes 1, 2 and 4 have their own case and the default reads 8 bytes, so this may be called only
  // with 1, 2, 4 or 8.
  auto fixed = [&](unsigned size) -> const uint8_t* {
    if (!dwarf2_has_room(info_ptr, end, size)) return truncated();
    switch (size) {
      case 1:
        attr->u.val = read_1_byte(aobx, info_ptr, end);
        break;
      case 2:
        attr->u.val = read_2_bytes(aobx, info_ptr, end);
        break;
      case 4:
        attr->u.val = read_4_bytes(aobx, info_ptr, end);
        break;
      default:
        attr->u.val = read_8_bytes(aobx, info_ptr, end);
        break;
    }
    return info_ptr + size;
  };
  // The descriptor is allocated from the obx, but its data pointer leads straight into the section
  // buffer, which must therefore outlive the attribute. Room is checked before the allocation, so
  // an absurd length costs no memory.
  auto block = [&](uint64_t size) -> const uint8_t* {
    if (!dwarf2_has_room(info_ptr, end, size) || size > UINT32_MAX) return truncated();
    auto* blk = static_cast<dwarf2_block*>(obx_alloc(aobx, sizeof(dwarf2_block)));
    if (blk == nullptr) return nullptr;
    blk->size = static_cast<uint32_t>(size);
    blk->data = info_ptr;
    attr->u.blk = blk;
    return info_ptr + size;
  };

  // DW_FORM_indirect names the real form in the data; following it in a
  // loop keeps a run of indirections from deepening the stack.
  for (;;) {
    attr->form = form;
    switch (form) {
      case DW_FORM_addr:
        if (!dwarf2_has_room(info_ptr, end, unit->address_size)) return truncated();
        attr->u.val = read_address(unit, info_ptr, end);
        return info_ptr + unit->address_size;
      case DW_FORM_ref_addr:
        // In version 2 this reference has the size of an address; from version 3 on it has the
        // size of an offset. Taking the wrong one would misplace the remaining attributes of the
        // entry whenever the two sizes differ.
        if (unit->version == 2) {
          if (!dwarf2_has_room(info_ptr, end, unit->address_size)) return truncated();
          attr->u.val = read_address(unit, info_ptr, end);
          return info_ptr + unit->address_size;
        }
        return fixed(unit->offset_size);
      case DW_FORM_block2: {
        if (!dwarf2_has_room(info_ptr, end, 2)) return truncated();
        const uint64_t size = read_2_bytes(aobx, info_ptr, end);
        info_ptr += 2;
        return block(size);
      }
      case DW_FORM_block4: {
        if (!dwarf2_has_room(info_ptr, end, 4)) return truncated();
        const uint64_t size = read_4_bytes(aobx, info_ptr, end);
        info_ptr += 4;
        return block(size);
      }
      case DW_FORM_block1: {
        if (!dwarf2_has_room(info_ptr, end, 1)) return truncated();
        const uint64_t size = read_1_byte(aobx, info_ptr, end);
        info_ptr += 1;
        return block(size);
      }
      case DW_FORM_block:
      case DW_FORM_exprloc: {
        uint64_t size;
        if (!dwarf2_take_uleb(aobx, &info_ptr, end, &size)) return truncated();
        return block(size);
      }
      case DW_FORM_data1:
      case DW_FORM_flag:
      case DW_FORM_ref1:
        return fixed(1);
      case DW_FORM_data2:
      case DW_FORM_ref2:
        return fixed(2);
      case DW_FORM_data4:
      case DW_FORM_ref4:
        return fixed(4);
      case DW_FORM_data8:
      case DW_FORM_ref8:
      case DW_FORM_ref_sig8:
        return fixed(8);
      case DW_FORM_sec_offset:
        return fixed(unit->offset_size);
      case DW_FORM_string: {
        unsigned n;
        attr->u.str = read_string(aobx, info_ptr, end, &n);
        // The count is tested and not the pointer: an empty string gives a null pointer but is
        // well formed, and has to be stepped over.
        if (n == 0) return truncated();
        return info_ptr + n;
      }
      case DW_FORM_strp: {
        unsigned n;
        attr->u.str = read_indirect_string(unit, info_ptr, end, &n);
        // Zero here means that the offset did not fit. A string that could not be found leaves
        // u.str null, and reading goes on after the offset.
        if (n == 0) return truncated();
        return info_ptr + n;
      }
      case DW_FORM_sdata:
        if (!take_sleb(aobx, &info_ptr, end, &attr->u.sval)) return truncated();
        return info_ptr;
      case DW_FORM_udata:
      case DW_FORM_ref_udata:
        if (!dwarf2_take_uleb(aobx, &info_ptr, end, &attr->u.val)) return truncated();
        return info_ptr;
      case DW_FORM_flag_present:
        // The presence of the attribute is its value; no bytes are consumed.
        attr->u.val = 1;
        return info_ptr;
      case DW_FORM_indirect: {
        uint64_t real;
        if (!dwarf2_take_uleb(aobx, &info_ptr, end, &real)) return truncated();
        form = static_cast<uint32_t>(real);
        // A form number too large for 32 bits is replaced by 0, which has no case of its own and
        // so ends in the error below. Cut down to 32 bits it could have passed for a valid form.
        // The loop itself must end, since each round consumes at least one byte.
        if (real > UINT32_MAX) form = 0;
        continue;
      }
      default:
        _obx_error_handler(_obx_msg("Dwarf Error: Invalid or unhandled FORM value: %u."), form);
        bad_value();
        return nullptr;
    }
  }
}

const uint8_t* read_attribute(dwarf2_attribute* attr, const dwarf2_attr_spec* spec,
                              dwarf2_comp_unit* unit, const uint8_t* info_ptr, const uint8_t* end) {
  attr->name = spec->name;
  return read_attribute_value(attr, spec->form, unit, info_ptr, end);
}

// Line programs.

bool new_line_sorts_after(const dwarf2_line_row* new_row, const dwarf2_line_row* row) {
  // The order is by address, then by op_index. At the very same place an ordinary row sorts after
  // an end-of-sequence row, and not the other way round. Equal rows do not sort after each other,
  // which add_line_info relies on when it decides where to insert.
  return new_row->address > row->address ||
         (new_row->address == row->address && new_row->op_index > row->op_index) ||
         (new_row->address == row->address && new_row->op_index == row->op_index &&
          !new_row->end_sequence && row->end_sequence);
}

// Puts one row into the newest sequence, or opens a new one. Rows are chained through prev from
// the highest down, with last_row the highest. The row comes from the obx, so one that is replaced
// or left behind by a failure needs no freeing of its own.
bool add_line_info(dwarf2_line_table* table, uint64_t address, uint8_t op_index,
                   const char* file_name, uint32_t line, uint32_t column, uint32_t discriminator,
                   int end_sequence) {
  auto* info = static_cast<dwarf2_line_row*>(obx_alloc(table->owner, sizeof(dwarf2_line_row)));
  if (info == nullptr) return false;
  info->prev = nullptr;
  info->address = address;
  info->op_index = op_index;
  info->line = line;
  info->column = column;
  info->discriminator = discriminator;
  info->end_sequence = end_sequence != 0;
  // A row without a usable file name keeps a null pointer here, so readers of a row must allow for
  // that.
  info->file_name = nullptr;
  if (file_name != nullptr && file_name[0] != '\0') {
    // A program names the same file for long runs of rows; one arena copy
    // serves them all.
    if (table->last_file_name != nullptr && std::strcmp(table->last_file_name, file_name) == 0) {
      info->file_name = table->last_file_name;
    } else {
      const size_t len = std::strlen(file_name);
      info->file_name = static_cast<char*>(obx_alloc(table->owner, len + 1));
      if (info->file_name == nullptr) return false;
      std::memcpy(info->file_name, file_name, len + 1);
      table->last_file_name = info->file_name;
    }
  }

  // Five cases follow, tried in order: replace the last row, open a sequence, append, insert at
  // the hint, and search. The order matters, since the later ones look at last_row and assume it
  // belongs to a sequence that is still open.
  dwarf2_line_sequence* seq = table->sequences;
  if (seq != nullptr && seq->last_row->address == address && seq->last_row->op_index == op_index &&
      seq->last_row->end_sequence == info->end_sequence) {
    // Only the last of several rows for one place counts.
    if (table->local_head == seq->last_row) table->local_head = info;
    // The new row takes over the old one's link and the old one drops out of the chain. The hint
    // had to be moved first, as it could still point at the dropped row, and a later insertion
    // there would be lost.
    info->prev = seq->last_row->prev;
    seq->last_row = info;
  } else if (seq == nullptr || seq->last_row->end_sequence) {
    // Sequences come from malloc, unlike their rows, because sort_line_sequences copies them into
    // an array and frees the originals one by one. Until then the failure path of decode_line_info
    // frees them.
    seq = static_cast<dwarf2_line_sequence*>(obx_malloc(sizeof(dwarf2_line_sequence)));
    if (seq == nullptr) return false;
    seq->low_address = address;
    seq->prev_sequence = table->sequences;
    seq->last_row = info;
    seq->rows = nullptr;
    seq->row_addresses = nullptr;
    seq->row_count = 0;
    table->local_head = info;
    table->sequences = seq;
    table->sequence_count++;
  } else if (new_line_sorts_after(info, seq->last_row)) {
    // The usual case: the row is higher than the last one and goes on top. low_address needs no
    // change, because the new address cannot be below it.
    info->prev = seq->last_row;
    seq->last_row = info;
    if (table->local_head == nullptr) table->local_head = info;
  } else if (table->local_head != nullptr && !new_line_sorts_after(info, table->local_head) &&
             (table->local_head->prev == nullptr ||
              new_line_sorts_after(info, table->local_head->prev))) {
    // local_head is the row just above the last place of insertion. Let rows arrive at 0x100,
    // 0x110, 0x40 and 0x44: the hint stays at 0x100, 0x40 goes below it and 0x44 then fits between
    // 0x40 and 0x100, both without a search.
    info->prev = table->local_head->prev;
    table->local_head->prev = info;
    if (address < seq->low_address) seq->low_address = address;
  } else {
    // The hint did not fit, so the place is searched from the top down. With rows 0x100, 0x110 and
    // 0x120 and a new row at 0x108, the loop stops with upper at 0x110 and lower at 0x100. upper
    // then becomes the hint, so that a run continuing from 0x108 is cheap again.
    dwarf2_line_row* upper = seq->last_row;
    dwarf2_line_row* lower = upper->prev;
    while (lower != nullptr && !new_line_sorts_after(info, lower)) {
      upper = lower;
      lower = lower->prev;
    }
    info->prev = lower;
    upper->prev = info;
    table->local_head = upper;
    if (address < seq->low_address) seq->low_address = address;
  }
  return true;
}

// A qsort callback that orders by start address. Putting the longer of two equal starts first lets
// the trimming pass drop the shorter one as nested.
int compare_sequences(const void* a, const void* b) {
  const auto* seq1 = static_cast<const dwarf2_line_sequence*>(a);
  const auto* seq2 = static_cast<const dwarf2_line_sequence*>(b);
  if (seq1->low_address < seq2->low_address) return -1;
  if (seq1->low_address > seq2->low_address) return 1;
  // Of two sequences starting together, the longer comes first.
  if (seq1->last_row->address < seq2->last_row->address) return 1;
  if (seq1->last_row->address > seq2->last_row->address) return -1;
  if (seq1->last_row->op_index < seq2->last_row->op_index) return 1;
  if (seq1->last_row->op_index > seq2->last_row->op_index) return -1;
  return 0;
}

namespace {

// The rows of a sequence lowest first, for binary search.
bool lay_out_rows(obx* aobx, dwarf2_line_sequence* seq) {
  uint32_t count = 0;
  for (const dwarf2_line_row* row = seq->last_row; row != nullptr; row = row->prev) ++count;
  auto** rows = static_cast<dwarf2_line_row**>(obx_alloc2(aobx, count, sizeof(dwarf2_line_row*)));
  auto* addresses = static_cast<uint64_t*>(obx_alloc2(aobx, count, sizeof(uint64_t)));
  if (rows == nullptr || addresses == nullptr) return false;
  // The chain starts at the highest row, so the arrays are filled from the back and come out in
  // ascending order.
  uint32_t i = count;
  for (dwarf2_line_row* row = seq->last_row; row != nullptr; row = row->prev) {
    rows[--i] = row;
    addresses[i] = row->address;
  }
  seq->rows = rows;
  seq->row_addresses = addresses;
  seq->row_count = count;
  return true;
}

}  // namespace

// Replaces the linked list of sequences by a sorted array without overlaps, which
// lookup_address_in_line_info_table needs for its binary search. Rows can no longer be added
// afterwards: table->sequences then points at an array from the obx, whose elements must not be
// freed one by one.
bool sort_line_sequences(dwarf2_line_table* table) {
  if (table->sequence_count == 0) return true;
  const uint32_t count = table->sequence_count;
  auto* sequences = static_cast<dwarf2_line_sequence*>(
      obx_alloc2(table->owner, count, sizeof(dwarf2_line_sequence)));
  if (sequences == nullptr) return false;

  dwarf2_line_sequence* seq = table->sequences;
  for (uint32_t n = 0; n < count; ++n) {
    OBX_ASSERT(seq != nullptr);
    if (seq == nullptr) return false;
    sequences[n] = {seq->low_address, nullptr, seq->last_row, nullptr, nullptr, 0};
    dwarf2_line_sequence* next = seq->prev_sequence;
    free(seq);
    seq = next;
    // The list head is moved on after each element is freed, so that on a failure further down the
    // cleanup in decode_line_info does not free a sequence twice.
    table->sequences = seq;
  }
  OBX_ASSERT(seq == nullptr);

  qsort(sequences, count, sizeof(dwarf2_line_sequence), compare_sequences);

  // Trim overlaps and drop nested sequences so that the array can be
  // searched by address.
  uint32_t kept = 1;
  // last_high is the end of the last sequence kept. Take 0x100-0x200, 0x120-0x160 and 0x180-0x280:
  // the second ends before 0x200 and is dropped, and the third is cut to start at 0x200. Its rows
  // below 0x200 stay, since the row that covers 0x200 may begin before it.
  uint64_t last_high = sequences[0].last_row->address;
  for (uint32_t n = 1; n < count; ++n) {
    if (sequences[n].low_address < last_high) {
      if (sequences[n].last_row->address <= last_high) continue;
      sequences[n].low_address = last_high;
    }
    last_high = sequences[n].last_row->address;
    if (n > kept) {
      // Only two fields are moved down, because the row arrays are still null at this point. They
      // are laid out after the loop, and just for the sequences that were kept.
      sequences[kept].low_address = sequences[n].low_address;
      sequences[kept].last_row = sequences[n].last_row;
    }
    ++kept;
  }
  for (uint32_t n = 0; n < kept; ++n)
    if (!lay_out_rows(table->owner, &sequences[n])) return false;
  table->sequences = sequences;
  table->sequence_count = kept;
  return true;
}

namespace {

bool is_absolute_name(const char* name) {
  // Recognises a leading slash or backslash and a colon as the second character, as in "C:". The
  // second character is looked at only when the first is not the terminator.
  return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

}  // namespace

// Builds the full name of a file from the line table's own numbering, which starts at 1. The
// result comes from malloc in each case and the caller must free it; null means only that memory
// ran out. A bad number gives "<unknown>" so that decoding can go on, and file 0 does so without a
// message.
char* concat_filename(dwarf2_line_table* table, uint32_t file) {
  if (file == 0 || file > table->file_count) {
    if (file != 0)
      _obx_error_handler(_obx_msg("Dwarf Error: mangled line number section (bad file number)."));
    return heap_copy("<unknown>");
  }
  const dwarf2_file_entry& entry = table->files[file - 1];
  // Only a define-file operation can make an entry without a name.
  if (entry.name == nullptr) return heap_copy("<unknown>");
  if (is_absolute_name(entry.name)) return heap_copy(entry.name);

  const char* subdir = nullptr;
  if (entry.dir != 0 && entry.dir <= table->dir_count) subdir = table->dirs[entry.dir - 1];
  const char* dir = nullptr;
  // The compilation directory goes in front unless the entry's directory is already absolute. With
  // comp_dir "/b", directory "src" and file "a.c" the name is "/b/src/a.c"; with directory
  // "/usr/include" it is "/usr/include/a.c".
  if (subdir == nullptr || !is_absolute_name(subdir)) dir = table->comp_dir;
  if (dir == nullptr) {
    // With nothing to put in front, the entry's own directory moves into first place, so the
    // joining code below has one or two directories to deal with. If there was none either, the
    // bare file name is used.
    dir = subdir;
    subdir = nullptr;
  }
  if (dir == nullptr) return heap_copy(entry.name);

  const size_t dir_len = std::strlen(dir);
  // Counts the slash that follows the subdirectory as well, which is why the copy below takes one
  // less.
  const size_t sub_len = subdir != nullptr ? std::strlen(subdir) + 1 : 0;
  const size_t name_len = std::strlen(entry.name);
  auto* name = static_cast<char*>(obx_malloc(dir_len + 1 + sub_len + name_len + 1));
  if (name == nullptr) return nullptr;
  char* p = name;
  std::memcpy(p, dir, dir_len);
  p += dir_len;
  *p++ = '/';
  if (subdir != nullptr) {
    std::memcpy(p, subdir, sub_len - 1);
    p += sub_len - 1;
    *p++ = '/';
  }
  std::memcpy(p, entry.name, name_len + 1);
  return name;
}

// Frees just the two arrays that grow on the heap. The names they point to lie in the line section
// buffer, and the table, its rows and its sorted sequences belong to the obx.
void free_line_table(dwarf2_line_table* table) {
  if (table == nullptr) return;
  free(table->files);
  table->files = nullptr;
  free(table->dirs);
  table->dirs = nullptr;
}

namespace {

// The name is stored as a pointer into the section buffer and not copied. As with the abbreviation
// attributes there is no stored capacity: the array is enlarged when the count reaches a multiple
// of five, at 0, 5, 10 and so on.
bool append_file(dwarf2_line_table* table, const char* name, uint64_t dir, uint64_t mtime,
                 uint64_t length) {
  if (table->file_count % 5 == 0) {
    void* grown =
        obx_realloc(table->files, (uint64_t{table->file_count} + 5) * sizeof(dwarf2_file_entry));
    if (grown == nullptr) return false;
    table->files = static_cast<dwarf2_file_entry*>(grown);
  }
  table->files[table->file_count++] = {name, static_cast<uint32_t>(dir),
                                       static_cast<uint32_t>(mtime), static_cast<uint32_t>(length)};
  return true;
}

// Grows the same way as append_file. The first directory lands in dirs[0] and is number 1 in the
// file entries; number 0 stands for no entry of this array.
bool append_dir(dwarf2_line_table* table, const char* name) {
  if (table->dir_count % 5 == 0) {
    void* grown = obx_realloc(table->dirs, (uint64_t{table->dir_count} + 5) * sizeof(char*));
    if (grown == nullptr) return false;
    table->dirs = static_cast<const char**>(grown);
  }
  table->dirs[table->dir_count++] = name;
  return true;
}

// The state machine's registers that persist across the opcodes of one
// sequence.
struct line_registers {
  uint64_t address = 0;
  uint32_t op_index = 0;
  // Heap memory from concat_filename, owned by the registers. It has to be freed before it is
  // replaced and before the registers are reset for the next sequence.
  char* filename = nullptr;
  uint32_t line = 1;
  uint32_t column = 0;
  uint32_t discriminator = 0;
  bool is_stmt = false;
  bool end_sequence = false;
  // The lowest and highest row address of the sequence. They start the wrong way round, so that
  // the first row sets both.
  uint64_t low_pc = ~uint64_t{0};
  uint64_t high_pc = 0;
};

// The fixed part of a line program header.
struct line_header {
  uint8_t min_inst_length;
  // Set to 1 for versions before 4, whose headers do not have this field.
  uint8_t max_ops_per_insn;
  bool default_is_stmt;
  int8_t line_base;
  uint8_t line_range;
  uint8_t opcode_base;
  // The number of operands of each standard opcode, indexed by the opcode itself. It lets the
  // decoder step over opcodes it does not know.
  const uint8_t* standard_opcode_lengths;
};

// Moves the address by a number of operations. With one operation per instruction the step just
// counts instructions. Otherwise op_index carries the remainder: with 3 operations per
// instruction, op_index 2 and a step of 2, (2 + 2) / 3 moves the address by one instruction and
// leaves op_index at 1.
void advance(line_registers& r, const line_header& lh, uint64_t step) {
  if (lh.max_ops_per_insn == 1) {
    r.address += lh.min_inst_length * step;
  } else {
    r.address += lh.min_inst_length * ((r.op_index + step) / lh.max_ops_per_insn);
    r.op_index = static_cast<uint32_t>((r.op_index + step) % lh.max_ops_per_insn);
  }
}

// Called after each row is added, so that at the end of the sequence low_pc and high_pc span its
// rows and can be given to arange_add.
void note_row_address(line_registers& r) {
  if (r.address < r.low_pc) r.low_pc = r.address;
  if (r.address > r.high_pc) r.high_pc = r.address;
}

void mangled_line_section() {
  _obx_error_handler(_obx_msg("Dwarf Error: mangled line number section."));
  bad_value();
}

}  // namespace

// Decodes the line program at the unit's line offset into a sorted table, and adds the address
// range of each ended sequence to the unit's ranges. The table comes from the obx, but its file
// and directory arrays must be released with free_line_table. Null is returned on failure, though
// ranges already added to the unit stay.
dwarf2_line_table* decode_line_info(dwarf2_comp_unit* unit, obx_dwarf2_state* state) {
  obx* aobx = unit->owner;
  const char* const section_name = state->sections[debug_line].uncompressed_name;
  if (!read_section(aobx, &state->sections[debug_line], state->symbols, unit->line_offset,
                    &state->line.buffer, &state->line.size))
    return nullptr;
  auto* table = static_cast<dwarf2_line_table*>(obx_zalloc(aobx, sizeof(dwarf2_line_table)));
  if (table == nullptr) return nullptr;
  table->owner = aobx;
  table->comp_dir = unit->comp_dir;

  // Declared ahead of the failure helper, which captures it and frees the current file name on
  // each error path. The pointer must therefore be null or a live allocation whenever fail can
  // run.
  line_registers r;
  auto fail = [&]() -> dwarf2_line_table* {
    free(r.filename);
    while (table->sequences != nullptr) {
      dwarf2_line_sequence* prev = table->sequences->prev_sequence;
      free(table->sequences);
      table->sequences = prev;
    }
    free_line_table(table);
    return nullptr;
  };
  auto truncated = [&]() -> dwarf2_line_table* {
    dwarf2_report_truncated(section_name);
    return fail();
  };

  const uint8_t* const section_end = state->line.buffer + state->line.size;
  const uint8_t* p = state->line.buffer + unit->line_offset;
  if (!dwarf2_has_room(p, section_end, 4)) return truncated();
  uint64_t total_length = read_4_bytes(aobx, p, section_end);
  p += 4;
  unsigned offset_size = 4;
  // This value is the escape for the 64-bit format: the real length follows in 8 bytes, and
  // offsets in the header are 8 bytes wide too.
  if (total_length == 0xffffffff) {
    if (!dwarf2_has_room(p, section_end, 8)) return truncated();
    total_length = read_8_bytes(aobx, p, section_end);
    p += 8;
    offset_size = 8;
  } else if (total_length == 0 && unit->address_size == 8) {
    if (!dwarf2_has_room(p, section_end, 4)) return truncated();
    total_length = read_4_bytes(aobx, p, section_end);
    p += 4;
    offset_size = 8;
  }
  if (!dwarf2_has_room(p, section_end, total_length)) return truncated();
  // From here on line_end takes the place of the section end, so that a damaged program cannot run
  // on into the one that follows it.
  const uint8_t* const line_end = p + total_length;

  if (!dwarf2_has_room(p, line_end, 2)) return truncated();
  const unsigned version = static_cast<unsigned>(read_2_bytes(aobx, p, line_end));
  p += 2;
  if (version < 2 || version > 4) {
    _obx_error_handler(_obx_msg("Dwarf Error: Unhandled .debug_line version %d."),
                       static_cast<int>(version));
    bad_value();
    return fail();
  }
  // The header length is not needed: the program follows the file table.
  const unsigned fixed_size = offset_size + (version >= 4 ? 6 : 5);
  // One check covers the single-byte reads below, which have none of their own. With 4-byte
  // offsets a version 3 header needs 4 + 5 = 9 bytes here; version 4 adds one for the operations
  // per instruction. A field added below must be counted here.
  if (!dwarf2_has_room(p, line_end, fixed_size)) return truncated();
  p += offset_size;
  line_header lh;
  lh.min_inst_length = *p++;
  lh.max_ops_per_insn = version >= 4 ? *p++ : 1;
  // Refused at once because advance divides by this value.
  if (lh.max_ops_per_insn == 0) {
    _obx_error_handler(_obx_msg("Dwarf Error: Invalid maximum operations per instruction."));
    bad_value();
    return fail();
  }
  lh.default_is_stmt = *p++ != 0;
  lh.line_base = static_cast<int8_t>(*p++);
  lh.line_range = *p++;
  lh.opcode_base = *p++;
  // At least one byte is allocated, because lengths[0] is written even when opcode_base is 0. The
  // header lists lengths for opcodes 1 to opcode_base - 1, so they are copied in from index 1 and
  // the opcode can serve as the index.
  auto* lengths = static_cast<uint8_t*>(obx_alloc(aobx, std::max<unsigned>(lh.opcode_base, 1)));
  if (lengths == nullptr) return fail();
  lengths[0] = 1;
  if (lh.opcode_base > 1) {
    if (!dwarf2_has_room(p, line_end, lh.opcode_base - 1u)) return truncated();
    std::memcpy(lengths + 1, p, lh.opcode_base - 1u);
    p += lh.opcode_base - 1u;
  }
  lh.standard_opcode_lengths = lengths;

  for (;;) {
    unsigned n;
    const char* dir = read_string(aobx, p, line_end, &n);
    // A count of zero is an unterminated name. The empty name that closes the table has a count of
    // one, which is consumed before the loop ends.
    if (n == 0) return truncated();
    p += n;
    if (dir == nullptr) break;
    if (!append_dir(table, dir)) return fail();
  }
  for (;;) {
    unsigned n;
    const char* name = read_string(aobx, p, line_end, &n);
    if (n == 0) return truncated();
    p += n;
    // The closing empty name has no numbers after it, so the test must come before the three are
    // read.
    if (name == nullptr) break;
    uint64_t dir, mtime, length;
    if (!dwarf2_take_uleb(aobx, &p, line_end, &dir) || !dwarf2_take_uleb(aobx, &p, line_end, &mtime) ||
        !dwarf2_take_uleb(aobx, &p, line_end, &length))
      return truncated();
    if (!append_file(table, name, dir, mtime, length)) return fail();
  }

  while (p < line_end) {
    // Each sequence starts from fresh registers. The file name of the previous one was freed and
    // cleared at the bottom of this loop, so nothing is lost by the assignment.
    r = line_registers{};
    if (table->file_count >= 1) {
      // The file register starts at 1. With an empty file table the name stays null until an
      // opcode sets it.
      r.filename = concat_filename(table, 1);
      if (r.filename == nullptr) return fail();
    }
    r.is_stmt = lh.default_is_stmt;

    // A program that ends inside a sequence leaves that sequence open: its
    // rows stay, but no address at or past its last row is found in it.
    while (!r.end_sequence && p < line_end) {
      const uint8_t op = *p++;
      // Opcodes from opcode_base up are special ones: each moves the address and the line at once
      // and adds a row. The test comes first because opcode_base may be small enough to turn
      // numbers that are otherwise standard into special opcodes.
      if (op >= lh.opcode_base) {
        // Tested where it is used and not in the header, so a program that never divides by the
        // line range is still decoded.
        if (lh.line_range == 0) {
          mangled_line_section();
          return fail();
        }
        // With opcode_base 13, line_base -5 and line_range 14, opcode 75 gives 62. 62 / 14 = 4
        // operations are added to the address, and 62 % 14 = 6 gives a line change of -5 + 6 = 1.
        // A negative change works on the unsigned line because the addition wraps.
        const uint32_t adjusted = op - lh.opcode_base;
        advance(r, lh, adjusted / lh.line_range);
        r.line += static_cast<uint32_t>(lh.line_base + static_cast<int>(adjusted % lh.line_range));
        if (!add_line_info(table, r.address, static_cast<uint8_t>(r.op_index), r.filename, r.line,
                           r.column, r.discriminator, 0))
          return fail();
        // A discriminator holds for one row, so it is cleared as soon as that row has been added.
        r.discriminator = 0;
        note_row_address(r);
        continue;
      }
      switch (op) {
        case DW_LNS_extended_op: {
          uint64_t exop_len;
          if (!dwarf2_take_uleb(aobx, &p, line_end, &exop_len) || !dwarf2_has_room(p, line_end, 1))
            return truncated();
          const uint8_t sub = *p++;
          switch (sub) {
            case DW_LNE_end_sequence:
              r.end_sequence = true;
              // The closing row marks the first address past the sequence. Its end flag is what
              // makes add_line_info open a new sequence for the next row.
              if (!add_line_info(table, r.address, static_cast<uint8_t>(r.op_index), r.filename,
                                 r.line, r.column, r.discriminator, 1))
                return fail();
              r.discriminator = 0;
              note_row_address(r);
              // An empty sequence, with both addresses equal, adds nothing.
              if (!arange_add(unit, &unit->ranges, r.low_pc, r.high_pc)) return fail();
              break;
            case DW_LNE_set_address:
              if (!dwarf2_has_room(p, line_end, unit->address_size)) return truncated();
              r.address = read_address(unit, p, line_end);
              // A new address begins at the first operation of an instruction, so the operation
              // index is cleared with it.
              r.op_index = 0;
              p += unit->address_size;
              break;
            case DW_LNE_define_file: {
              unsigned n;
              const char* name = read_string(aobx, p, line_end, &n);
              if (n == 0) return truncated();
              p += n;
              uint64_t dir, mtime, length;
              if (!dwarf2_take_uleb(aobx, &p, line_end, &dir) || !dwarf2_take_uleb(aobx, &p, line_end, &mtime) ||
                  !dwarf2_take_uleb(aobx, &p, line_end, &length))
                return truncated();
              // The entry goes after those from the header and takes the next file number. Its
              // name may be null here, which the header loop does not allow.
              if (!append_file(table, name, dir, mtime, length)) return fail();
              break;
            }
            case DW_LNE_set_discriminator: {
              uint64_t value;
              if (!dwarf2_take_uleb(aobx, &p, line_end, &value)) return truncated();
              r.discriminator = static_cast<uint32_t>(value);
              break;
            }
            case DW_LNE_lo_user: {
              // The length counts the sub-opcode byte already read.
              const uint64_t skip = exop_len != 0 ? exop_len - 1 : 0;
              if (!dwarf2_has_room(p, line_end, skip)) return truncated();
              p += skip;
              break;
            }
            default:
              mangled_line_section();
              return fail();
          }
          break;
        }
        case DW_LNS_copy:
          if (!add_line_info(table, r.address, static_cast<uint8_t>(r.op_index), r.filename, r.line,
                             r.column, r.discriminator, 0))
            return fail();
          r.discriminator = 0;
          note_row_address(r);
          break;
        case DW_LNS_advance_pc: {
          uint64_t step;
          if (!dwarf2_take_uleb(aobx, &p, line_end, &step)) return truncated();
          advance(r, lh, step);
          break;
        }
        case DW_LNS_advance_line: {
          int64_t delta;
          if (!take_sleb(aobx, &p, line_end, &delta)) return truncated();
          r.line += static_cast<uint32_t>(delta);
          break;
        }
        case DW_LNS_set_file: {
          uint64_t file;
          if (!dwarf2_take_uleb(aobx, &p, line_end, &file)) return truncated();
          free(r.filename);
          // A number beyond 32 bits is held at the maximum instead of being cut down: 0x100000001
          // would otherwise become file 1 and pass for a valid one.
          r.filename =
              concat_filename(table, file > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(file));
          if (r.filename == nullptr) return fail();
          break;
        }
        case DW_LNS_set_column: {
          uint64_t column;
          if (!dwarf2_take_uleb(aobx, &p, line_end, &column)) return truncated();
          r.column = static_cast<uint32_t>(column);
          break;
        }
        case DW_LNS_negate_stmt:
          r.is_stmt = !r.is_stmt;
          break;
        case DW_LNS_set_basic_block:
          break;
        case DW_LNS_const_add_pc:
          if (lh.line_range == 0) {
            mangled_line_section();
            return fail();
          }
          // Moves the address as special opcode 255 would, but leaves the line alone and adds no
          // row. With opcode_base 13 and line_range 14 that is 242 / 14 = 17 operations.
          advance(r, lh, (255u - lh.opcode_base) / lh.line_range);
          break;
        case DW_LNS_fixed_advance_pc:
          if (!dwarf2_has_room(p, line_end, 2)) return truncated();
          // The operand is added as it is, in bytes, without the scaling by min_inst_length that
          // advance applies.
          r.address += read_2_bytes(aobx, p, line_end);
          r.op_index = 0;
          p += 2;
          break;
        default:
          // An opcode with no case of its own is passed over with the help of the header: the
          // table says how many LEB128 operands to skip. The index is in range because op is below
          // opcode_base here.
          for (unsigned i = 0; i < lh.standard_opcode_lengths[op]; ++i) {
            uint64_t ignored;
            if (!dwarf2_take_uleb(aobx, &p, line_end, &ignored)) return truncated();
          }
          break;
      }
    }
    free(r.filename);
    // Cleared as well as freed, because a failure in the final sort would free it again.
    r.filename = nullptr;
  }

  if (!sort_line_sequences(table)) return fail();
  return table;
}

// Finds the sequence that holds the address, then the row within it. Needs the table as
// sort_line_sequences leaves it. The file name handed out belongs to the table's obx and may be
// null even on success; on failure it is set to null and the line number is left as it was.
bool lookup_address_in_line_info_table(dwarf2_line_table* table, uint64_t addr,
                                       const char** filename_ptr, unsigned* linenumber_ptr,
                                       unsigned* discriminator_ptr) {
  // After the loop this is the last sequence looked at, not necessarily one that fits, so the
  // range is tested again. For 0x100-0x200 and 0x300-0x400 and the address 0x250, the search ends
  // on the first with no match.
  const dwarf2_line_sequence* seq = nullptr;
  uint32_t low = 0;
  uint32_t high = table->sequence_count;
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    seq = &table->sequences[mid];
    if (addr < seq->low_address)
      high = mid;
    else if (addr >= seq->last_row->address)
      low = mid + 1;
    else
      break;
  }
  if (seq != nullptr && addr >= seq->low_address && addr < seq->last_row->address) {
    // The highest row at or below the address.
    const uint64_t* first = seq->row_addresses;
    const uint64_t* it = std::upper_bound(first, first + seq->row_count, addr);
    if (it != first) {
      // upper_bound gives the first row above the address, so the one before it covers the
      // address. For rows at 0x100, 0x108 and 0x110 and the address 0x10c it returns position 2,
      // and row 1 at 0x108 is taken. Of several rows at one address this picks the last, which has
      // the highest op_index.
      const dwarf2_line_row* row = seq->rows[it - first - 1];
      if (!row->end_sequence) {
        *filename_ptr = row->file_name;
        *linenumber_ptr = row->line;
        if (discriminator_ptr != nullptr) *discriminator_ptr = row->discriminator;
        return true;
      }
    }
  }
  *filename_ptr = nullptr;
  return false;
}

// Ranges.

bool arange_add(dwarf2_comp_unit* unit, dwarf2_range* first, uint64_t low, uint64_t high) {
  if (low == high) return true;
  // The head record is part of its owner and is there even when no range is known; a high of 0
  // marks it as unused, so the first range goes into it without an allocation.
  if (first->high == 0) {
    first->low = low;
    first->high = high;
    return true;
  }
  for (dwarf2_range* r = first; r != nullptr; r = r->next) {
    // A range that touches a stored one extends it: 0x200-0x280 added to 0x100-0x200 gives
    // 0x100-0x280. If the grown record now touches another, the two are still kept apart.
    if (r->high == low) {
      r->high = high;
      return true;
    }
    if (r->low == high) {
      r->low = low;
      return true;
    }
  }
  auto* range = static_cast<dwarf2_range*>(obx_alloc(unit->owner, sizeof(dwarf2_range)));
  if (range == nullptr) return false;
  range->low = low;
  range->high = high;
  // Linked in right behind the head, which cannot move because it lies inside its owner.
  range->next = first->next;
  first->next = range;
  return true;
}

// Offset 0 passes the check in read_section whatever the size, so this only makes sure that the
// section is loaded.
bool read_debug_ranges(dwarf2_comp_unit* unit) {
  obx_dwarf2_state* state = unit->state;
  return read_section(unit->owner, &state->sections[debug_ranges], state->symbols, 0,
                      &state->ranges.buffer, &state->ranges.size);
}

// Adds the ranges of one list to the list at first. Ranges read before a failure are not taken out
// again, so first may be partly filled when this returns false.
bool read_rangelist(dwarf2_comp_unit* unit, dwarf2_range* first, uint64_t offset) {
  obx_dwarf2_state* state = unit->state;
  if (state->ranges.buffer == nullptr && !read_debug_ranges(unit)) return false;
  // The offset check of the loader applies to every list, not just the first.
  if (!read_section(unit->owner, &state->sections[debug_ranges], state->symbols, offset,
                    &state->ranges.buffer, &state->ranges.size))
    return false;
  const uint8_t* p = state->ranges.buffer + offset;
  const uint8_t* const end = state->ranges.buffer + state->ranges.size;
  const unsigned size = unit->address_size;
  // The highest address of the unit's size, 0xffffffff for 4 bytes. Eight bytes are handled apart
  // because a shift by 64 bits is undefined.
  const uint64_t all_ones = size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
  uint64_t base = unit->base_address;
  for (;;) {
    if (!dwarf2_has_room(p, end, 2 * uint64_t{size})) {
      dwarf2_report_truncated(state->sections[debug_ranges].uncompressed_name);
      return false;
    }
    const uint64_t low = read_address(unit, p, end);
    const uint64_t high = read_address(unit, p + size, end);
    p += 2 * size;
    // A pair of zeros ends the list. An empty pair with other values does not, and arange_add
    // drops it.
    if (low == 0 && high == 0) return true;
    // A lowest address of all ones marks an entry that sets a new base in place of a range. The
    // mask is needed because read_address may have widened the value with its sign. With base
    // 0x1000, the pair 0x10 and 0x30 then stands for 0x1010-0x1030.
    if ((low & all_ones) == all_ones && (high & all_ones) != all_ones) {
      base = high;
    } else if (!arange_add(unit, first, base + low, base + high)) {
      return false;
    }
  }
}

// Function and variable tables.

namespace {

// The records of an index build: one per non-empty range, numbered in the
// order in which the walk over the unit's list offers them.
struct index_range {
  uint64_t low;
  uint64_t high;
  // Kept in the record because the sort by address loses the order of the walk, and ties between
  // equally long ranges are settled by it.
  uint32_t order;
  dwarf2_function* function;
};

// Ranges still open at a piece, the winner at the top: the shortest, and
// of equally short ones the first offered.
struct later_winner {
  bool operator()(const index_range* a, const index_range* b) const {
    // A priority queue puts the greatest element at its top, so this returns true when a is the
    // worse choice: the longer range, or the later one of two with equal length. It must agree
    // with consider_function, or the index and the linear search would give different answers.
    const uint64_t la = a->high - a->low;
    const uint64_t lb = b->high - b->low;
    return la != lb ? la > lb : a->order > b->order;
  }
};

// A sweep over the range boundaries that keeps the ranges covering the
// current piece in a heap; ranges that have ended leave it when they
// reach its top. The work grows as n log n however the ranges nest.
bool build_function_index(dwarf2_comp_unit* unit) {
  // Cuts the address space at each range boundary and stores one winning function for each piece.
  // For an outer function at 0x100-0x200 and an inner one at 0x140-0x160 the bounds are 0x100,
  // 0x140, 0x160 and 0x200, and the winners are outer, inner, outer.
  size_t count = 0;
  for (const dwarf2_function* each = unit->functions; each != nullptr; each = each->next)
    for (const dwarf2_range* r = &each->ranges; r != nullptr; r = r->next)
      if (r->low < r->high) ++count;
  // The limit keeps the number of bounds, at most twice the count, within 32 bits. Returning false
  // makes the caller fall back on the linear search, so nothing is lost by it.
  if (count == 0 || count >= UINT32_MAX / 2) return false;
  std::vector<index_range> ranges;
  std::vector<uint64_t> bounds;
  ranges.reserve(count);
  bounds.reserve(2 * count);
  for (dwarf2_function* each = unit->functions; each != nullptr; each = each->next)
    for (const dwarf2_range* r = &each->ranges; r != nullptr; r = r->next)
      if (r->low < r->high) {
        ranges.push_back({r->low, r->high, static_cast<uint32_t>(ranges.size()), each});
        bounds.push_back(r->low);
        bounds.push_back(r->high);
      }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  // The heap holds pointers into this vector, so it must not be changed after this sort.
  std::sort(ranges.begin(), ranges.end(),
            [](const index_range& a, const index_range& b) { return a.low < b.low; });

  obx* aobx = unit->owner;
  // There is one piece fewer than there are bounds. The last bound is the end of some range, as
  // ends lie above their starts, so no range opens there and the sweep can leave it out.
  const size_t pieces = bounds.size() - 1;
  auto* index = static_cast<dwarf2_function_index*>(obx_alloc(aobx, sizeof(dwarf2_function_index)));
  auto* index_bounds = static_cast<uint64_t*>(obx_alloc2(aobx, bounds.size(), sizeof(uint64_t)));
  auto* winners = static_cast<dwarf2_function**>(
      obx_alloc2(aobx, pieces != 0 ? pieces : 1, sizeof(dwarf2_function*)));
  if (index == nullptr || index_bounds == nullptr || winners == nullptr) return false;
  std::copy(bounds.begin(), bounds.end(), index_bounds);

  std::priority_queue<const index_range*, std::vector<const index_range*>, later_winner> open;
  size_t next = 0;
  for (size_t i = 0; i < pieces; ++i) {
    const uint64_t at = bounds[i];
    // Each start is itself a bound and both lists ascend, so comparing for equality is enough to
    // take in each range at the right piece.
    for (; next < ranges.size() && ranges[next].low == at; ++next) open.push(&ranges[next]);
    while (!open.empty() && open.top()->high <= at) open.pop();
    // An ended range may still lie deeper in the heap, but that does no harm as only the top is
    // read. A gap between functions gets a null winner.
    winners[i] = open.empty() ? nullptr : open.top()->function;
  }
  index->bound_count = static_cast<uint32_t>(bounds.size());
  index->bounds = index_bounds;
  index->winners = winners;
  // Set only once the index is complete, so a failed build leaves no half-filled one behind.
  unit->function_index = index;
  return true;
}

}  // namespace

// Offers one function for the address in choice and keeps it if it has a shorter range around that
// address than the best so far. The shortest range is the innermost function. The comparison is
// strict, so of two equal ranges the one offered first stays.
void consider_function(dwarf2_innermost* choice, dwarf2_function* each) {
  for (const dwarf2_range* r = &each->ranges; r != nullptr; r = r->next)
    if (choice->addr >= r->low && choice->addr < r->high &&
        (choice->best == nullptr || r->high - r->low < choice->best_length)) {
      choice->best = each;
      choice->best_length = r->high - r->low;
    }
}

bool lookup_address_in_function_table(dwarf2_comp_unit* unit, uint64_t addr,
                                      dwarf2_function** function_ptr,
                                      const char** functionname_ptr) {
  // The index is built at the first lookup. State 0 means not tried, 1 built and 2 not possible,
  // and the last is remembered so that the attempt is not repeated. Since nothing here rebuilds
  // the index, functions and ranges have to be complete before the first call.
  if (unit->function_index_state == 0)
    unit->function_index_state = build_function_index(unit) ? 1 : 2;
  dwarf2_function* best = nullptr;
  if (unit->function_index_state == 1) {
    const dwarf2_function_index* index = unit->function_index;
    const uint64_t* begin = index->bounds;
    const uint64_t* end = begin + index->bound_count;
    const uint64_t* above = std::upper_bound(begin, end, addr);
    // The address lies below the first bound, or at or above the last one. In the second case
    // there is no winner to read, as the array is one shorter than the bounds.
    if (above == begin || above == end) return false;
    best = index->winners[above - begin - 1];
  } else {
    dwarf2_innermost choice{addr, nullptr, 0};
    for (dwarf2_function* each = unit->functions; each != nullptr; each = each->next)
      consider_function(&choice, each);
    best = choice.best;
  }
  // Reached for an address in a gap between functions, or when the linear search found none.
  if (best == nullptr) return false;
  *function_ptr = best;
  *functionname_ptr = best->name;
  return true;
}

// Finds the innermost function that has the symbol's name and covers the address. Names are
// compared first because in an object file several sections can start at the same address, so that
// the address alone would not decide.
bool lookup_symbol_in_function_table(dwarf2_comp_unit* unit, obx_symbol* sym, uint64_t addr,
                                     const char** filename_ptr, unsigned* linenumber_ptr) {
  const char* name = sym->name;
  obx_section* sec = sym->section;
  dwarf2_innermost choice{addr, nullptr, 0};
  for (dwarf2_function* each = unit->functions; each != nullptr; each = each->next) {
    if (each->name == nullptr || name == nullptr || std::strcmp(each->name, name) != 0) continue;
    // A null section means not known yet and fits any symbol.
    if (each->section != nullptr && each->section != sec) continue;
    consider_function(&choice, each);
  }
  dwarf2_function* best = choice.best;
  if (best == nullptr) return false;
  // The function is tied to the section of its first match, so a later symbol with the same name
  // and address in another section will not find it.
  best->section = sec;
  *filename_ptr = best->file;
  *linenumber_ptr = static_cast<unsigned>(best->line);
  return true;
}

// Unlike a function, a variable has to start exactly at the address; one that merely contains it
// is not found. Variables on the stack have no fixed address and are passed over. The first match
// is tied to the symbol's section, as in the function lookup.
bool lookup_symbol_in_variable_table(dwarf2_comp_unit* unit, obx_symbol* sym, uint64_t addr,
                                     const char** filename_ptr, unsigned* linenumber_ptr) {
  const char* name = sym->name;
  obx_section* sec = sym->section;
  for (dwarf2_variable* each = unit->variables; each != nullptr; each = each->next)
    if (!each->on_stack && each->file != nullptr && each->name != nullptr &&
        each->address == addr && (each->section == nullptr || each->section == sec) &&
        name != nullptr && std::strcmp(each->name, name) == 0) {
      each->section = sec;
      *filename_ptr = each->file;
      *linenumber_ptr = static_cast<unsigned>(each->line);
      return true;
    }
  return false;
}

namespace {

// Chains of specifications are followed only this deep, so that one that
// leads back to itself ends.
constexpr int max_specification_depth = 32;

// Follows a reference to another entry and returns a name for it, or null. The entry is decoded
// anew from the section bytes, and a specification in it leads to a further call with a greater
// depth.
const char* abstract_instance_name(dwarf2_comp_unit* unit, const dwarf2_attribute* attr,
                                   int depth) {
  if (depth > max_specification_depth) return nullptr;
  obx_dwarf2_state* state = unit->state;
  const uint8_t* base;
  const uint8_t* limit;
  // Where the offset counts from depends on the form: this one counts from the start of the
  // section, the others from the start of the unit. The limit changes with it, so that a reference
  // within a unit cannot lead out of it.
  if (attr->form == DW_FORM_ref_addr) {
    // Offset 0 is the first unit's header, never an entry.
    if (attr->u.val == 0) return nullptr;
    base = unit->section_start;
    limit = state->info_end;
  } else if (attr->form == DW_FORM_ref_sig8) {
    // A type signature is not an offset, so it cannot be followed by the arithmetic below.
    return nullptr;
  } else {
    base = unit->unit_start;
    limit = unit->end;
  }
  if (!dwarf2_has_room(base, limit, attr->u.val) ||
      attr->u.val == static_cast<uint64_t>(limit - base))
    return nullptr;
  const uint8_t* info_ptr = base + attr->u.val;

  uint64_t number;
  // Code 0 is a null entry, which closes a list of children and has no attributes.
  if (!dwarf2_take_uleb(unit->owner, &info_ptr, limit, &number) || number == 0) return nullptr;
  dwarf2_abbrev* abbrev =
      number > UINT32_MAX ? nullptr : lookup_abbrev(static_cast<uint32_t>(number), unit->abbrevs);
  if (abbrev == nullptr) {
    _obx_error_handler(_obx_msg("Dwarf Error: Could not find abbrev number %u."),
                       static_cast<unsigned>(number));
    bad_value();
    return nullptr;
  }
  const char* name = nullptr;
  for (uint32_t i = 0; i < abbrev->attr_count; ++i) {
    dwarf2_attribute a;
    // Attributes have no index, so each one must be read in turn, even those of no interest, to
    // find where the next begins. If one cannot be read, the name found so far is still returned.
    info_ptr = read_attribute(&a, &abbrev->attrs[i], unit, info_ptr, limit);
    if (info_ptr == nullptr) break;
    switch (a.name) {
      case DW_AT_name:
        // A plain name is taken only if nothing better was found before it, while a linkage name
        // below replaces whatever is there. The outcome for those two thus does not depend on
        // which comes first in the entry.
        if (name == nullptr) name = dwarf2_attr_string(&a);
        break;
      case DW_AT_specification:
        name = abstract_instance_name(unit, &a, depth + 1);
        break;
      case DW_AT_linkage_name:
      case DW_AT_MIPS_linkage_name:
        if (dwarf2_attr_string(&a) != nullptr) name = dwarf2_attr_string(&a);
        break;
      default:
        break;
    }
  }
  return name;
}

}  // namespace

const char* find_abstract_instance_name(dwarf2_comp_unit* unit, const dwarf2_attribute* attr) {
  return abstract_instance_name(unit, attr, 0);
}

// Info hash tables.

obx_hash_entry* info_hash_table_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                        const char* string) {
  // The hash table's callback for new entries. A null entry means that this level has to allocate,
  // and it does so at the size of the derived entry, since the base callback would not leave room
  // for head. The casts rely on the base entry standing first in the derived one.
  if (entry == nullptr) {
    entry = static_cast<obx_hash_entry*>(obx_hash_allocate(table, sizeof(dwarf2_info_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = obx_hash_newfunc(entry, table, string);
  // Cleared only after the base callback has run, so that insert_info_hash_table finds an empty
  // list at a new key.
  if (entry != nullptr) reinterpret_cast<dwarf2_info_hash_entry*>(entry)->head = nullptr;
  return entry;
}

// The table structure comes from the obx, while its entries and nodes are allocated from the hash
// table itself.
dwarf2_info_hash_table* create_info_hash_table(obx* aobx) {
  auto* table =
      static_cast<dwarf2_info_hash_table*>(obx_alloc(aobx, sizeof(dwarf2_info_hash_table)));
  if (table == nullptr) return nullptr;
  if (!obx_hash_table_init(&table->base, info_hash_table_newfunc, sizeof(dwarf2_info_hash_entry))) {
    obx_release(aobx, table);
    return nullptr;
  }
  return table;
}

// Adds info under the key without looking for an earlier one, so several functions or variables of
// the same name stand side by side. The info pointer is stored as it is, and what it points to
// must outlive the table.
bool insert_info_hash_table(dwarf2_info_hash_table* table, const char* key, void* info,
                            bool copy_p) {
  auto* entry =
      reinterpret_cast<dwarf2_info_hash_entry*>(obx_hash_lookup(&table->base, key, true, copy_p));
  if (entry == nullptr) return false;
  auto* node =
      static_cast<dwarf2_info_node*>(obx_hash_allocate(&table->base, sizeof(dwarf2_info_node)));
  if (node == nullptr) return false;
  node->info = info;
  // New nodes go to the front, so a walk from head meets the latest insertion first. A caller that
  // needs the original order has to insert in reverse.
  node->next = entry->head;
  entry->head = node;
  return true;
}

// Returns the head of the list for the key, or null. The lookup is made without creating an entry,
// so asking for an unknown name leaves the table as it was.
dwarf2_info_node* lookup_info_hash_table(dwarf2_info_hash_table* table, const char* key) {
  auto* entry =
      reinterpret_cast<dwarf2_info_hash_entry*>(obx_hash_lookup(&table->base, key, false, false));
  return entry != nullptr ? entry->head : nullptr;
}
