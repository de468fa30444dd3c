// Object attribute and header flag merging of the PowerPC link back ends.
//
// An attribute conflict is only warned about: the output keeps the value
// it had, and a value of 0 (not set) on either side never conflicts. The
// vector ABI "generic" gives way to any other. Of the header flags, code
// built with -mrelocatable may not meet code built normally, while
// -mrelocatable-lib code meets both; the output is -mrelocatable-lib only
// while every input is, and the embedded-ABI bit of any input carries
// over.
#include "obx/powerpc/elf32-ppc-attrs.h"

#include <cstdint>

#include "obx/elf/elf-attrs.h"
#include "obx/elf/elf-data.h"
#include "obx/obx.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/target.h"

namespace {

// The descriptor check comes first because the ELF data is only read once the descriptor is known
// to be ELF; the object id then separates 32-bit PowerPC files from other ELF files.
bool is_ppc_elf(const obx* aobx) {
  return is_elf_descriptor(aobx) && elf_file_data_of(aobx)->object_id == PPC32_ELF_DATA;
}

// Returns a reference into the descriptor's own table, so an assignment through it changes the
// output's attribute directly.
obj_attribute& gnu_attribute(obx* aobx, unsigned tag) {
  return elf_file_data_of(aobx)->known_attributes[OBJ_ATTR_GNU][tag];
}

// Compares the floating-point tag of one input with the value gathered so far. Values 1, 2 and 3
// are hard, soft and single-precision hard float. Any mismatch among them only warns, so the
// earliest non-zero value stays in the output: inputs 0, 1, 2 leave 1, with one warning for the
// third.
void merge_fp_abi(obx* input, obx* output) {
  const unsigned in = gnu_attribute(input, Tag_GNU_Power_ABI_FP).int_value;
  obj_attribute& out_attr = gnu_attribute(output, Tag_GNU_Power_ABI_FP);
  const unsigned out = out_attr.int_value;
  if (in == out) return;
  out_attr.type = ATTR_TYPE_FLAG_INT_VAL;
  if (out == 0) {
    out_attr.int_value = in;
  } else if (in == 0) {
    // The output keeps its value.
  } else if (out == 1 && in == 2) {
    // The two %B arguments follow the wording, not a fixed input/output order: the hard-float file
    // is named first, so the mirrored case below passes them the other way round.
    _obx_error_handler(_obx_msg("Warning: %B uses hard float, %B uses soft float"), output, input);
  } else if (out == 1 && in == 3) {
    _obx_error_handler(
        _obx_msg("Warning: %B uses double-precision hard float, %B uses single-precision hard float"),
        output, input);
  } else if (out == 3 && in == 1) {
    _obx_error_handler(
        _obx_msg("Warning: %B uses double-precision hard float, %B uses single-precision hard float"),
        input, output);
  } else if (out == 3 && in == 2) {
    _obx_error_handler(_obx_msg("Warning: %B uses soft float, %B uses single-precision hard float"),
                       input, output);
  } else if (out == 2 && (in == 1 || in == 3)) {
    _obx_error_handler(_obx_msg("Warning: %B uses hard float, %B uses soft float"), input, output);
  } else if (in > 3) {
    _obx_error_handler(_obx_msg("Warning: %B uses unknown floating point ABI %d"), input,
                       static_cast<int>(in));
  } else {
    // Every mismatched pair of values from 1 to 3 has been handled above and the input is at most
    // 3, so the unknown value must be the output's. When both are unknown, the branch before this
    // one names the input.
    _obx_error_handler(_obx_msg("Warning: %B uses unknown floating point ABI %d"), output,
                       static_cast<int>(out));
  }
}

// A null result doubles as the test for an unknown value, so a newly supported ABI needs a name
// here or merging will report it as unknown.
const char* vector_abi_name(unsigned value) {
  switch (value) {
    case 1: return "generic";
    case 2: return "AltiVec";
    case 3: return "SPE";
    default: return nullptr;
  }
}

void merge_vector_abi(obx* input, obx* output) {
  const unsigned in = gnu_attribute(input, Tag_GNU_Power_ABI_Vector).int_value;
  obj_attribute& out_attr = gnu_attribute(output, Tag_GNU_Power_ABI_Vector);
  const unsigned out = out_attr.int_value;
  if (in == out) return;
  out_attr.type = ATTR_TYPE_FLAG_INT_VAL;
  if (out == 0 || out == 1) {
    out_attr.int_value = in;
  } else if (in == 0 || in == 1) {
    // The output keeps its value.
  } else if (vector_abi_name(in) == nullptr) {
    _obx_error_handler(_obx_msg("Warning: %B uses unknown vector ABI %d"), input,
                       static_cast<int>(in));
  } else if (vector_abi_name(out) == nullptr) {
    _obx_error_handler(_obx_msg("Warning: %B uses unknown vector ABI %d"), output,
                       static_cast<int>(out));
  } else {
    // Both descriptors precede both names, although the text alternates them, because the error
    // handler takes %B arguments before those of all other conversions.
    _obx_error_handler(_obx_msg("Warning: %B uses vector ABI \"%s\", %B uses \"%s\""), input,
                       output, vector_abi_name(in), vector_abi_name(out));
  }
}

// Follows the same scheme as the floating-point merge with two known values: 1 returns small
// structures in r3/r4, 2 in memory. The messages name the r3/r4 file first, hence the swapped
// arguments between the two mismatch branches.
void merge_struct_return(obx* input, obx* output) {
  const unsigned in = gnu_attribute(input, Tag_GNU_Power_ABI_Struct_Return).int_value;
  obj_attribute& out_attr = gnu_attribute(output, Tag_GNU_Power_ABI_Struct_Return);
  const unsigned out = out_attr.int_value;
  if (in == out) return;
  out_attr.type = ATTR_TYPE_FLAG_INT_VAL;
  if (out == 0) {
    out_attr.int_value = in;
  } else if (in == 0) {
    // The output keeps its value.
  } else if (out == 1 && in == 2) {
    _obx_error_handler(_obx_msg("Warning: %B uses r3/r4 for small structure returns, %B uses memory"),
                       output, input);
  } else if (out == 2 && in == 1) {
    _obx_error_handler(_obx_msg("Warning: %B uses r3/r4 for small structure returns, %B uses memory"),
                       input, output);
  } else if (in > 2) {
    _obx_error_handler(_obx_msg("Warning: %B uses unknown small structure return convention %d"),
                       input, static_cast<int>(in));
  } else {
    _obx_error_handler(_obx_msg("Warning: %B uses unknown small structure return convention %d"),
                       output, static_cast<int>(out));
  }
}

}  // namespace

