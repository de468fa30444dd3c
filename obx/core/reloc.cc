// Applying relocations, and the generic link-time operations of formats
// that have no linker of their own.
//
// All value arithmetic is unsigned 64-bit, whatever the address width: the
// overflow tests mask with the descriptor's address width, so a negative
// value wraps into the field exactly as the target's own arithmetic would.
// Shift counts come from howto tables and may reach 64, so every shift goes
// through the guarded helpers below.
//
// A reader's relocation (no output descriptor) leaves the relocation entry as
// it found it. Formats cache their canonical relocations on the section, and
// a second read of the same section must see the same addends.
#include "obx/reloc.h"

#include <libintl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "obx/core/archinfo.h"
#include "obx/core/debuglink.h"
#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

constexpr const char* reloc_source_name = "/amiga/Morlane/tarvik/repo/obx/reloc";

constexpr uint64_t all_ones = ~uint64_t{0};

// The n lowest bits; 0 and 64 (and anything wider) mean all of them.
constexpr uint64_t ones(uint32_t n) {
  return n == 0 || n >= 64 ? all_ones : (uint64_t{1} << n) - 1;
}
constexpr uint64_t shr(uint64_t v, uint32_t n) { return n >= 64 ? 0 : v >> n; }
constexpr uint64_t shl(uint64_t v, uint32_t n) { return n >= 64 ? 0 : v << n; }

// A zero from the library is treated as one octet per byte, because callers both multiply by this
// value and divide by it.
uint32_t octets_per_byte(const obx* aobx) {
  uint32_t opb = obx_octets_per_byte(aobx);
  return opb == 0 ? 1 : opb;
}

// Adds value to the addend already in the field and keeps the bits outside dst_mask. With both
// masks 0x03ffffff, x = 0x48000004 and value = 0x100 give 0x48000104. A carry out of the field is
// dropped, so overflow has to be tested separately. A zero src_mask makes the old field contents
// irrelevant.
uint64_t merge_field(uint64_t x, uint64_t value, const obx_howto* howto) {
  return (x & ~howto->dst_mask) | (((x & howto->src_mask) + value) & howto->dst_mask);
}

// Sizes other than 1, 2, 4 and 8 come only from a broken howto table; the
// abort names the routine that met it.
uint64_t read_field(obx* aobx, uint32_t size, const uint8_t* p, int abort_line,
                    const char* fn) {
  // Multi-byte fields go through the target's accessors, never a host load, so host byte order and
  // alignment do not matter here.
  switch (size) {
    case 1:
      return p[0];
    case 2:
      return aobx->target->data_get16(p);
    case 4:
      return aobx->target->data_get32(p);
    case 8:
      return aobx->target->data_get64(p);
    default:
      _obx_abort(reloc_source_name, abort_line, fn);
  }
}

void write_field(obx* aobx, uint32_t size, uint64_t x, uint8_t* p, int abort_line,
                 const char* fn) {
  switch (size) {
    case 1:
      p[0] = static_cast<uint8_t>(x);
      return;
    case 2:
      aobx->target->data_put16(x, p);
      return;
    case 4:
      aobx->target->data_put32(x, p);
      return;
    case 8:
      aobx->target->data_put64(x, p);
      return;
    default:
      _obx_abort(reloc_source_name, abort_line, fn);
  }
}

// Merges an already shifted value into the field at place by size code;
// false for codes the generic routines cannot write.
bool apply_by_size_code(obx* aobx, const obx_howto* howto, obx_vma value, uint8_t* place) {
  uint32_t size;
  // Negative codes have the width of their positive twins but subtract the value: it is negated
  // modulo 2^64 first, and the masked merge then turns the addition into a subtraction.
  switch (howto->size_code) {
    case 0:
      size = 1;
      break;
    case 1:
      size = 2;
      break;
    case 2:
      size = 4;
      break;
    case -2:
      value = -value;
      size = 4;
      break;
    case -1:
      value = -value;
      size = 2;
      break;
    case 4:
      size = 8;
      break;
    // Code 3 is an empty field: it succeeds without reading or writing place.
    case 3:
      return true;
    default:
      return false;
  }
  // The switch leaves size at 1, 2, 4 or 8, so neither helper can reach its abort and the line
  // number passed is immaterial.
  uint64_t x = read_field(aobx, size, place, 0, __func__);
  write_field(aobx, size, merge_field(x, value, howto), place, 0, __func__);
  return true;
}

