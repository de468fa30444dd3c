// The small-data, TOC, base-relative and VLE relocation classes.
//
// These relocations address data from a base register instead of from
// zero: r13 holds _SDA_BASE_ (.sdata/.sbss), r2 _SDA2_BASE_ (.sdata2/.sbss2),
// r0 reads as zero for the embedded .PPC.EMB.sdata0/.sbss0, and on AmigaOS
// the base-relative types count from the start of the output's .data. Most
// of them only move the addend by the area's base and let the driver apply
// the howto; the SDA21 family also picks the base register from where the
// target landed and writes it into the instruction's RA field, and the VLE
// types insert their halves into split fields themselves.
//
// Every instruction these classes read or write is checked against the
// section's contents first; one that does not lie inside them is reported
// as out of range and left alone.
#include <cstring>

#include "obx/elf/elf-data.h"
#include "obx/powerpc/elf32-ppc-relocate.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/section.h"

namespace {

constexpr uint32_t ra_register_mask = 0x1f0000;
constexpr uint32_t ra_register_shift = 16;

// e_li rD,SCI20 (LI20 form): li20[0:3] at bits 11-14, li20[4:8] at bits
// 16-20, li20[9:19] at bits 0-10; rD (bits 21-25) stays.
constexpr uint32_t e_li = 0x70000000;
constexpr uint32_t rd_register_mask = 0x03e00000;

constexpr uint32_t li20(uint64_t v) {
  return static_cast<uint32_t>(((v >> 16) & 0xf) << 11 | ((v >> 11) & 0x1f) << 16 | (v & 0x7ff));
}
static_assert(li20(0xfffff) == 0x001f7fff && li20(0x12345) == 0x00040b45);

bool starts_with(const char* name, const char* prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// ".sdata", ".sbss", or either followed by a dot and more.
bool in_area0(const char* name) {
  for (const char* base : {".sdata", ".sbss"}) {
    const size_t n = std::strlen(base);
    if (std::strncmp(name, base, n) == 0 && (name[n] == '\0' || name[n] == '.')) return true;
  }
  return false;
}

bool in_area1(const char* name) { return starts_with(name, ".sdata2") || starts_with(name, ".sbss2"); }

bool in_embedded_area0(const char* name) {
  return std::strcmp(name, ".PPC.EMB.sdata0") == 0 || std::strcmp(name, ".PPC.EMB.sbss0") == 0;
}

// Where the base-relative types may point without a warning.
bool brel_target_section(const char* name) {
  for (const char* exact : {".sdata", ".sbss", ".data", ".bss"})
    if (std::strcmp(name, exact) == 0) return true;
  return starts_with(name, ".ctors") || starts_with(name, ".dtors");
}

const char* name_or_empty(const char* name) { return name != nullptr ? name : ""; }

obx_vma field_offset(const ppc_relocate_context* c) { return c->rel->r_offset; }

// The symbol's output section, or null when it has no section or the
// section is not placed.
obx_section* target_output_section(const ppc_relocate_context* c) {
  if (c->sym_sec == nullptr) return nullptr;
  return c->sym_sec->output_section;
}

bool base_usable(const small_data_area* area) {
  return area->sym != nullptr && is_static_defined(area->sym);
}

obx_vma base_value(const small_data_area* area) {
  const obx_section* s = area->sym->root.def_section;
  return area->sym->root.def_value + s->output_offset + s->output_section->vma;
}

void wrong_section_message(ppc_relocate_context* c, const obx_section* osec) {
  ppc_einfo(
      c,
      _obx_msg("%P: %B: the target (%s) of a %s relocation is in the wrong output section (%s)\n"),
      c->input, name_or_empty(c->sym_name), ppc_howto_name(c), osec->name);
}

// The wrong-section errors fail the hook with the library's bad-value code.
void wrong_section_error(ppc_relocate_context* c) {
  obx_set_error(obx_error_bad_value);
  c->ok = false;
}

// SDAREL16 and SDA2REL: the distance from the area's base; a target
// outside the area is only warned about.
ppc_reloc_step area_relative(ppc_relocate_context* c, const small_data_area* area,
                             bool (*in_area)(const char*)) {
  obx_section* osec = target_output_section(c);
  if (osec == nullptr || !base_usable(area)) {
    c->unresolved = true;
    return ppc_reloc_step::apply;
  }
  c->addend -= base_value(area);
  if (!in_area(osec->name)) wrong_section_message(c, osec);
  return ppc_reloc_step::apply;
}

// r0 reads as zero, so the field must hold the address itself: e_li with a
// signed 20-bit immediate.
ppc_reloc_step write_li20(ppc_relocate_context* c) {
  const obx_vma offset = field_offset(c);
  const obx_vma value = c->relocation + c->addend;
  // The 20-bit immediate reaches -0x80000 .. 0x7ffff.
  if (value + 0x80000 > 0xfffff && !c->warned) {
    if (!c->info->callbacks->reloc_overflow(c->info, c->h != nullptr ? &c->h->root : nullptr,
                                            name_or_empty(c->sym_name), ppc_howto_name(c),
                                            c->addend, c->input, c->section, offset))
      return ppc_reloc_step::stop;
    return ppc_reloc_step::next;
  }
  const uint32_t insn = ppc_get_insn(c, offset);
  ppc_put_insn(c, offset, e_li | (insn & rd_register_mask) | li20(value));
  return ppc_reloc_step::next;
}

// EMB_SDA21, EMB_RELSDA, VLE_SDA21 and VLE_SDA21_LO: the output section
// the target landed in picks the base register.
ppc_reloc_step sda21(ppc_relocate_context* c) {
  obx_section* osec = target_output_section(c);
  if (osec == nullptr) {
    c->unresolved = true;
    return ppc_reloc_step::apply;
  }
  uint32_t reg;
  small_data_area* area;
  if (in_area0(osec->name)) {
    reg = 13;
    area = &c->htab->sdata[0];
  } else if (in_area1(osec->name)) {
    reg = 2;
    area = &c->htab->sdata[1];
  } else if (in_embedded_area0(osec->name)) {
    reg = 0;
    area = nullptr;
  } else {
    wrong_section_message(c, osec);
    wrong_section_error(c);
    return ppc_reloc_step::next;
  }
  if (area != nullptr) {
    if (!base_usable(area))
      c->unresolved = true;
    else
      c->addend -= base_value(area);
  }

  const bool vle = c->type == R_PPC_VLE_SDA21 || c->type == R_PPC_VLE_SDA21_LO;
  const bool sets_ra = vle || c->type == R_PPC_EMB_SDA21;
  if (!sets_ra) return ppc_reloc_step::apply;
  const obx_vma offset = field_offset(c);
  if (!ppc_field_inside(c, offset, 4)) {
    ppc_relocate_report(c, obx_reloc_outofrange);
    return ppc_reloc_step::next;
  }
  if (vle && reg == 0) return write_li20(c);
  const uint32_t insn = ppc_get_insn(c, offset);
  ppc_put_insn(c, offset, (insn & ~ra_register_mask) | reg << ra_register_shift);
  return ppc_reloc_step::apply;
}

// SDAI16 and SDA2I16: the field addresses a linker-made pointer slot,
// relative to the area's base.
ppc_reloc_step pointer_slot(ppc_relocate_context* c, small_data_area* area) {
  if (area->section == nullptr) {
    // The scan made no pointer section: the relocation is in a section it
    // did not look at.
    ppc_relocate_report(c, obx_reloc_other);
    return ppc_reloc_step::next;
  }
  if (!base_usable(area)) {
    c->unresolved = true;
    return ppc_reloc_step::apply;
  }
  obx_vma value;
  if (!elf_finish_pointer_linker_section(c->input, area, c->h, c->relocation, c->rel, &value)) {
    ppc_relocate_report(c, obx_reloc_other);
    return ppc_reloc_step::next;
  }
  c->relocation = value;
  c->addend = 0;
  return ppc_reloc_step::apply;
}

ppc_reloc_step toc16(ppc_relocate_context* c) {
  obx_section* osec = target_output_section(c);
  if (osec == nullptr) {
    c->unresolved = true;
    return ppc_reloc_step::apply;
  }
  const char* name = name_or_empty(c->sym_sec->name);
  if (std::strcmp(name, ".got") != 0 && std::strcmp(name, ".cgot") != 0) {
    // Only a GOT has a TOC base; anything else would give a distance from
    // nowhere.
    ppc_relocate_report(c, obx_reloc_other);
    return ppc_reloc_step::next;
  }
  c->addend -= osec->vma + c->sym_sec->output_offset + 0x8000;
  return ppc_reloc_step::apply;
}

ppc_reloc_step base_relative(ppc_relocate_context* c) {
  if (!c->amigaos) {
    ppc_einfo(c, _obx_msg("%P: %B: unknown relocation type %d for symbol %s\n"), c->input,
              static_cast<int>(c->type), name_or_empty(c->sym_name));
    obx_set_error(obx_error_bad_value);
    c->ok = false;
    return ppc_reloc_step::next;
  }
  if (!c->data_section_looked_up) {
    c->data_section = obx_get_section_by_name(c->output, ".data");
    c->data_section_looked_up = true;
  }
  if (obx_section* osec = target_output_section(c);
      osec != nullptr && !brel_target_section(osec->name)) {
    _obx_error_handler(
        _obx_msg("%s: The target (%s) of a %s relocation is in the wrong output section (%s)"),
        name_or_empty(c->input->filename), name_or_empty(c->sym_name), ppc_howto_name(c),
        osec->name);
  }
  // Without a .data the distance has no base.
  if (c->data_section == nullptr) {
    c->unresolved = true;
    return ppc_reloc_step::apply;
  }
  c->addend -= c->data_section->vma;
  // The howto only shifts: carry bit 15 of the distance into the upper half.
  if (c->type == R_PPC_AMIGAOS_BREL_HA) c->addend += ((c->relocation + c->addend) * 2) & 0x10000;
  return ppc_reloc_step::apply;
}

uint64_t half_of(uint32_t type, uint64_t v) {
  switch (type) {
    case R_PPC_VLE_LO16A:
    case R_PPC_VLE_LO16D:
    case R_PPC_VLE_SDAREL_LO16A:
    case R_PPC_VLE_SDAREL_LO16D:
      return ppc_lo(v);
    case R_PPC_VLE_HI16A:
    case R_PPC_VLE_HI16D:
    case R_PPC_VLE_SDAREL_HI16A:
    case R_PPC_VLE_SDAREL_HI16D:
      return ppc_hi(v);
    default:
      return ppc_ha(v);
  }
}

vle_split16_form form_of(uint32_t type) {
  switch (type) {
    case R_PPC_VLE_LO16A:
    case R_PPC_VLE_HI16A:
    case R_PPC_VLE_HA16A:
    case R_PPC_VLE_SDAREL_LO16A:
    case R_PPC_VLE_SDAREL_HI16A:
    case R_PPC_VLE_SDAREL_HA16A:
      return vle_split16_form::a;
    default:
      return vle_split16_form::d;
  }
}

ppc_reloc_step split16(ppc_relocate_context* c, obx_vma value) {
  if (!ppc_elf_vle_split16(c, field_offset(c), static_cast<uint32_t>(half_of(c->type, value)),
                           form_of(c->type)))
    ppc_relocate_report(c, obx_reloc_outofrange);
  return ppc_reloc_step::next;
}

// The VLE small-data halves: the distance from the chosen area's base,
// as R_PPC_SDAREL16 takes it.
ppc_reloc_step vle_sdarel(ppc_relocate_context* c) {
  obx_section* osec = target_output_section(c);
  if (osec == nullptr) {
    c->unresolved = true;
    return ppc_reloc_step::apply;
  }
  const small_data_area* area;
  if (in_area0(osec->name)) {
    area = &c->htab->sdata[0];
  } else if (in_area1(osec->name)) {
    area = &c->htab->sdata[1];
  } else {
    _obx_error_handler(
        _obx_msg("%B: the target (%s) of a %s relocation is in the wrong output section (%s)"),
        c->input, name_or_empty(c->sym_name), ppc_howto_name(c), osec->name);
    wrong_section_error(c);
    return ppc_reloc_step::next;
  }
  if (!base_usable(area)) {
    c->unresolved = true;
    return ppc_reloc_step::apply;
  }
  return split16(c, c->relocation + c->addend - base_value(area));
}

}  // namespace

ppc_reloc_step ppc_relocate_small_data(ppc_relocate_context* c) {
  switch (c->type) {
    case R_PPC_SDAREL16:
      return area_relative(c, &c->htab->sdata[0], in_area0);
    case R_PPC_EMB_SDA2REL:
      return area_relative(c, &c->htab->sdata[1], in_area1);

    case R_PPC_EMB_SDA21:
    case R_PPC_EMB_RELSDA:
    case R_PPC_VLE_SDA21:
    case R_PPC_VLE_SDA21_LO:
      return sda21(c);

    case R_PPC_EMB_SDAI16:
      return pointer_slot(c, &c->htab->sdata[0]);
    case R_PPC_EMB_SDA2I16:
      return pointer_slot(c, &c->htab->sdata[1]);

    case R_PPC_EMB_NADDR32:
    case R_PPC_EMB_NADDR16:
    case R_PPC_EMB_ADDR16_LO:
    case R_PPC_EMB_NADDR16_HI:
    case R_PPC_EMB_NADDR16_HA:
      // The applied value becomes addend - symbol.
      c->addend -= 2 * c->relocation;
      return ppc_reloc_step::apply;

    case R_PPC_TOC16:
      return toc16(c);

    case R_PPC_AMIGAOS_BREL:
    case R_PPC_AMIGAOS_BREL_LO:
    case R_PPC_AMIGAOS_BREL_HI:
    case R_PPC_AMIGAOS_BREL_HA:
      return base_relative(c);

    case R_PPC_VLE_LO16A:
    case R_PPC_VLE_LO16D:
    case R_PPC_VLE_HI16A:
    case R_PPC_VLE_HI16D:
    case R_PPC_VLE_HA16A:
    case R_PPC_VLE_HA16D:
      return split16(c, c->relocation + c->addend);

    case R_PPC_VLE_SDAREL_LO16A:
    case R_PPC_VLE_SDAREL_LO16D:
    case R_PPC_VLE_SDAREL_HI16A:
    case R_PPC_VLE_SDAREL_HI16D:
    case R_PPC_VLE_SDAREL_HA16A:
    case R_PPC_VLE_SDAREL_HA16D:
      return vle_sdarel(c);

    default:
      // Not a type of these classes: the driver's own table sent it here.
      ppc_relocate_report(c, obx_reloc_other);
      return ppc_reloc_step::next;
  }
}

bool elf_finish_pointer_linker_section(obx* input, small_data_area* area,
                                       elf_link_hash_symbol* h, obx_vma relocation,
                                       const elf_internal_reloc* rel, obx_vma* value) {
  obx_section* s = area != nullptr ? area->section : nullptr;
  if (s == nullptr || area->sym == nullptr || !is_static_defined(area->sym)) return false;

  small_data_pointer_slot* list;
  if (h != nullptr) {
    OBX_ASSERT(h->defined_regular);
    list = ppc_symbol(h)->small_data_pointers;
  } else {
    if (!is_elf_descriptor(input) || elf_file_data_of(input)->object_id != PPC32_ELF_DATA)
      return false;
    const auto* data = static_cast<const ppc_file_data*>(input->private_data);
    const uint64_t index = elf32_r_sym(rel->r_info);
    if (data->local_small_data == nullptr ||
        index >= elf_file_data_of(input)->symtab_header.sh_info)
      return false;
    list = static_cast<small_data_pointer_slot* const*>(data->local_small_data)[index];
  }
  small_data_pointer_slot* slot =
      elf_find_pointer_linker_section(list, static_cast<int64_t>(rel->r_addend), area);
  if (slot == nullptr) return false;

  const uint64_t at = slot->offset & ~uint64_t{1};
  if (s->output_section == nullptr || s->contents == nullptr || at > s->size || s->size - at < 4)
    return false;
  if ((slot->offset & 1) == 0) {
    s->owner->target->data_put32(relocation + static_cast<uint64_t>(slot->addend),
                                 s->contents + at);
    slot->offset |= 1;
  }
  *value = s->output_section->vma + s->output_offset + at - base_value(area);
  return true;
}

bool ppc_elf_vle_split16(ppc_relocate_context* c, obx_vma offset, uint32_t value,
                         vle_split16_form form) {
  if (!ppc_field_inside(c, offset, 4)) return false;
  // Form A's top bits sit above its rA field (bits 16-20), where the
  // assembler puts them; at 20 they would change rA.
  const uint32_t top_shift = form == vle_split16_form::a ? 21 : 16;
  uint32_t insn = ppc_get_insn(c, offset);
  insn |= ((value >> 11) & 0x1f) << top_shift;
  insn |= value & 0x7ff;
  ppc_put_insn(c, offset, insn);
  return true;
}
