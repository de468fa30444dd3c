// Relocating PowerPC input sections in a final or relocatable link.
//
// One driver walks a section's relocations: it finds each symbol's value,
// rewrites TLS sequences as the optimiser decided, sends calls to indirect
// functions through their stubs, and hands the relocation to its class.
// The small-data, base-relative and VLE classes and the GOT and dynamic
// classes write into linker-made sections as well, so they live apart and
// see the driver's state through one record per relocation.
//
// Nothing is read or written outside the section's contents: a field that
// does not lie inside them is reported as out of range and not applied.
#pragma once

#include <cstdint>

#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/reloc.h"
#include "obx/target.h"

// What the driver does after a class has looked at a relocation.
enum class ppc_reloc_step : uint8_t {
  apply,      // apply the howto with the record's relocation and addend
  next,       // the relocation is done (written, reported or skipped)
  stop,       // return false from the hook at once
};

// The driver's state for the relocation in hand. The classes read and
// change relocation, addend, unresolved and ok; everything else is theirs
// to read only.
struct ppc_relocate_context {
  obx* output;
  obx_link_info* info;
  obx* input;
  obx_section* section;
  uint8_t* contents;
  // The bytes of contents; every read and write of a field is checked
  // against it.
  uint64_t contents_size;
  ppc_link_symbol_table* htab;
  // The back end's howto index: the AmigaOS one knows the base-relative
  // types, the generic one does not.
  const obx_howto* const* howto_table;
  bool amigaos;
  // 2 for a big-endian output, 0 otherwise.
  uint32_t d_offset;

  elf_internal_reloc* rel;
  elf_internal_reloc* relend;
  uint32_t type;
  const obx_howto* howto;
  uint64_t symbol_index;
  // The global symbol, followed through indirect and warning links; null
  // for a local one.
  elf_link_hash_symbol* h;
  // The local symbol; null for a global one.
  elf_internal_symbol* sym;
  // The symbol's section; null when it has none.
  obx_section* sym_sec;
  const char* sym_name;
  obx_vma relocation;
  obx_vma addend;
  bool unresolved;
  bool warned;
  uint8_t tls_mask;
  // The relocations of a VxWorks shared output's .tls_vars.
  bool is_vxworks_tls;

  // The output's .data, looked up on the first base-relative relocation.
  obx_section* data_section;
  bool data_section_looked_up;

  // False once an error has been reported; the hook's result.
  bool ok;
};

// Reports the relocation in hand in the final-relocation form
// ("%P: %H: %s reloc against `%s': error %d\n") with the given code, and
// clears ok.
void ppc_relocate_report(ppc_relocate_context* c, obx_reloc_result code);

// Whether size bytes at offset lie inside the section's contents.
inline bool ppc_field_inside(const ppc_relocate_context* c, obx_vma offset, uint64_t size) {
  return offset <= c->contents_size && size <= c->contents_size - offset;
}

// The relocation's name for messages, also for the types without a howto
// row.
const char* ppc_howto_name(const ppc_relocate_context* c);

// A message through the client, when it takes them.
template <typename... Args>
void ppc_einfo(const ppc_relocate_context* c, const char* fmt, Args... args) {
  const obx_link_callbacks* cb = c->info->callbacks;
  if (cb != nullptr && cb->einfo != nullptr) cb->einfo(fmt, args...);
}

// The instruction word at offset of the contents, in the input's byte
// order; the caller has checked that it lies inside them.
inline uint32_t ppc_get_insn(const ppc_relocate_context* c, obx_vma offset) {
  return static_cast<uint32_t>(c->input->target->data_get32(c->contents + offset));
}
inline void ppc_put_insn(const ppc_relocate_context* c, obx_vma offset, uint32_t insn) {
  c->input->target->data_put32(insn, c->contents + offset);
}

// Where the output's TLS segment starts; 0 without one.
inline obx_vma ppc_tls_base(const ppc_relocate_context* c) {
  const obx_section* tls = c->htab->elf.tls_section;
  return tls != nullptr ? tls->vma : 0;
}

// Primary opcodes 57, 58, 61, 62 (low 2 bits of the field are opcode
// bits) and 56 (low 4 bits).
bool is_insn_ds_form(uint32_t insn);
bool is_insn_dq_form(uint32_t insn);

// The small-data, TOC, base-relative and VLE classes.
ppc_reloc_step ppc_relocate_small_data(ppc_relocate_context* c);

// Fills the area's pointer slot for the symbol and addend once and sets
// *value to the slot's distance from the area's base. False, with nothing
// written, when the slot is missing or does not lie inside its section.
bool elf_finish_pointer_linker_section(obx* input, small_data_area* area,
                                       elf_link_hash_symbol* h, obx_vma relocation,
                                       const elf_internal_reloc* rel, obx_vma* value);

// Ors the 16-bit value into the VLE instruction at offset in split form:
// the top 5 bits at bit 20 (form A) or 16 (form D), the low 11 in place.
// False, with nothing written, when the instruction is not inside the
// contents.
enum class vle_split16_form : uint8_t { a, d };
bool ppc_elf_vle_split16(ppc_relocate_context* c, obx_vma offset, uint32_t value,
                         vle_split16_form form);

// The GOT class: fills the symbol's GOT words (or their dynamic
// relocations) the first time, then makes relocation the word's offset
// from the GOT pointer.
ppc_reloc_step ppc_relocate_got(ppc_relocate_context* c);

// The dynamic class: copies the relocation into the output's dynamic
// relocations where the dynamic linker must apply it.
ppc_reloc_step ppc_relocate_dynamic(ppc_relocate_context* c);

// Record slot 35 of the two back ends.
namespace elf32_amigaos {
int ppc_elf_relocate_section(obx* output, obx_link_info* info, obx* input, obx_section* section,
                             uint8_t* contents, elf_internal_reloc* relocs,
                             elf_internal_symbol* local_syms, obx_section** local_sections);
}  // namespace elf32_amigaos

namespace elf32_ppc {
int ppc_elf_relocate_section(obx* output, obx_link_info* info, obx* input, obx_section* section,
                             uint8_t* contents, elf_internal_reloc* relocs,
                             elf_internal_symbol* local_syms, obx_section** local_sections);
}  // namespace elf32_ppc