// Computes symbol plus addend, less the place for pc-relative types. With no output descriptor the
// value goes into data. With one, the entry is moved to its output position and given the value as
// its new addend, and data changes only for partial_in_place types. reloc->address is relative to
// input_section on entry.
obx_reloc_result perform(obx* aobx, obx_reloc* reloc, void* data, obx_section* input_section,
                         obx* output, char** error_message) {
  obx_symbol* symbol = *reloc->sym_ptr;
  const obx_howto* howto = reloc->howto;

  // An absolute symbol does not move with any section, so relocatable output only has to shift the
  // address of the entry. Its addend and the data stay as they are.
  if (obx_is_abs_section(symbol->section) && output != nullptr) {
    reloc->address += input_section->output_offset;
    return obx_reloc_ok;
  }

  // Undefined is remembered, not returned: the field is still filled in and the caller gets the
  // flag at the end. Weak symbols are exempt, and relocatable output leaves the question to a
  // later link.
  obx_reloc_result flag = obx_reloc_ok;
  if (obx_is_und_section(symbol->section) && (symbol->flags & SYM_WEAK) == 0 &&
      output == nullptr)
    flag = obx_reloc_undefined;

  if (howto == nullptr) return obx_reloc_other;
  // The hook runs before the range check, and any result but obx_reloc_continue is final. A hook
  // that finishes the job itself must therefore do its own bounds checking and address update.
  if (howto->special_function != nullptr) {
    obx_reloc_result cont = howto->special_function(aobx, reloc, symbol, data, input_section,
                                                    output, error_message);
    if (cont != obx_reloc_continue) return cont;
  }

  if (!_obx_reloc_place_in_section(howto, aobx, input_section, reloc->address))
    return obx_reloc_outofrange;
  // The place is taken before relocatable output moves the address: the
  // data is the input section's.
  obx_size_type octets = reloc->address * octets_per_byte(aobx);

  obx_section* symsec = symbol->section;
  // A common symbol contributes only the placement of its section; its value field is not treated
  // as an offset.
  obx_vma relocation = obx_is_com_section(symsec) ? 0 : symbol->value;
  // Relocatable output without partial_in_place leaves the output section's address out, so the
  // new addend stays relative to that section. A section with no output section adds no base at
  // all.
  if (symsec->output_section != nullptr && (output == nullptr || howto->partial_in_place))
    relocation += symsec->output_section->vma;
  relocation += symsec->output_offset + static_cast<obx_vma>(reloc->addend);

  // The start of the input section in the output is subtracted first, then the offset of the place
  // if pcrel_offset asks for it. A target at 0x2000, a section at 0x1000 and a place at 0x10 give
  // 0x2000 - 0x1000 - 0x10 = 0xff0.
  if (howto->pc_relative) {
    relocation -= _obx_output_section_vma(input_section) + input_section->output_offset;
    if (howto->pcrel_offset) relocation -= reloc->address;
  }

  if (output != nullptr) {
    reloc->address += input_section->output_offset;
    reloc->addend = static_cast<obx_signed_vma>(relocation);
    // Here the addend lives in the entry alone, so the section data must not be touched.
    if (!howto->partial_in_place) return flag;
  }

  // An undefined result takes precedence over overflow. The test sees the computed value only, not
  // an addend already in the field; _obx_relocate_contents includes that too.
  if (howto->overflow_rule != obx_overflow_none && flag == obx_reloc_ok)
    flag = obx_check_overflow(howto->overflow_rule, howto->bit_size, howto->right_shift,
                              obx_arch_bits_per_address(aobx), relocation);

  // The low right_shift bits are discarded before the value is moved to its bit position: 0x1000
  // with right_shift 2 and bit_pos 5 becomes 0x400, then 0x8000. The write happens even when
  // overflow was flagged.
  relocation = shl(shr(relocation, howto->right_shift), howto->bit_pos);
  if (!apply_by_size_code(aobx, howto, relocation, static_cast<uint8_t*>(data) + octets))
    return obx_reloc_other;
  return flag;
}

}  // namespace

