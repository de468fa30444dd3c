// Relocation methods, relocation entries and the generic relocation codes.
//
// A relocation puts (part of) a symbol's value plus an addend into a field
// of a section, shifted and masked as its method (obx_howto) says. Producers
// name what they want with a generic code; each target maps codes to its own
// methods. The library applies relocations on three roads: the assembler's
// (obx_install_relocation), a reader's that wants relocated section contents
// (obx_perform_relocation) and the link code's (_obx_final_link_relocate).
#pragma once

#include <cstddef>
#include <cstdint>

#include "obx/obx.h"

struct obx_link_info;
struct obx_link_order;
struct obx_flag_info;

enum obx_overflow_rule : uint32_t {
  obx_overflow_none = 0,
  obx_overflow_bitfield = 1,
  obx_overflow_signed = 2,
  obx_overflow_unsigned = 3,
};

enum obx_reloc_result : uint32_t {
  obx_reloc_ok = 0,
  obx_reloc_overflow = 1,
  obx_reloc_outofrange = 2,
  obx_reloc_continue = 3,
  obx_reloc_other = 5,
  obx_reloc_undefined = 6,
  obx_reloc_dangerous = 7,
};
// The link layer's name for the same results.
using obx_reloc_status = obx_reloc_result;

struct obx_reloc;

// Called first by the generic routines; obx_reloc_continue lets them go on,
// any other result is final.
using obx_reloc_special_function = obx_reloc_result (*)(obx* aobx, obx_reloc* reloc,
                                                        obx_symbol* symbol, void* data,
                                                        obx_section* input_section,
                                                        obx* output, char** error_message);

struct obx_howto {
  uint32_t type;
  uint32_t right_shift;
  // 0 one byte, 1 two, 2 four, 3 no field, 4 eight, 8 sixteen; -1 and -2
  // are two and four bytes with the value negated.
  int32_t size_code;
  uint32_t bit_size;
  uint32_t pc_relative;
  uint32_t bit_pos;
  obx_overflow_rule overflow_rule;
  obx_reloc_special_function special_function;
  const char* name;
  // REL style: for relocatable output the value also goes into the contents.
  uint32_t partial_in_place;
  uint64_t src_mask;
  uint64_t dst_mask;
  uint32_t pcrel_offset;
};

struct obx_reloc {
  obx_symbol** sym_ptr;
  obx_size_type address;
  obx_signed_vma addend;
  const obx_howto* howto;
};

enum obx_reloc_code_real : uint32_t {
#define OBX_RELOC_CODE(number, enumerator, text) enumerator = number,
#include "obx/reloc-codes.inc"
#undef OBX_RELOC_CODE
};

constexpr size_t obx_reloc_code_count = 1756;
static_assert(OBX_RELOC_UNUSED == obx_reloc_code_count - 1,
              "OBX_RELOC_UNUSED is the last generic code");

// Indexed by code.
extern const char* const obx_reloc_code_real_names[obx_reloc_code_count];

extern const obx_howto obx_howto_32;
// Put on relocations against discarded sections.
extern const obx_howto none_howto;

uint32_t obx_get_reloc_size(const obx_howto* howto);
// Whether the section holds the whole field of a relocation at address (in
// address units, like the relocation's address).
bool _obx_reloc_place_in_section(const obx_howto* howto, obx* aobx, const obx_section* section,
                                 obx_size_type address);
// Where the section's output section starts; 0 while it has none.
obx_vma _obx_output_section_vma(const obx_section* sec);
obx_reloc_result obx_check_overflow(obx_overflow_rule rule, uint32_t bit_size,
                                    uint32_t right_shift, uint32_t address_bits,
                                    obx_vma value);
obx_reloc_result obx_perform_relocation(obx* aobx, obx_reloc* reloc, void* data,
                                        obx_section* input_section, obx* output,
                                        char** error_message);
obx_reloc_result obx_install_relocation(obx* aobx, obx_reloc* reloc, void* data_start,
                                        obx_vma data_start_offset, obx_section* input_section,
                                        char** error_message);
obx_reloc_result _obx_final_link_relocate(const obx_howto* howto, obx* input,
                                          obx_section* input_section, uint8_t* contents,
                                          obx_vma offset, obx_vma value, obx_vma addend);
obx_reloc_result _obx_relocate_contents(const obx_howto* howto, obx* input, obx_vma value,
                                        uint8_t* location);
void _obx_clear_contents(const obx_howto* howto, obx* input, obx_section* input_section,
                         uint8_t* location);

const obx_howto* obx_reloc_type_lookup(obx* aobx, obx_reloc_code_real code);
const obx_howto* obx_reloc_name_lookup(obx* aobx, const char* name);
const obx_howto* obx_default_reloc_type_lookup(obx* aobx, obx_reloc_code_real code);
// Null for numbers beyond the table.
const char* obx_get_reloc_code_name(obx_reloc_code_real code);

// Link slots of formats that have no linker of their own.
bool obx_generic_relax_section(obx* aobx, obx_section* section, obx_link_info* info,
                               bool* again);
bool obx_generic_gc_sections(obx* aobx, obx_link_info* info);
bool obx_generic_lookup_section_flags(obx_link_info* info, obx_flag_info* flaginfo,
                                      obx_section* section);
bool obx_generic_merge_sections(obx* aobx, obx_link_info* info);
uint8_t* obx_generic_get_relocated_section_contents(obx* output, obx_link_info* info,
                                                    obx_link_order* link_order, uint8_t* data,
                                                    bool relocatable, obx_symbol** symbols);

// A section's contents with its relocations applied, for readers of debug
// information in relocatable objects. Allocates the result when outbuf is
// null (the caller frees it).
uint8_t* obx_simple_get_relocated_section_contents(obx* aobx, obx_section* section,
                                                   uint8_t* outbuf, obx_symbol** symbols);