// The first input's attributes are copied whole, with nothing to compare against; each later input
// is merged tag by tag into that copy. The result is true in every case, since conflicts here only
// produce warnings.
bool ppc_elf_merge_obj_attributes(obx* input, obx* output) {
  elf_file_data* out = elf_file_data_of(output);
  if (!out->obj_attrs_initialised) {
    _obx_elf_copy_obj_attributes(input, output);
    out->obj_attrs_initialised = true;
    return true;
  }
  merge_fp_abi(input, output);
  merge_vector_abi(input, output);
  merge_struct_return(input, output);
  _obx_elf_merge_object_attributes(input, output);
  return true;
}

// Attributes are merged before the header flags, and a byte-order mismatch fails before either is
// touched. Inputs or outputs that are not 32-bit PowerPC ELF are accepted without merging
// anything.
bool ppc_elf_merge_private_obx_data(obx* input, obx* output) {
  if (!is_ppc_elf(input) || !is_ppc_elf(output)) return true;
  if (!_obx_generic_verify_endian_match(input, output)) return false;
  ppc_elf_merge_obj_attributes(input, output);

  elf_file_data* out = elf_file_data_of(output);
  const uint32_t new_flags = static_cast<uint32_t>(elf_file_data_of(input)->header.e_flags);
  const uint32_t old_flags = static_cast<uint32_t>(out->header.e_flags);
  // The first input sets the output's flags outright. The separate marker is needed because a
  // flags word of 0 is also a valid result of an earlier input.
  if (!out->flags_set) {
    out->flags_set = true;
    out->header.e_flags = new_flags;
    return true;
  }
  if (new_flags == old_flags) return true;

  constexpr uint32_t either = EF_PPC_RELOCATABLE | EF_PPC_RELOCATABLE_LIB;
  bool error = false;
  // The old flags describe all earlier inputs together. A -mrelocatable input fails only if they
  // carry neither bit, so once a normal input has turned a -mrelocatable-lib output into a normal
  // one, a later -mrelocatable input is refused.
  if ((new_flags & EF_PPC_RELOCATABLE) != 0 && (old_flags & either) == 0) {
    _obx_error_handler(
        _obx_msg("%B: compiled with -mrelocatable and linked with modules compiled normally"),
        input);
    error = true;
  } else if ((new_flags & either) == 0 && (old_flags & EF_PPC_RELOCATABLE) != 0) {
    _obx_error_handler(
        _obx_msg("%B: compiled normally and linked with modules compiled with -mrelocatable"),
        input);
    error = true;
  }

  uint32_t merged = static_cast<uint32_t>(out->header.e_flags);
  if ((new_flags & EF_PPC_RELOCATABLE_LIB) == 0) merged &= ~EF_PPC_RELOCATABLE_LIB;
  // Tests the old flags rather than the merged ones, since the library bit may just have been
  // cleared. For example, old -mrelocatable-lib and new -mrelocatable drop the library bit, yet
  // both sides had one of the two bits, so the output becomes -mrelocatable.
  if ((merged & EF_PPC_RELOCATABLE_LIB) == 0 && (new_flags & either) != 0 &&
      (old_flags & either) != 0)
    merged |= EF_PPC_RELOCATABLE;
  merged |= new_flags & EF_PPC_EMB;
  // Stored even when a mismatch was reported above, so the output's flags can change although the
  // call returns false.
  out->header.e_flags = merged;

  if ((new_flags & EF_PPC_MUST_AGREE) != (old_flags & EF_PPC_MUST_AGREE)) {
    _obx_error_handler(
        _obx_msg("%B: uses different e_flags (0x%lx) fields than previous modules (0x%lx)"), input,
        static_cast<unsigned long>(new_flags & EF_PPC_MUST_AGREE),
        static_cast<unsigned long>(old_flags & EF_PPC_MUST_AGREE));
    error = true;
  }
  // Failure is held back until here so that one input can have both its relocatable mismatch and
  // its differing flag fields reported.
  if (error) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  return true;
}