bool _obx_reloc_place_in_section(const obx_howto* howto, obx* aobx, const obx_section* section,
                                 obx_size_type address) {
  // Targets that read sections at their raw size are checked against raw_size when it is set,
  // because that is then the extent of the data.
  obx_size_type sz =
      obx_reads_use_raw_size(aobx) && section->raw_size != 0 ? section->raw_size : section->size;
  obx_size_type limit = sz / octets_per_byte(aobx);
  obx_size_type field = obx_get_reloc_size(howto);
  // Testing field against limit first keeps the unsigned subtraction from wrapping. With one octet
  // per byte, a 10-byte section and a 4-byte field, address 6 is the last one accepted; a 2-byte
  // section rejects every address.
  return field <= limit && address <= limit - field;
}

// A section not yet assigned to an output section counts as based at 0, so callers need no null
// test of their own.
obx_vma _obx_output_section_vma(const obx_section* sec) {
  return sec->output_section != nullptr ? sec->output_section->vma : 0;
}

// A plain 32-bit absolute field. src_mask covers the whole field, so applying it adds to whatever
// is stored there. pcrel_offset has no effect while pc_relative is false.
const obx_howto obx_howto_32 = {
    .type = 0,
    .right_shift = 0,
    .size_code = 2,
    .bit_size = 32,
    .pc_relative = false,
    .bit_pos = 0,
    .overflow_rule = obx_overflow_none,
    .special_function = nullptr,
    .name = "VRT32",
    .partial_in_place = false,
    .src_mask = 0xffffffff,
    .dst_mask = 0xffffffff,
    .pcrel_offset = true,
};

// With both masks zero a merge gives back the old contents, which makes this type harmless to
// apply. Size code 0 still reads and rewrites one byte, so the place must lie inside the section.
const obx_howto none_howto = {
    .type = 0,
    .right_shift = 0,
    .size_code = 0,
    .bit_size = 0,
    .pc_relative = false,
    .bit_pos = 0,
    .overflow_rule = obx_overflow_none,
    .special_function = nullptr,
    .name = "unused",
    .partial_in_place = false,
    .src_mask = 0,
    .dst_mask = 0,
    .pcrel_offset = false,
};

// The same include file yields the strings here and the numbers checked below; each expansion
// picks one column of its rows.
const char* const obx_reloc_code_real_names[obx_reloc_code_count] = {
#define OBX_RELOC_CODE(number, enumerator, text) text,
#include "obx/reloc-codes.inc"
#undef OBX_RELOC_CODE
};

namespace {
// The table is indexed by code, so the generated rows must be complete and
// in order.
constexpr uint32_t code_order[] = {
#define OBX_RELOC_CODE(number, enumerator, text) number,
#include "obx/reloc-codes.inc"
#undef OBX_RELOC_CODE
};
static_assert(sizeof(code_order) / sizeof(code_order[0]) == obx_reloc_code_count,
              "one name per generic code");
// Checks at compile time that row i carries number i. A missing, repeated or misplaced row would
// otherwise shift every later name.
constexpr bool codes_in_order() {
  for (uint32_t i = 0; i < obx_reloc_code_count; ++i)
    if (code_order[i] != i) return false;
  return true;
}
static_assert(codes_in_order(), "the name table is indexed by code");
}  // namespace

// Returns the width in octets. The sign of a size code selects subtraction and does not change the
// width. Code 3 gives 0, so such a field passes the range check even at the very end of a section.
// Code 8 gives 16, which is wider than the field helpers above can read or write.
uint32_t obx_get_reloc_size(const obx_howto* howto) {
  switch (howto->size_code) {
    case 0:
      return 1;
    case 1:
    case -1:
      return 2;
    case 2:
    case -2:
      return 4;
    case 3:
      return 0;
    case 4:
      return 8;
    case 8:
      return 16;
    default:
      _obx_abort(reloc_source_name, 444, __func__);
  }
}

// Tests whether value, once shifted right, fits in bit_size bits, without regard to what the field
// holds already. Unsigned takes 0 to 2^n - 1, signed takes -2^(n-1) to 2^(n-1) - 1, and bitfield
// takes the union of both readings and more: 8 bits accept -256 to 255.
obx_reloc_result obx_check_overflow(obx_overflow_rule rule, uint32_t bit_size,
                                    uint32_t right_shift, uint32_t address_bits,
                                    obx_vma value) {
  uint64_t fieldmask = ones(bit_size);
  uint64_t signmask = ~fieldmask;
  // Bits above the address width are ignored, but the shifted field is added to the mask so that a
  // field reaching past the address width is still checked in full.
  uint64_t addrmask = ones(address_bits) | shl(fieldmask, right_shift);
  uint64_t a = shr(value & addrmask, right_shift);
  switch (rule) {
    case obx_overflow_none:
      return obx_reloc_ok;
    case obx_overflow_unsigned:
      return (a & signmask) != 0 ? obx_reloc_overflow : obx_reloc_ok;
    case obx_overflow_signed:
      // The field's own top bit becomes part of the sign. For 16 bits and 32-bit addresses, 0x8000
      // leaves 0x8000 in s and overflows, while 0xffff8000 leaves 0xffff8000, all the sign bits,
      // and fits.
      signmask = ~(fieldmask >> 1);
      [[fallthrough]];
    case obx_overflow_bitfield: {
      // Values that wrap around the address width count as fitting.
      uint64_t s = a & signmask;
      return s != 0 && s != (shr(addrmask, right_shift) & signmask) ? obx_reloc_overflow
                                                                     : obx_reloc_ok;
    }
  }
  // Reached only by a rule value outside the enumeration, since each case above returns.
  _obx_abort(reloc_source_name, 537, __func__);
}

// Adds value to the field at location and reports whether the sum, including the addend stored
// there, overflowed. The field is written either way. There is no bounds check here: location must
// have room for the whole field, as _obx_final_link_relocate makes sure before it calls.
obx_reloc_result _obx_relocate_contents(const obx_howto* howto, obx* input, obx_vma value,
                                        uint8_t* location) {
  // Negating before the overflow test means the test judges the number that is really added.
  if (howto->size_code < 0) value = -value;

  uint32_t size = obx_get_reloc_size(howto);
  uint64_t x = read_field(input, size, location, 1400, __func__);

  bool overflow = false;
  if (howto->overflow_rule != obx_overflow_none) {
    uint64_t fieldmask = ones(howto->bit_size);
    uint64_t signmask = ~fieldmask;
    uint64_t addrmask =
        ones(obx_arch_bits_per_address(input)) | shl(fieldmask, howto->right_shift);
    // a is the new value and b the stored addend, both brought down to units of the field's lowest
    // bit so that they can be added. addrmask is shifted afterwards to match them.
    uint64_t a = shr(value & addrmask, howto->right_shift);
    uint64_t b = shr(x & howto->src_mask & addrmask, howto->bit_pos);
    addrmask = shr(addrmask, howto->right_shift);

    switch (howto->overflow_rule) {
      case obx_overflow_unsigned:
        // The operands are tested as well as the sum, because a sum that wraps at the address
        // width could look small. For 8 bits, 0xf0 + 0x20 = 0x110 sets a bit above the field and
        // overflows.
        overflow = ((a | b | ((a + b) & addrmask)) & signmask) != 0;
        break;
      case obx_overflow_signed:
        signmask = ~(fieldmask >> 1);
        [[fallthrough]];
      case obx_overflow_bitfield: {
        if ((a & signmask) != 0 && (a & signmask) != (addrmask & signmask)) overflow = true;
        // The field's own addend is signed from the top bit of src_mask.
        uint64_t ss = shr(((~howto->src_mask) >> 1) & howto->src_mask, howto->bit_pos);
        // Sign-extends b from bit ss. With src_mask 0xffff, ss is 0x8000 and a stored 0xfffc
        // becomes 0x7ffc - 0x8000 = -4. A zero src_mask gives ss = 0 and leaves b at 0.
        b = (b ^ ss) - ss;
        uint64_t sum = a + b;
        // Both inputs of one sign, the sum of the other.
        if ((~(a ^ b) & (a ^ sum) & signmask & addrmask) != 0) overflow = true;
        break;
      }
      default:
        _obx_abort(reloc_source_name, 1510, __func__);
    }
  }

  value = shl(shr(value, howto->right_shift), howto->bit_pos);
  write_field(input, size, merge_field(x, value, howto), location, 1526, __func__);
  return overflow ? obx_reloc_overflow : obx_reloc_ok;
}

// Only the dst_mask bits are cleared, so opcode bits sharing the word survive. The caller must
// have checked that location is in range. In .debug_ranges both ends of a cleared pair become 1,
// which reads as an empty range.
void _obx_clear_contents(const obx_howto* howto, obx* input, obx_section* input_section,
                         uint8_t* location) {
  uint32_t size = obx_get_reloc_size(howto);
  uint64_t x = read_field(input, size, location, 1568, __func__);
  x &= ~howto->dst_mask;
  // A range entry of two zeros would read as the end of its list.
  if (std::strcmp(input_section->name, ".debug_ranges") == 0 && (howto->dst_mask & 1) != 0)
    x |= 1;
  write_field(input, size, x, location, 1602, __func__);
}

obx_reloc_result obx_perform_relocation(obx* aobx, obx_reloc* reloc, void* data,
                                        obx_section* input_section, obx* output,
                                        char** error_message) {
  // For relocatable output the new address and addend are the result, so they must not be put
  // back.
  if (output != nullptr)
    return perform(aobx, reloc, data, input_section, output, error_message);
  // Special functions adjust the addend for the generic code that follows
  // them; the adjustment is for this application only.
  obx_signed_vma addend = reloc->addend;
  // With no output, perform itself never moves reloc->address, so the addend is all that needs
  // restoring.
  obx_reloc_result result = perform(aobx, reloc, data, input_section, output, error_message);
  reloc->addend = addend;
  return result;
}

// Prepares an entry for an output file that is still being written. data_start holds a block of
// the section beginning data_start_offset octets in. Types without partial_in_place keep the whole
// value in the entry's addend; the others also get it merged into the block.
obx_reloc_result obx_install_relocation(obx* aobx, obx_reloc* reloc, void* data_start,
                                        obx_vma data_start_offset, obx_section* input_section,
                                        char** error_message) {
  obx_symbol* symbol = *reloc->sym_ptr;
  const obx_howto* howto = reloc->howto;

  if (obx_is_abs_section(symbol->section)) {
    reloc->address += input_section->output_offset;
    return obx_reloc_ok;
  }
  if (howto == nullptr) return obx_reloc_other;

  if (howto->special_function != nullptr) {
    // The special function sees the data as if the block began the section.
    auto* section_data = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(data_start) -
                                                    data_start_offset);
    // aobx is passed as the output descriptor too, so the hook acts as it would for relocatable
    // output.
    obx_reloc_result cont = howto->special_function(aobx, reloc, symbol, section_data,
                                                    input_section, aobx, error_message);
    if (cont != obx_reloc_continue) return cont;
  }

  if (!_obx_reloc_place_in_section(howto, aobx, input_section, reloc->address))
    return obx_reloc_outofrange;

  obx_section* symsec = symbol->section;
  obx_vma relocation = obx_is_com_section(symsec) ? 0 : symbol->value;
  if (howto->partial_in_place) relocation += _obx_output_section_vma(symsec);
  relocation += symsec->output_offset + static_cast<obx_vma>(reloc->addend);

  if (howto->pc_relative) {
    relocation -= _obx_output_section_vma(input_section) + input_section->output_offset;
    // Without partial_in_place the place offset stays out of the addend, since the entry carries
    // its own address.
    if (howto->pcrel_offset && howto->partial_in_place) relocation -= reloc->address;
  }

  // No field is written on this path, so the overflow test and the block bounds do not apply.
  if (!howto->partial_in_place) {
    reloc->addend = static_cast<obx_signed_vma>(relocation);
    reloc->address += input_section->output_offset;
    return obx_reloc_ok;
  }

  // The octet offset must be taken before the address is moved by output_offset, because the block
  // is laid out by input section offsets.
  obx_size_type octets = reloc->address * octets_per_byte(aobx);
  reloc->address += input_section->output_offset;
  reloc->addend = static_cast<obx_signed_vma>(relocation);

  obx_reloc_result flag = obx_reloc_ok;
  if (howto->overflow_rule != obx_overflow_none)
    flag = obx_check_overflow(howto->overflow_rule, howto->bit_size, howto->right_shift,
                              obx_arch_bits_per_address(aobx), relocation);

  // The caller's block begins at data_start_offset; a place before it is
  // not in the block.
  if (octets < data_start_offset) return obx_reloc_outofrange;
  // Two-byte subtracting fields are refused here, although the shared helper below can write them.
  if (howto->size_code == -1) return obx_reloc_other;
  relocation = shl(shr(relocation, howto->right_shift), howto->bit_pos);
  if (!apply_by_size_code(aobx, howto, relocation,
                          static_cast<uint8_t*>(data_start) + (octets - data_start_offset)))
    return obx_reloc_other;
  return flag;
}

// Lets a format's own linker apply one relocation. value is the symbol's final address, offset is
// relative to input_section, and contents points at the start of that section's data. A range
// failure returns before anything is read or written.
obx_reloc_result _obx_final_link_relocate(const obx_howto* howto, obx* input,
                                          obx_section* input_section, uint8_t* contents,
                                          obx_vma offset, obx_vma value, obx_vma addend) {
  if (!_obx_reloc_place_in_section(howto, input, input_section, offset))
    return obx_reloc_outofrange;
  obx_vma relocation = value + addend;
  if (howto->pc_relative) {
    relocation -= _obx_output_section_vma(input_section) + input_section->output_offset;
    if (howto->pcrel_offset) relocation -= offset;
  }
  return _obx_relocate_contents(howto, input, relocation,
                                contents + offset * octets_per_byte(input));
}

const obx_howto* obx_reloc_type_lookup(obx* aobx, obx_reloc_code_real code) {
  return aobx->target->reloc_type_lookup(aobx, code);
}

const obx_howto* obx_reloc_name_lookup(obx* aobx, const char* name) {
  return aobx->target->reloc_name_lookup(aobx, name);
}

// Fallback for targets with no table of their own. It knows only OBX_RELOC_CTOR; any other code
// raises an assertion and returns null, so callers must be ready for a null howto.
const obx_howto* obx_default_reloc_type_lookup(obx* aobx, obx_reloc_code_real code) {
  if (code == OBX_RELOC_CTOR) {
    switch (obx_arch_bits_per_address(aobx)) {
      case 32:
        return &obx_howto_32;
      case 64:
        obx_assert(reloc_source_name, 6623);
        return &obx_howto_32;
      case 16:
        obx_assert(reloc_source_name, 6628);
        [[fallthrough]];
      default:
        obx_assert(reloc_source_name, 6631);
        break;
    }
  }
  obx_assert(reloc_source_name, 6635);
  return nullptr;
}

const char* obx_get_reloc_code_name(obx_reloc_code_real code) {
  // The code is used directly as an index, so anything past the table gives null.
  if (code >= obx_reloc_code_count) return nullptr;
  return obx_reloc_code_real_names[code];
}

// Nothing is ever shrunk. Clearing *again tells the caller that no further pass is needed.
bool obx_generic_relax_section(obx*, obx_section*, obx_link_info* info, bool* again) {
  if (info->relocatable)
    info->callbacks->einfo(dgettext("obx", "%P%F: --relax and -r may not be used together\n"));
  *again = false;
  return true;
}

// Keeps every section and reports success, so a link that asks for garbage collection can go on.
bool obx_generic_gc_sections(obx*, obx_link_info*) { return true; }

// A null flaginfo means there is no flag restriction, which trivially succeeds; any real request
// fails because the generic code cannot honour it.
bool obx_generic_lookup_section_flags(obx_link_info*, obx_flag_info* flaginfo, obx_section*) {
  if (flaginfo != nullptr) {
    _obx_error_handler(dgettext("obx", "INPUT_SECTION_FLAGS are not supported.\n"));
    return false;
  }
  return true;
}

bool obx_generic_merge_sections(obx*, obx_link_info*) { return true; }

namespace {

// A relocation against a section the link threw away: the field is cleared
// and the relocation made harmless.
bool discarded_section(const obx_section* sec) {
  // A discarded section is one mapped to the absolute output section without being absolute
  // itself. Sections whose info_kind is 2 or 4 are excluded even when mapped that way.
  return !obx_is_abs_section(sec) && sec->output_section != nullptr &&
         obx_is_abs_section(sec->output_section) && sec->info_kind != 2 && sec->info_kind != 4;
}

// Hands a result other than ok to the link's callbacks; false ends the
// operation.
bool report_reloc_result(obx_reloc_result r, obx* output, obx_link_info* info, obx* input,
                         obx_section* input_section, obx_reloc* reloc,
                         const char* error_message) {
  const obx_link_callbacks* cb = info->callbacks;
  // Undefined, dangerous and overflow leave the decision to the callback's return value. Out of
  // range always stops, and a result not listed, such as obx_reloc_other, aborts.
  switch (r) {
    case obx_reloc_ok:
      return true;
    case obx_reloc_undefined:
      return cb->undefined_symbol(info, (*reloc->sym_ptr)->name, input, input_section,
                                  reloc->address, true);
    case obx_reloc_dangerous:
      if (error_message == nullptr) obx_assert(reloc_source_name, 6866);
      return cb->reloc_dangerous(info, error_message, input, input_section, reloc->address);
    case obx_reloc_overflow:
      return cb->reloc_overflow(info, nullptr, (*reloc->sym_ptr)->name, reloc->howto->name,
                                static_cast<obx_vma>(reloc->addend), input, input_section,
                                reloc->address);
    case obx_reloc_outofrange:
      cb->einfo(dgettext("obx", "%X%P: %B(%A): relocation \"%R\" goes out of range\n"), output,
                input_section, reloc);
      return false;
    default:
      _obx_abort(reloc_source_name, 6891, __func__);
  }
}

}  // namespace

uint8_t* obx_generic_get_relocated_section_contents(obx* output, obx_link_info* info,
                                                    obx_link_order* link_order, uint8_t* data,
                                                    bool relocatable, obx_symbol** symbols) {
  obx_section* input_section = link_order->section;
  obx* input = input_section->owner;
  // A buffer made here is the caller's only on success.
  uint8_t* given = data;

  // This is the size in bytes of the pointer table to allocate: negative means failure, and 0
  // means the plain contents are already the answer.
  int64_t reloc_size = obx_get_reloc_upper_bound(input, input_section);
  if (reloc_size < 0) return nullptr;
  // The contents must be loaded before any relocation is applied. When data is null, this call
  // supplies the buffer.
  if (!obx_get_full_section_contents(input, input_section, &data)) return nullptr;
  if (reloc_size == 0) return data;

  auto fail = [&]() -> uint8_t* {
    if (given == nullptr) free(data);
    return nullptr;
  };

  auto** relocs = static_cast<obx_reloc**>(obx_malloc(static_cast<obx_size_type>(reloc_size)));
  if (relocs == nullptr) return fail();
  int64_t count = obx_canonicalize_reloc(input, input_section, relocs, symbols);
  if (count < 0) {
    free(relocs);
    return fail();
  }

  bool ok = true;
  for (int64_t i = 0; i < count && ok; ++i) {
    obx_reloc* reloc = relocs[i];
    char* error_message = nullptr;
    obx_reloc_result r;
    // The missing howto is caught first because the discarded branch below passes it to routines
    // that dereference it.
    if (reloc->howto == nullptr) {
      r = obx_reloc_other;
    } else if (discarded_section((*reloc->sym_ptr)->section)) {
      // _obx_clear_contents does not check bounds, so the place is tested before it is called.
      if (_obx_reloc_place_in_section(reloc->howto, input, input_section, reloc->address)) {
        _obx_clear_contents(reloc->howto, input, input_section,
                            data + reloc->address * octets_per_byte(input));
        // The entry now refers to the absolute section, with no addend and a type that changes
        // nothing, so it can still be emitted in relocatable output without naming the discarded
        // section.
        reloc->sym_ptr = obx_abs_section_ptr->symbol_ptr;
        reloc->addend = 0;
        reloc->howto = &none_howto;
        r = obx_reloc_ok;
      } else {
        r = obx_reloc_outofrange;
      }
    } else {
      r = obx_perform_relocation(input, reloc, data, input_section,
                                 relocatable ? output : nullptr, &error_message);
    }

    // Each entry is kept in input order, even one about to be reported. relocs_out must already
    // have room for it, as nothing here grows the array.
    if (relocatable) {
      obx_section* os = input_section->output_section;
      os->relocs_out[os->reloc_count++] = reloc;
    }

    ok = report_reloc_result(r, output, info, input, input_section, reloc, error_message);
  }

  // Only the pointer table is freed; relocatable output still refers to the entries themselves.
  free(relocs);
  return ok ? data : fail();
}

namespace {

void simple_einfo(const char*, ...) {}

// The simple reader reports nothing: a debug-information reader can do
// nothing better with a bad relocation than read on.
constexpr obx_link_callbacks simple_callbacks = {
    .add_archive_element = obx_true,
    .multiple_definition = obx_true,
    .multiple_common = obx_true,
    .add_to_set = obx_true,
    .constructor = obx_true,
    .warning = obx_true,
    .undefined_symbol = obx_true,
    .reloc_overflow = obx_true,
    .reloc_dangerous = obx_true,
    .unattached_reloc = obx_true,
    .notice = obx_true,
    .einfo = simple_einfo,
};

// A section's placement before the simple reader redirects it, kept so that it can be put back
// afterwards.
struct saved_output_info {
  obx_section* section;
  obx_vma offset;
  obx_section* output_section;
};

}  // namespace

// Runs a one-file link in memory to obtain a section with its relocations applied. Temporary
// section placements are undone before returning. If outbuf is null the returned buffer belongs to
// the caller, who frees it; null means failure.
uint8_t* obx_simple_get_relocated_section_contents(obx* aobx, obx_section* sec,
                                                   uint8_t* outbuf, obx_symbol** symbols) {
  constexpr uint32_t relocatable_mask = OBX_HAS_RELOCS | OBX_EXECUTABLE | OBX_DYNAMIC;
  // Only an object that has relocations and is neither executable nor dynamic qualifies, and the
  // section must have relocations too. Anything else is returned as stored, without the cost of
  // setting up a link.
  if ((aobx->flags & relocatable_mask) != OBX_HAS_RELOCS || (sec->flags & SEC_RELOC) == 0) {
    uint8_t* buf = outbuf;
    if (!obx_get_full_section_contents(aobx, sec, &buf)) return nullptr;
    return buf;
  }

  obx_link_info link_info{};
  // The descriptor plays both parts, as the only input and as the output.
  link_info.output_obx = aobx;
  link_info.input_obxs = aobx;
  link_info.input_tail = &aobx->link_next;
  link_info.callbacks = &simple_callbacks;
  link_info.hash = _obx_generic_link_hash_table_create(aobx);
  if (link_info.hash == nullptr) return nullptr;

  obx_link_order link_order{};
  link_order.next = nullptr;
  link_order.kind = obx_indirect_link_order;
  link_order.offset = 0;
  link_order.size = sec->size;
  link_order.section = sec;

  uint8_t* data = outbuf;
  if (data == nullptr) {
    // The larger of the two sizes is needed because the contents may be read at raw_size. A buffer
    // passed in as outbuf has to be as large.
    data = static_cast<uint8_t*>(obx_malloc(std::max(sec->size, sec->raw_size)));
    if (data == nullptr) {
      _obx_generic_link_hash_table_free(link_info.hash);
      return nullptr;
    }
  }

  // Each section is relocated as its own output section. Adding the symbols
  // may create sections (the "COMMON" section of common symbols); only the
  // sections saved here are restored.
  auto* saved = static_cast<saved_output_info*>(
      obx_malloc2(aobx->section_count, sizeof(saved_output_info)));
  // With no sections, a null from the allocator is not a failure, since nothing will be stored.
  if (saved == nullptr && aobx->section_count != 0) {
    if (outbuf == nullptr) free(data);
    _obx_generic_link_hash_table_free(link_info.hash);
    return nullptr;
  }
  uint32_t saved_count = 0;
  // The count bounds the loop as well as the list, so the array cannot be overrun.
  for (obx_section* s = aobx->sections; s != nullptr && saved_count < aobx->section_count;
       s = s->next) {
    saved[saved_count++] = {s, s->output_offset, s->output_section};
    // Debugging sections are always redirected, even if already placed, so their values are based
    // on their own address. Other sections keep an existing placement.
    if ((s->flags & SEC_DEBUGGING) != 0 || s->output_section == nullptr) {
      s->output_offset = 0;
      s->output_section = s;
    }
  }

  uint8_t* result = nullptr;
  if (symbols == nullptr) {
    _obx_generic_link_add_symbols(aobx, &link_info);
    // From the descriptor's arena: relocations that the format caches on
    // the section point into this table and must stay valid as long as the
    // descriptor.
    int64_t storage = aobx->target->get_symtab_upper_bound(aobx);
    // A failed size query or allocation leaves symbols null; that skips the relocation below but
    // still goes through the restore and cleanup.
    if (storage >= 0) symbols = static_cast<obx_symbol**>(obx_alloc(aobx, storage));
    if (symbols != nullptr && aobx->target->canonicalize_symtab(aobx, symbols) < 0)
      symbols = nullptr;
  }
  if (symbols != nullptr)
    result = obx_get_relocated_section_contents(aobx, &link_info, &link_order, data, false,
                                                symbols);

  // Runs on success and failure alike, and only after the relocation has used the temporary
  // placement.
  for (uint32_t i = 0; i < saved_count; ++i) {
    saved[i].section->output_offset = saved[i].offset;
    saved[i].section->output_section = saved[i].output_section;
  }
  free(saved);
  _obx_generic_link_hash_table_free(link_info.hash);
  // The generic routine was given a non-null buffer and so does not free it on failure; a buffer
  // allocated here is released now, while the caller's outbuf is left alone.
  if (result == nullptr && outbuf == nullptr) free(data);
  return result;
}
