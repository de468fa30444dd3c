// Relocating PowerPC input sections.
//
// The driver takes a section's relocations in order. For each it finds the
// symbol's output address, rewrites thread-local access sequences the way
// the TLS optimiser decided (the instruction words change here, the masks
// were set before sizing), sends references to indirect functions through
// their stubs, and hands the relocation to its class. Most classes only
// adjust the addend and let the type's howto apply S + A (- P); the
// small-data and GOT/dynamic classes live in files of their own and see
// the driver's state through ppc_relocate_context.
//
// Several steps touch the contents at places the howto does not check: the
// instruction before a 16-bit field (offset - d_offset), a TLS call, a
// branch's prediction bit, a trampoline's two immediates. Each such place
// is checked first; one that does not lie inside the contents is reported
// as out of range and its relocation left alone, as is a TLS marker whose
// call relocation is missing.
#include "obx/powerpc/elf32-ppc-relocate.h"

#include <cstring>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-sections.h"
#include "obx/link/elf-relocs.h"
#include "obx/link/elf-symbol-finish.h"
#include "obx/powerpc/elf32-ppc-finish.h"
#include "obx/powerpc/elf32-ppc-relax.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc-tls-opt.h"
#include "obx/powerpc/elf32-ppc-tls.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

// Words written by the TLS rewrites.
constexpr uint32_t insn_add_3_3_2 = 0x7c631214;     // add 3,3,2
// The immediate is zero here and in the two addis words below. The TPREL16_LO or TPREL16_HA
// relocation left on the rewritten instruction fills it later in the same pass.
constexpr uint32_t insn_addi_3_3_0 = 0x38630000;    // addi 3,3,0
constexpr uint32_t insn_addis_3_2_0 = 0x3c620000;   // addis 3,2,0
constexpr uint32_t insn_addis_rt_2_0 = 0x3c020000;  // addis rT,2,0 (rT from the old word)
// Keeping the low 26 bits keeps both registers and the displacement. For example addi 3,31,0
// (0x387f0000) leaves 0x007f0000, and with this opcode it becomes lwz 3,0(31), 0x807f0000.
constexpr uint32_t insn_lwz = 0x80000000;           // lwz, over the old low 26 bits
constexpr uint32_t insn_nop = 0x60000000;           // nop
// Selects the target register of the old word. From lwz 9,0(31), 0x813f0000, it takes 0x01200000,
// which over insn_addis_rt_2_0 gives addis 9,2,0, 0x3d220000.
constexpr uint32_t rt_field = 0x1f << 21;
constexpr uint32_t low_26_bits = 0x03ffffff;

// The "y" bit of a conditional branch's BO field.
constexpr uint32_t branch_predict_bit = 0x200000;

// Numbers without a howto row that the class table still names.
constexpr uint32_t R_PPC_ADDR30 = 37;

// Section info kinds whose symbols keep their meaning after the section
// itself left the output.
constexpr unsigned info_kind_merge = 2;
constexpr unsigned info_kind_just_syms = 4;

// r_info packs the type in the low 8 bits and the symbol index above them: 0x20a is type 10
// against symbol 2.
uint32_t reloc_type(const elf_internal_reloc* rel) {
  return static_cast<uint32_t>(rel->r_info & 0xff);
}
uint64_t reloc_symbol(const elf_internal_reloc* rel) { return rel->r_info >> 8; }
void set_reloc(elf_internal_reloc* rel, uint64_t symbol, uint32_t type) {
  rel->r_info = symbol << 8 | type;
}

// The driver's own state beside the shared per-relocation record.
struct driver {
  ppc_relocate_context c;
  elf_internal_reloc* relocs;
  // The input's .got2, or null when it has none. Together with an addend it is the key by which
  // find_plt_ent picks one of a symbol's PLT entries.
  obx_section* got2;
  elf_internal_section_header* symtab_hdr;
  elf_link_hash_symbol** hashes;
  elf_internal_symbol* local_syms;
  obx_section** local_sections;
  // Zero when the caller passes no local symbols. Any index but 0 then takes the global path in
  // find_symbol and fails there if no hash entry belongs to it.
  uint64_t local_count;
  uint8_t* local_tls_masks;
  ppc_plt_use** local_plt;
  // Returns the immediate form of an instruction that indexes by the given register, or 0 when it
  // knows no such form. rewrite_tls treats 0 as an error, while classify leaves the instruction as
  // it is when at_tprel_transform returns 0.
  uint32_t (*at_tls_transform)(uint32_t insn, unsigned reg);
  uint32_t (*at_tprel_transform)(uint32_t insn, unsigned reg);
};

// What the loop does once a relocation has been looked at.
enum class outcome : uint8_t {
  advance,    // to the next relocation
  again,      // the same slot once more (changed symbol, or a deleted entry)
  skip_pair,  // past this one and the next (a filled trampoline)
  stop,       // return false at once
};

// The fallback of ppc_howto_name, so that a message can name a type whose howto is missing. The
// three trampoline types share one name because they are internal.
const char* name_without_howto(uint32_t type) {
  switch (type) {
    case R_PPC_ADDR30:
      return "R_PPC_ADDR30";
    case R_PPC_EMB_MRKREF:
      return "R_PPC_EMB_MRKREF";
    case R_PPC_EMB_RELSEC16:
      return "R_PPC_EMB_RELSEC16";
    case R_PPC_EMB_RELST_LO:
      return "R_PPC_EMB_RELST_LO";
    case R_PPC_EMB_RELST_HI:
      return "R_PPC_EMB_RELST_HI";
    case R_PPC_EMB_RELST_HA:
      return "R_PPC_EMB_RELST_HA";
    case R_PPC_EMB_BIT_FLD:
      return "R_PPC_EMB_BIT_FLD";
    case R_PPC_TRAMPOLINE:
    case R_PPC_TRAMPOLINE_PLT:
    case R_PPC_TRAMPOLINE_PLTREL24:
      return "trampoline";
    default:
      return "unknown";
  }
}

// A section without an output section counts as address 0 instead of being dereferenced. Callers
// that must tell the two apart test output_section themselves.
obx_vma output_address(const obx_section* sec) {
  return sec->output_section != nullptr ? sec->output_section->vma + sec->output_offset : 0;
}

// Reads the word only once its four bytes are known to lie inside the contents, and leaves *insn
// unset otherwise. Callers pass r_offset - d_offset to get from a 16-bit field to its instruction,
// which for a field at the very start of a section names a place before it.
bool insn_at(const ppc_relocate_context* c, obx_vma offset, uint32_t* insn) {
  if (!ppc_field_inside(c, offset, 4)) return false;
  *insn = ppc_get_insn(c, offset);
  return true;
}

// The relocation's type changes; so do its howto and, for emitted
// relocations, its entry.
void retype(ppc_relocate_context* c, uint32_t type) {
  // The symbol index and r_offset stay as they were. A caller whose new type patches the immediate
  // half of the instruction must also add d_offset to r_offset.
  c->type = type;
  c->howto = c->howto_table[type];
  set_reloc(c->rel, reloc_symbol(c->rel), type);
}

// A section that was not kept is recognised by having the absolute section as its output section.
// Merged and just-symbols sections look the same but still give usable addresses, so their kinds
// are excluded.
bool is_discarded(const obx_section* sec) {
  return !obx_is_abs_section(sec) && sec->output_section != nullptr &&
         obx_is_abs_section(sec->output_section) && sec->info_kind != info_kind_merge &&
         sec->info_kind != info_kind_just_syms;
}

// Step 1: the symbol, its output address and its TLS mask.
bool find_symbol(driver* d) {
  // Everything about the previous relocation is reset here, since the context is shared by the
  // whole loop. When a step answers "again", this runs once more on the same slot and picks up the
  // symbol and type that were written into it.
  ppc_relocate_context* c = &d->c;
  elf_internal_reloc* rel = c->rel;
  c->type = reloc_type(rel);
  c->howto = c->howto_table[c->type];
  c->symbol_index = reloc_symbol(rel);
  c->h = nullptr;
  c->sym = nullptr;
  c->sym_sec = nullptr;
  c->sym_name = "";
  c->relocation = 0;
  c->unresolved = false;
  c->warned = false;
  c->tls_mask = 0;

  // Locals come first in the symbol table, so an index below local_count is local. The other path
  // subtracts nothing from the index itself and leaves the lookup to ppc_reloc_link_symbol.
  if (c->symbol_index < d->local_count || c->symbol_index == 0) {
    // Symbol 0 stands for no symbol: the undefined section at address 0.
    if (c->symbol_index == 0) c->sym_sec = obx_und_section_ptr;
    if (d->local_syms != nullptr && c->symbol_index < d->local_count) {
      c->sym = &d->local_syms[c->symbol_index];
      obx_section* sec =
          d->local_sections != nullptr ? d->local_sections[c->symbol_index] : nullptr;
      // A section that left the output gives no address.
      if (sec != nullptr && sec->output_section != nullptr)
        c->relocation = _obx_elf_rela_local_sym(c->output, c->sym, &sec, rel);
      c->sym_sec = sec;
      const char* name = obx_elf_sym_name(c->input, d->symtab_hdr, c->sym, sec);
      if (name != nullptr) c->sym_name = name;
    }
    // The mask is per symbol, not per relocation: it holds what was decided for every access to
    // that symbol from this input, and rewrite_tls reads it from the context.
    if (d->local_tls_masks != nullptr && c->symbol_index < d->local_count)
      c->tls_mask = d->local_tls_masks[c->symbol_index];
    // Read only now because _obx_elf_rela_local_sym is handed the relocation and may adjust its
    // addend; reading it earlier would miss such a change.
    c->addend = static_cast<obx_vma>(rel->r_addend);
    return true;
  }

  c->addend = static_cast<obx_vma>(rel->r_addend);
  if (d->hashes == nullptr) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  elf_link_hash_symbol* h = nullptr;
  if (!ppc_reloc_link_symbol(c->input, c->section, rel, &h)) return false;
  if (h == nullptr) {
    // A local index beyond the local symbols the caller gave.
    obx_set_error(obx_error_bad_value);
    return false;
  }
  c->h = h;
  c->sym_name = h->root.root.string != nullptr ? h->root.root.string : "";
  c->tls_mask = ppc_symbol(h)->tls_mask;
  switch (h->root.kind) {
    case obx_link_hash_defined:
    case obx_link_hash_defweak: {
      obx_section* sec = h->root.def_section;
      c->sym_sec = sec;
      // Being defined in a section with no output is not an error yet. The flag is carried to
      // finish, because a later step may still send the reference to a PLT slot or stub and clear
      // it.
      if (sec == nullptr || sec->output_section == nullptr)
        c->unresolved = true;
      else
        c->relocation = h->root.def_value + sec->output_section->vma + sec->output_offset;
      break;
    }
    // An undefined weak symbol resolves to address 0 without a report.
    case obx_link_hash_undefweak:
      break;
    default: {
      // Outside a relocatable link, an undefined symbol with non-default visibility is reported as
      // fatal whatever the setting, since no other module could supply it. With default
      // visibility, setting 1 stays silent and setting 3 makes the report fatal.
      const bool default_visibility = elf_st_visibility(h->st_other) == STV_DEFAULT;
      if (c->info->unresolved_in_objects == 1 && default_visibility) break;
      if (c->info->relocatable) break;
      const bool fatal = c->info->unresolved_in_objects == 3 || !default_visibility;
      const obx_link_callbacks* cb = c->info->callbacks;
      if (cb != nullptr && cb->undefined_symbol != nullptr &&
          !cb->undefined_symbol(c->info, c->sym_name, c->input, c->section, rel->r_offset, fatal))
        return false;
      // Lets finish drop an overflow against this symbol: the address stayed 0, so the overflow
      // would only repeat the undefined-symbol report.
      c->warned = true;
      break;
    }
  }
  return true;
}

// Step 2: a relocation against a section that was not kept.
outcome against_discarded(driver* d) {
  ppc_relocate_context* c = &d->c;
  elf_internal_reloc* rel = c->rel;
  // The field is cleared so that no stale value pointing into the dropped section remains. With no
  // howto the width is unknown and the contents are left alone.
  if (c->howto != nullptr) {
    const uint64_t size = obx_get_reloc_size(c->howto);
    if (ppc_field_inside(c, rel->r_offset, size))
      _obx_clear_contents(c->howto, c->input, c->section, c->contents + rel->r_offset);
    else
      ppc_relocate_report(c, obx_reloc_outofrange);
  }
  // In a relocatable link a debugging section loses the entry altogether. Both header sizes, the
  // section's count and relend must shrink together: with three 12-byte entries, the input header
  // goes from 36 to 24 and the count from 3 to 2. The next entry slides into this slot, hence
  // "again"; advancing would skip it.
  if (c->info->relocatable && (c->section->flags & SEC_DEBUGGING) != 0) {
    elf_internal_section_header* out_hdr = c->section->output_section != nullptr
                                               ? _obx_elf_single_rel_hdr(c->section->output_section)
                                               : nullptr;
    elf_internal_section_header* in_hdr = _obx_elf_single_rel_hdr(c->section);
    const uint64_t out_entsize =
        out_hdr != nullptr && out_hdr->sh_entsize != 0 ? out_hdr->sh_entsize : RELA_ENTRY_SIZE;
    const uint64_t in_entsize =
        in_hdr != nullptr && in_hdr->sh_entsize != 0 ? in_hdr->sh_entsize : RELA_ENTRY_SIZE;
    if (out_hdr != nullptr && in_hdr != nullptr && out_hdr->sh_size > out_entsize &&
        in_hdr->sh_size >= in_entsize && c->section->reloc_count > 0) {
      // Only debugging sections lose the entry: others may need it.
      out_hdr->sh_size -= out_entsize;
      in_hdr->sh_size -= in_entsize;
      std::memmove(rel, rel + 1, static_cast<size_t>(c->relend - rel - 1) * sizeof *rel);
      --c->relend;
      --c->section->reloc_count;
      return outcome::again;
    }
  }
  // Outside that case the entry stays in place as R_PPC_NONE against symbol 0, so the number of
  // entries still matches the headers.
  rel->r_info = 0;
  rel->r_addend = 0;
  return outcome::advance;
}

// The call relocation that follows a new-style TLS marker, at its offset;
// none (reported, nothing changed) otherwise.
elf_internal_reloc* marker_call(ppc_relocate_context* c) {
  // A marker and its call relocation are neighbours at the same offset. The rewrite replaces the
  // call instruction, so the entry must be found first: left alive, it would later patch a branch
  // target into the new instruction.
  elf_internal_reloc* next = c->rel + 1;
  if (next >= c->relend || next->r_offset != c->rel->r_offset) {
    ppc_relocate_report(c, obx_reloc_outofrange);
    return nullptr;
  }
  return next;
}

// The local-dynamic base of a rewritten sequence: the first local symbol of
// the symbol's section, or symbol 0, and the addend that takes it to the
// TLS segment plus the DTP bias.
void local_dynamic_base(driver* d, uint64_t* symbol, int64_t* addend) {
  // A local-dynamic sequence computes the module's base, not one variable's address, so the result
  // must not depend on the variable named. The chosen symbol's own address is subtracted from the
  // addend and comes back when the relocation is applied, leaving the TLS base plus DTP_OFFSET.
  // Symbol 0 has no address, so there the addend carries the whole value.
  ppc_relocate_context* c = &d->c;
  uint64_t index = 0;
  if (d->local_sections != nullptr && c->sym_sec != nullptr) {
    for (index = 0; index < d->local_count; ++index)
      if (d->local_sections[index] == c->sym_sec) break;
    if (index >= d->local_count) index = 0;
  }
  obx_vma base = ppc_tls_base(c) + DTP_OFFSET;
  if (index != 0 && d->local_syms != nullptr)
    base -= d->local_syms[index].st_value + output_address(d->local_sections[index]);
  *symbol = index;
  *addend = static_cast<int64_t>(base);
}

// Step 4. done: the relocation is finished with (it was reported);
// again: it names another symbol now.
enum class tls_step : uint8_t { go_on, done, again };

// Rewrites the instruction that loads the argument of __tls_get_addr. In objects without markers
// the call directly after it is rewritten here too; with markers call stays null and the TLSGD or
// TLSLD relocation on the call does that part later.
tls_step argument_setup(driver* d, bool local_dynamic) {
  ppc_relocate_context* c = &d->c;
  elf_internal_reloc* rel = c->rel;
  elf_internal_reloc* call = nullptr;
  if (ppc_old_tls_get_addr_call(c->section) && rel + 1 < c->relend &&
      c->htab->tls_get_addr != nullptr &&
      branch_reloc_hash_match(c->input, c->section, rel + 1, c->htab->tls_get_addr))
    call = rel + 1;
  const obx_vma setup = rel->r_offset - c->d_offset;
  uint32_t insn;
  // Both places are checked before either is written, so a sequence is never left half converted.
  if (!insn_at(c, setup, &insn) || (call != nullptr && !ppc_field_inside(c, call->r_offset, 4))) {
    ppc_relocate_report(c, obx_reloc_outofrange);
    return tls_step::done;
  }
  const bool part_lo = c->type == R_PPC_GOT_TLSGD16_LO || c->type == R_PPC_GOT_TLSLD16_LO;
  if (!local_dynamic && (c->tls_mask & TLS_MASK_TPRELGD) != 0) {
    // General dynamic to initial exec: load the TP offset from the GOT.
    ppc_put_insn(c, setup, insn_lwz | (insn & low_26_bits));
    if (call != nullptr) {
      // The call instruction becomes an add of the thread pointer, which needs no relocation, so
      // its entry is emptied to keep the branch target from being patched over it.
      call->r_info = R_PPC_NONE;
      ppc_put_insn(c, call->r_offset, insn_add_3_3_2);
    }
    retype(c, part_lo ? R_PPC_GOT_TPREL16_LO : R_PPC_GOT_TPREL16);
    return tls_step::go_on;
  }
  // To local exec.
  ppc_put_insn(c, setup, insn_addis_3_2_0);
  // For general dynamic the relocation keeps its own symbol and addend; for local dynamic both are
  // replaced by the module base.
  uint64_t symbol = c->symbol_index;
  int64_t addend = rel->r_addend;
  if (local_dynamic) {
    local_dynamic_base(d, &symbol, &addend);
    rel->r_addend = addend;
  }
  set_reloc(rel, symbol, R_PPC_TPREL16_HA);
  c->type = R_PPC_TPREL16_HA;
  c->howto = c->howto_table[c->type];
  // The call's entry is reused for the low half. A call relocation sits on the instruction itself,
  // whereas TPREL16_LO sits on its immediate, hence d_offset is added: on a big-endian target a
  // call at 0x20 gets its new entry at 0x22. The instruction is written at the saved old offset.
  if (call != nullptr) {
    const obx_vma at = call->r_offset;
    call->r_offset = at + c->d_offset;
    set_reloc(call, symbol, R_PPC_TPREL16_LO);
    call->r_addend = addend;
    ppc_put_insn(c, at, insn_addi_3_3_0);
  }
  // The local-dynamic form now names another symbol, whose address has not been looked up, so the
  // slot goes round again. It arrives as TPREL16_HA, which rewrite_tls passes through, so it
  // cannot loop.
  return local_dynamic ? tls_step::again : tls_step::go_on;
}

// A bit still set in the mask means that access model is kept, so each case first tests its own
// model and leaves the code alone if it is set. Leaving the switch by break means the instruction
// did not lie inside the contents and is reported at the bottom.
tls_step rewrite_tls(driver* d) {
  ppc_relocate_context* c = &d->c;
  elf_internal_reloc* rel = c->rel;
  const uint8_t mask = c->tls_mask;
  if ((mask & TLS_MASK_TLS) == 0) return tls_step::go_on;
  uint32_t insn;
  switch (c->type) {
    case R_PPC_GOT_TPREL16:
    case R_PPC_GOT_TPREL16_LO: {
      if ((mask & TLS_MASK_TPREL) != 0) return tls_step::go_on;
      const obx_vma at = rel->r_offset - c->d_offset;
      if (!insn_at(c, at, &insn)) break;
      // Initial exec to local exec: the GOT load becomes an addis from the thread pointer into the
      // same register, and the R_PPC_TLS relocation on the using instruction supplies the low
      // half.
      ppc_put_insn(c, at, insn_addis_rt_2_0 | (insn & rt_field));
      retype(c, R_PPC_TPREL16_HA);
      return tls_step::go_on;
    }
    case R_PPC_TLS: {
      if ((mask & TLS_MASK_TPREL) != 0) return tls_step::go_on;
      // R_PPC_TLS marks the instruction that adds or indexes by register 2. Its converted form
      // takes a 16-bit immediate, so the relocation moves from the instruction to that half.
      if (!insn_at(c, rel->r_offset, &insn)) break;
      const uint32_t converted = d->at_tls_transform(insn, 2);
      if (converted == 0) {
        // Not an instruction that indexes by the thread pointer.
        ppc_relocate_report(c, obx_reloc_other);
        return tls_step::done;
      }
      ppc_put_insn(c, rel->r_offset, converted);
      retype(c, R_PPC_TPREL16_LO);
      rel->r_offset += c->d_offset;
      return tls_step::go_on;
    }
    case R_PPC_GOT_TLSGD16_HI:
    case R_PPC_GOT_TLSGD16_HA:
      if ((mask & TLS_MASK_GD) != 0) return tls_step::go_on;
      if ((mask & TLS_MASK_TPRELGD) != 0) {
        // The variants are numbered in the same order in both groups, so the shift keeps HI as HI
        // and HA as HA.
        retype(c, c->type - R_PPC_GOT_TLSGD16 + R_PPC_GOT_TPREL16);
        return tls_step::go_on;
      }
      [[fallthrough]];
    case R_PPC_GOT_TLSLD16_HI:
    case R_PPC_GOT_TLSLD16_HA: {
      if ((c->type == R_PPC_GOT_TLSLD16_HI || c->type == R_PPC_GOT_TLSLD16_HA) &&
          (mask & TLS_MASK_LD) != 0)
        return tls_step::go_on;
      const obx_vma at = rel->r_offset - c->d_offset;
      if (!insn_at(c, at, &insn)) break;
      // The high half of a GOT address has no use once the sequence no longer goes through the
      // GOT. The relocation becomes NONE on the nop, and the low-half instruction is rewritten to
      // build its address from register 2 instead.
      ppc_put_insn(c, at, insn_nop);
      rel->r_offset = at;
      retype(c, R_PPC_NONE);
      return tls_step::go_on;
    }
    case R_PPC_GOT_TLSGD16:
    case R_PPC_GOT_TLSGD16_LO:
      if ((mask & TLS_MASK_GD) != 0) return tls_step::go_on;
      return argument_setup(d, false);
    case R_PPC_GOT_TLSLD16:
    case R_PPC_GOT_TLSLD16_LO:
      if ((mask & TLS_MASK_LD) != 0) return tls_step::go_on;
      return argument_setup(d, true);
    case R_PPC_TLSGD: {
      if ((mask & TLS_MASK_GD) != 0) return tls_step::go_on;
      elf_internal_reloc* call = marker_call(c);
      if (call == nullptr) return tls_step::done;
      if (!insn_at(c, rel->r_offset, &insn)) break;
      // Emptied only after the instruction check has passed, so a reported relocation leaves its
      // neighbour intact.
      call->r_info = R_PPC_NONE;
      if ((mask & TLS_MASK_TPRELGD) != 0) {
        ppc_put_insn(c, rel->r_offset, insn_add_3_3_2);
        retype(c, R_PPC_NONE);
      } else {
        ppc_put_insn(c, rel->r_offset, insn_addi_3_3_0);
        retype(c, R_PPC_TPREL16_LO);
        rel->r_offset += c->d_offset;
      }
      return tls_step::go_on;
    }
    case R_PPC_TLSLD: {
      if ((mask & TLS_MASK_LD) != 0) return tls_step::go_on;
      elf_internal_reloc* call = marker_call(c);
      if (call == nullptr) return tls_step::done;
      if (!insn_at(c, rel->r_offset, &insn)) break;
      uint64_t symbol;
      int64_t addend;
      local_dynamic_base(d, &symbol, &addend);
      ppc_put_insn(c, rel->r_offset, insn_addi_3_3_0);
      call->r_info = R_PPC_NONE;
      set_reloc(rel, symbol, R_PPC_TPREL16_LO);
      rel->r_addend = addend;
      rel->r_offset += c->d_offset;
      // As in argument_setup, the new symbol's address must be looked up before the relocation can
      // be applied.
      return tls_step::again;
    }
    default:
      return tls_step::go_on;
  }
  ppc_relocate_report(c, obx_reloc_outofrange);
  return tls_step::done;
}

// Step 5: the static prediction of a conditional branch.
bool predict_branch(ppc_relocate_context* c) {
  // Sets the bit for "taken" or clears it for "not taken", then flips it for a backward branch.
  // BRTAKEN to a target behind the branch therefore ends with the bit clear, and BRNTAKEN to the
  // same target with it set.
  uint32_t bit;
  switch (c->type) {
    case R_PPC_ADDR14_BRTAKEN:
    case R_PPC_REL14_BRTAKEN:
      bit = branch_predict_bit;
      break;
    case R_PPC_ADDR14_BRNTAKEN:
    case R_PPC_REL14_BRNTAKEN:
      bit = 0;
      break;
    default:
      return true;
  }
  uint32_t insn;
  if (!insn_at(c, c->rel->r_offset, &insn)) {
    ppc_relocate_report(c, obx_reloc_outofrange);
    return false;
  }
  insn = (insn & ~branch_predict_bit) | bit;
  // Compares addresses in the output, since the direction of a branch between sections is only
  // known after layout.
  const obx_vma from = c->rel->r_offset + output_address(c->section);
  // Backward branches predict taken by default: the bit says the opposite.
  if (static_cast<int64_t>(c->relocation + c->addend - from) < 0) insn ^= branch_predict_bit;
  ppc_put_insn(c, c->rel->r_offset, insn);
  return true;
}

// Step 6: calls and references to indirect functions go to their stubs.
bool redirect_ifunc(driver* d, ppc_plt_use** ent_out) {
  // Finds the PLT entry made for an indirect function, writes a local symbol's slot relocation and
  // stub on first use, and replaces c->relocation with the slot's or stub's address. ent_out tells
  // classify that this was done, so that PLTREL24 does not look up an entry again.
  ppc_relocate_context* c = &d->c;
  ppc_link_symbol_table* htab = c->htab;
  *ent_out = nullptr;
  if (htab->vxworks) return true;
  ppc_plt_use* global_list = nullptr;
  ppc_plt_use** list = nullptr;
  // A global's list hangs off its hash entry, a local's off the per-input array indexed by symbol.
  // The rest of the function sees only the list.
  if (c->h != nullptr) {
    if (c->h->elf_type == STT_GNU_IFUNC) {
      global_list = static_cast<ppc_plt_use*>(c->h->plt.glist);
      list = &global_list;
    }
  } else if (d->local_plt != nullptr && c->sym != nullptr &&
             elf_st_type(c->sym->st_info) == STT_GNU_IFUNC) {
    list = &d->local_plt[c->symbol_index];
  }
  // In a shared output, references other than branches keep the symbol's own address here and go
  // on to their class.
  if (list == nullptr || (c->info->output_shared && !is_branch_reloc(c->type))) return true;
  // Only PLTREL24 in a shared output tells entries apart by addend, the .got2 offset its stub
  // relies on. Other references use the entry with addend 0.
  const uint64_t addend = c->info->output_shared && c->type == R_PPC_PLTREL24
                              ? static_cast<uint64_t>(c->rel->r_addend)
                              : 0;
  ppc_plt_use* ent = find_plt_ent(list, d->got2, addend);
  if (ent == nullptr) return true;
  *ent_out = ent;

  // Bit 0 of plt.offset and of glink_offset marks what has already been written, which works
  // because real offsets are even. An offset 0x20 becomes 0x21 after the first reference, so later
  // ones add no second relocation or stub. Any reader must mask the bit off, as the address
  // computations below do.
  if (c->h == nullptr) {
    obx_section* iplt = htab->iplt;
    if ((ent->plt.offset & 1) == 0 && iplt != nullptr) {
      obx_section* reliplt = htab->reliplt;
      // The addend is c->relocation, still the function's own address at this point; the
      // redirection further down overwrites it. Swapping the two steps would make the IRELATIVE
      // entry point at its own stub.
      const elf_internal_reloc irel = {.r_offset = output_address(iplt) + ent->plt.offset,
                                       .r_info = R_PPC_IRELATIVE,
                                       .r_addend = static_cast<int64_t>(c->relocation)};
      // The appender refuses (and reports) an entry that sizing did not
      // count.
      if (reliplt == nullptr) OBX_FAIL();
      if (reliplt == nullptr || !elf_append_rela(c->output, reliplt, &irel)) {
        ppc_relocate_report(c, obx_reloc_other);
        return false;
      }
      ent->plt.offset |= 1;
    }
    obx_section* glink = htab->glink;
    if ((ent->glink_offset & 1) == 0 && glink != nullptr) {
      uint8_t* gc = glink->contents != nullptr ? glink->contents
                                               : elf_section_info_of(glink)->header.contents;
      // Tests the offset against the size before subtracting, because the unsigned difference
      // would wrap for an offset past the end.
      if (gc == nullptr || ent->glink_offset > glink->size ||
          glink->size - ent->glink_offset < GLINK_ENTRY_SIZE) {
        OBX_FAIL();
        ppc_relocate_report(c, obx_reloc_other);
        return false;
      }
      write_glink_stub(ent, iplt, gc + ent->glink_offset, c->info);
      ent->glink_offset |= 1;
    }
  }

  // The stub or slot has an address even where the symbol itself had none, so the reference counts
  // as resolved.
  c->unresolved = false;
  if (c->h != nullptr && htab->elf.dynamic_sections_created &&
      htab->plt_type != PLT_LAYOUT_SECURE && htab->plt != nullptr)
    c->relocation = output_address(htab->plt) + (ent->plt.offset & ~uint64_t{1});
  else if (htab->glink != nullptr)
    c->relocation = output_address(htab->glink) + (ent->glink_offset & ~uint64_t{1});
  return true;
}

// Trampoline fill: the immediates of the lis/addi (or addis/addi) pair
// take the target's address, and the relocation becomes the two halves an
// object would carry, for emitted relocations.
outcome fill_trampoline(driver* d) {
  ppc_relocate_context* c = &d->c;
  ppc_link_symbol_table* htab = c->htab;
  elf_internal_reloc* rel = c->rel;
  const obx_vma offset = rel->r_offset;
  // Eight bytes cover both instructions that hold an immediate, so the two insn_at calls further
  // down cannot fail.
  if (!ppc_field_inside(c, offset, 8)) {
    ppc_relocate_report(c, obx_reloc_outofrange);
    return outcome::advance;
  }
  // The second half takes the room of the spare entry at the end.
  if (rel + 1 >= c->relend || reloc_type(c->relend - 1) != R_PPC_NONE) {
    OBX_FAIL();
    ppc_relocate_report(c, obx_reloc_other);
    return outcome::advance;
  }
  // The PLT types name a global whose code is reached through its slot, or through its .glink stub
  // under the secure layout. Without an entry the address from find_symbol stays.
  if (c->type != R_PPC_TRAMPOLINE && c->h != nullptr) {
    const uint64_t use_addend = c->type == R_PPC_TRAMPOLINE_PLTREL24 && c->info->output_shared
                                    ? static_cast<uint64_t>(rel->r_addend)
                                    : 0;
    // That addend is a .got2 offset used only to pick the entry; left in place it would be added
    // to the jump target.
    if (c->type == R_PPC_TRAMPOLINE_PLTREL24) c->addend = 0;
    ppc_plt_use* list = static_cast<ppc_plt_use*>(c->h->plt.glist);
    ppc_plt_use* ent = find_plt_ent(&list, d->got2, use_addend);
    if (ent != nullptr) {
      if (htab->plt_type == PLT_LAYOUT_SECURE && htab->glink != nullptr)
        c->relocation = output_address(htab->glink) + (ent->glink_offset & ~uint64_t{1});
      else if (htab->plt != nullptr)
        c->relocation = output_address(htab->plt) + (ent->plt.offset & ~uint64_t{1});
    }
  }
  // The shared form's bcl leaves the address of its mflr 12 in the link
  // register, four bytes before the addis.
  if (c->info->output_shared) c->relocation -= offset + output_address(c->section) - 4;
  // The low half is added as a signed number, so the high half is the adjusted one. For a distance
  // of 0x03ffffbc the fields are 0x0400 and 0xffbc, and 0x04000000 - 0x44 gives the distance back.
  const obx_vma value = c->relocation + c->addend;
  uint32_t insn;
  insn_at(c, offset, &insn);
  ppc_put_insn(c, offset, (insn & 0xffff0000) | ppc_ha(value));
  insn_at(c, offset + 4, &insn);
  ppc_put_insn(c, offset + 4, (insn & 0xffff0000) | ppc_lo(value));

  const uint64_t symbol = c->symbol_index;
  // One entry becomes two, so the following ones move up a slot and the last, known to be NONE, is
  // overwritten. From trampoline, A, NONE the array becomes HA, LO, A. The count does not change,
  // and skip_pair then continues at A.
  std::memmove(rel + 2, rel + 1, static_cast<size_t>(c->relend - rel - 2) * sizeof *rel);
  rel->r_offset = offset + 2;
  rel->r_addend = static_cast<int64_t>(c->addend);
  set_reloc(rel, symbol, R_PPC_ADDR16_HA);
  rel[1].r_offset = offset + 6;
  rel[1].r_addend = rel->r_addend;
  set_reloc(&rel[1], symbol, R_PPC_ADDR16_LO);
  return outcome::skip_pair;
}

// Clears ok instead of stopping, so one pass can report several bad relocations while the section
// still fails in the end.
void not_supported(ppc_relocate_context* c) {
  ppc_einfo(c, _obx_msg("%P: %B: relocation %s is not yet supported for symbol %s\n"), c->input,
            ppc_howto_name(c), c->sym_name);
  obx_set_error(obx_error_invalid_operation);
  c->ok = false;
}

// The AmigaOS base-relative types are accepted only when the context says amigaos; for the other
// vector they reach classify's unknown-type report. The VLE types are taken as one numeric range.
bool is_small_data_type(const ppc_relocate_context* c) {
  switch (c->type) {
    case R_PPC_SDAREL16:
    case R_PPC_EMB_SDA2REL:
    case R_PPC_EMB_SDA21:
    case R_PPC_EMB_RELSDA:
    case R_PPC_EMB_SDAI16:
    case R_PPC_EMB_SDA2I16:
    case R_PPC_EMB_NADDR32:
    case R_PPC_EMB_NADDR16:
    case R_PPC_EMB_ADDR16_LO:
    case R_PPC_EMB_NADDR16_HI:
    case R_PPC_EMB_NADDR16_HA:
    case R_PPC_TOC16:
      return true;
    case R_PPC_AMIGAOS_BREL:
    case R_PPC_AMIGAOS_BREL_LO:
    case R_PPC_AMIGAOS_BREL_HI:
    case R_PPC_AMIGAOS_BREL_HA:
      return c->amigaos;
    default:
      return c->type >= R_PPC_VLE_LO16A && c->type <= R_PPC_VLE_SDAREL_HA16D;
  }
}

// Step 7: the type's class.
ppc_reloc_step classify(driver* d, const ppc_plt_use* ifunc_ent) {
  // Adjusts c->relocation and c->addend for the type and says whether the howto should still be
  // applied. "next" means nothing remains to be patched or an error was already recorded; "stop"
  // aborts the section.
  ppc_relocate_context* c = &d->c;
  ppc_link_symbol_table* htab = c->htab;
  elf_link_hash_symbol* h = c->h;
  switch (c->type) {
    case R_PPC_NONE:
    case R_PPC_TLS:
    case R_PPC_TLSGD:
    case R_PPC_TLSLD:
    case R_PPC_EMB_MRKREF:
    case R_PPC_GNU_VTINHERIT:
    case R_PPC_GNU_VTENTRY:
      return ppc_reloc_step::next;

    case R_PPC_REL24:
    case R_PPC_REL14:
    case R_PPC_REL14_BRTAKEN:
    case R_PPC_REL14_BRNTAKEN:
    case R_PPC_VLE_REL8:
    case R_PPC_VLE_REL15:
    case R_PPC_VLE_REL24:
      // A branch to a symbol bound inside the output needs no dynamic treatment. Others fall
      // through and share the rule of the absolute branches: applied directly for a global symbol
      // in a non-shared output, otherwise handed to ppc_relocate_dynamic.
      if (h == nullptr || _obx_elf_symbol_refs_local_p(h, c->info, true) ||
          h == htab->elf.got_symbol)
        return ppc_reloc_step::apply;
      [[fallthrough]];
    case R_PPC_ADDR24:
    case R_PPC_ADDR14:
    case R_PPC_ADDR14_BRTAKEN:
    case R_PPC_ADDR14_BRNTAKEN:
      if (h != nullptr && !c->info->output_shared) return ppc_reloc_step::apply;
      return ppc_relocate_dynamic(c);

    case R_PPC_ADDR32:
    case R_PPC_ADDR16:
    case R_PPC_ADDR16_LO:
    case R_PPC_ADDR16_HI:
    case R_PPC_ADDR16_HA:
    case R_PPC_UADDR32:
    case R_PPC_UADDR16:
      return ppc_relocate_dynamic(c);

    case R_PPC_REL32:
      if (h != nullptr && h != htab->elf.got_symbol) return ppc_relocate_dynamic(c);
      return ppc_reloc_step::apply;

    case R_PPC_DTPMOD32:
      c->relocation = 1;
      c->addend = 0;
      return ppc_relocate_dynamic(c);

    case R_PPC_TPREL16:
    case R_PPC_TPREL16_LO:
    case R_PPC_TPREL16_HI:
    case R_PPC_TPREL16_HA:
      // Only a weak undefined symbol without a dynamic index is known to stay zero. One with an
      // index may be supplied at run time and takes the ordinary path.
      if (h != nullptr && h->root.kind == obx_link_hash_undefweak && h->dynamic_index == -1) {
        // Zero: the base register goes, so the field alone is the value.
        const obx_vma at = c->rel->r_offset - c->d_offset;
        uint32_t insn;
        if (!insn_at(c, at, &insn)) {
          ppc_relocate_report(c, obx_reloc_outofrange);
          return ppc_reloc_step::next;
        }
        const uint32_t converted = d->at_tprel_transform(insn, 2);
        if (converted != 0) ppc_put_insn(c, at, converted);
        return ppc_reloc_step::apply;
      }
      // Turns the address into an offset from the thread pointer, which is biased by TP_OFFSET
      // from the start of the TLS segment.
      c->addend -= ppc_tls_base(c) + TP_OFFSET;
      return ppc_relocate_dynamic(c);

    case R_PPC_TPREL32:
      c->addend -= ppc_tls_base(c) + TP_OFFSET;
      return ppc_relocate_dynamic(c);

    case R_PPC_DTPREL16:
    case R_PPC_DTPREL16_LO:
    case R_PPC_DTPREL16_HI:
    case R_PPC_DTPREL16_HA:
      c->addend -= ppc_tls_base(c) + DTP_OFFSET;
      return ppc_reloc_step::apply;

    case R_PPC_DTPREL32:
      c->addend -= ppc_tls_base(c) + DTP_OFFSET;
      return ppc_relocate_dynamic(c);

    case R_PPC_GOT16:
    case R_PPC_GOT16_LO:
    case R_PPC_GOT16_HI:
    case R_PPC_GOT16_HA:
    case R_PPC_GOT_TLSGD16:
    case R_PPC_GOT_TLSGD16_LO:
    case R_PPC_GOT_TLSGD16_HI:
    case R_PPC_GOT_TLSGD16_HA:
    case R_PPC_GOT_TLSLD16:
    case R_PPC_GOT_TLSLD16_LO:
    case R_PPC_GOT_TLSLD16_HI:
    case R_PPC_GOT_TLSLD16_HA:
    case R_PPC_GOT_TPREL16:
    case R_PPC_GOT_TPREL16_LO:
    case R_PPC_GOT_TPREL16_HI:
    case R_PPC_GOT_TPREL16_HA:
    case R_PPC_GOT_DTPREL16:
    case R_PPC_GOT_DTPREL16_LO:
    case R_PPC_GOT_DTPREL16_HI:
    case R_PPC_GOT_DTPREL16_HA:
      return ppc_relocate_got(c);

    case R_PPC_PLTREL24: {
      // The addend of a PLT call is the .got2 offset its stub uses, never
      // part of the branch's target.
      const uint64_t got2_offset = static_cast<uint64_t>(c->rel->r_addend);
      c->addend = 0;
      // An indirect function was already redirected by redirect_ifunc, and a local symbol is
      // called directly. For both only the addend had to go.
      if (h == nullptr || ifunc_ent != nullptr) return ppc_reloc_step::apply;
      ppc_plt_use* list = static_cast<ppc_plt_use*>(h->plt.glist);
      ppc_plt_use* ent = find_plt_ent(&list, d->got2, c->info->output_shared ? got2_offset : 0);
      // With no entry the branch goes to the symbol's own address.
      if (ent != nullptr && htab->plt != nullptr) {
        if (htab->plt_type == PLT_LAYOUT_SECURE && htab->glink != nullptr)
          c->relocation = output_address(htab->glink) + (ent->glink_offset & ~uint64_t{1});
        else
          c->relocation = output_address(htab->plt) + (ent->plt.offset & ~uint64_t{1});
        c->unresolved = false;
      }
      return ppc_reloc_step::apply;
    }

    case R_PPC_COPY:
    case R_PPC_GLOB_DAT:
    case R_PPC_JMP_SLOT:
    case R_PPC_RELATIVE:
    case R_PPC_PLT32:
    case R_PPC_PLTREL32:
    case R_PPC_PLT16_LO:
    case R_PPC_PLT16_HI:
    case R_PPC_PLT16_HA:
    case R_PPC_ADDR30:
    case R_PPC_EMB_RELSEC16:
    case R_PPC_EMB_RELST_LO:
    case R_PPC_EMB_RELST_HI:
    case R_PPC_EMB_RELST_HA:
    case R_PPC_EMB_BIT_FLD:
    case R_PPC_IRELATIVE:
      not_supported(c);
      return ppc_reloc_step::next;

    case R_PPC_LOCAL24PC:
      // This type has no stub to fall back on, so an unresolved target is reported here as an
      // undefined symbol and the field is not patched.
      if (c->unresolved) {
        const obx_link_callbacks* cb = c->info->callbacks;
        if (cb != nullptr && cb->undefined_symbol != nullptr &&
            !cb->undefined_symbol(c->info, c->sym_name, c->input, c->section, c->rel->r_offset,
                                  true))
          return ppc_reloc_step::stop;
        return ppc_reloc_step::next;
      }
      return ppc_reloc_step::apply;

    case R_PPC_SECTOFF:
    case R_PPC_SECTOFF_LO:
    case R_PPC_SECTOFF_HI:
    case R_PPC_SECTOFF_HA:
      // The result is an offset from the start of the output section, not of the input section, so
      // it stays right after input sections are combined.
      if (c->sym_sec == nullptr || c->sym_sec->output_section == nullptr)
        c->unresolved = true;
      else
        c->addend -= c->sym_sec->output_section->vma;
      return ppc_reloc_step::apply;

    case R_PPC_REL16:
    case R_PPC_REL16_LO:
    case R_PPC_REL16_HI:
    case R_PPC_REL16_HA:
      return ppc_reloc_step::apply;

    default:
      if (is_small_data_type(c)) return ppc_relocate_small_data(c);
      ppc_einfo(c, _obx_msg("%P: %B: unknown relocation type %d for symbol %s\n"), c->input,
                static_cast<int>(c->type), c->sym_name);
      obx_set_error(obx_error_bad_value);
      c->ok = false;
      return ppc_reloc_step::next;
  }
}

// Step 8: a DS- or DQ-form instruction keeps the low bits of its field for
// opcode bits, so the value must leave them clear.
void check_field_form(ppc_relocate_context* c) {
  // Lists the types whose low half may fill such a field. High-half types are absent because their
  // values lose the low bits anyway.
  switch (c->type) {
    case R_PPC_ADDR16:
    case R_PPC_ADDR16_LO:
    case R_PPC_GOT16:
    case R_PPC_GOT16_LO:
    case R_PPC_SDAREL16:
    case R_PPC_SECTOFF:
    case R_PPC_SECTOFF_LO:
    case R_PPC_TPREL16:
    case R_PPC_TPREL16_LO:
    case R_PPC_DTPREL16:
    case R_PPC_DTPREL16_LO:
    case R_PPC_GOT_TLSGD16:
    case R_PPC_GOT_TLSGD16_LO:
    case R_PPC_GOT_TLSLD16:
    case R_PPC_GOT_TLSLD16_LO:
    case R_PPC_GOT_TPREL16:
    case R_PPC_GOT_TPREL16_LO:
    case R_PPC_GOT_DTPREL16:
    case R_PPC_GOT_DTPREL16_LO:
      break;
    default:
      return;
  }
  // A field with no whole instruction around it (a half-word at the
  // start of a data section, say) has no opcode bits to keep.
  uint32_t insn;
  // The field lies d_offset bytes into its instruction; the opcode in the top six bits decides the
  // form.
  if (!insn_at(c, c->rel->r_offset - c->d_offset, &insn)) return;
  uint32_t mask;
  if (is_insn_ds_form(insn))
    mask = 3;
  else if (is_insn_dq_form(insn))
    mask = 15;
  else
    return;
  // The low bits go from the value as a whole: a target that is itself
  // misaligned must not reach the opcode bits either.
  obx_vma value = c->relocation + c->addend;
  if ((value & mask) != 0) {
    value &= ~obx_vma{mask};
    ppc_einfo(c, _obx_msg("%P: %H: error: %s against `%s' not a multiple of %u\n"), c->input,
              c->section, static_cast<obx_vma>(c->rel->r_offset), ppc_howto_name(c), c->sym_name,
              mask + 1);
    obx_set_error(obx_error_bad_value);
    c->ok = false;
  }
  // The howto writes relocation + addend over the field, so the instruction's own low bits are
  // passed as the addend to survive. For a DS-form word ending in binary 10 and a value of 0x1234,
  // the field becomes 0x1236. A value of 0x1236 would be cut to 0x1234 and reported as not a
  // multiple of 4.
  c->relocation = value;
  c->addend = insn & mask;
}

// Step 9: the high-adjusted halves round to the nearest 64 KiB.
void adjust_high(ppc_relocate_context* c) {
  // The matching low half is sign-extended when added. For 0x12348000 the low half counts as
  // -0x8000, so the high half must be 0x1235; adding 0x8000 before the shift yields 0x12350000 and
  // so that value. This must follow check_field_form, which rewrites the addend of the low-half
  // types.
  switch (c->type) {
    case R_PPC_ADDR16_HA:
    case R_PPC_SECTOFF_HA:
    case R_PPC_TPREL16_HA:
    case R_PPC_DTPREL16_HA:
    case R_PPC_EMB_NADDR16_HA:
    case R_PPC_EMB_RELST_HA:
    case R_PPC_REL16_HA:
      if (c->sym_sec != nullptr) c->addend += 0x8000;
      break;
    case R_PPC_GOT16_HA:
    case R_PPC_PLT16_HA:
    case R_PPC_GOT_TLSGD16_HA:
    case R_PPC_GOT_TLSLD16_HA:
    case R_PPC_GOT_TPREL16_HA:
    case R_PPC_GOT_DTPREL16_HA:
      c->addend += 0x8000;
      break;
    default:
      break;
  }
}

// Steps 10 and 11.
outcome finish(driver* d) {
  ppc_relocate_context* c = &d->c;
  elf_internal_reloc* rel = c->rel;
  // Types that got this far without a howto row cannot be applied, as neither field width nor mask
  // is known.
  if (c->howto == nullptr) {
    ppc_relocate_report(c, obx_reloc_other);
    return outcome::advance;
  }
  // No complaint is made for debugging sections that refer to a symbol defined in a dynamic
  // object, nor for a place whose output offset comes back as all ones. After a complaint the
  // value is still applied, and ok makes the section fail.
  if (c->unresolved &&
      !((c->section->flags & SEC_DEBUGGING) != 0 && c->h != nullptr && c->h->defined_dynamic) &&
      _obx_elf_section_offset(c->output, c->info, c->section, rel->r_offset) != ~obx_vma{0}) {
    ppc_einfo(c, _obx_msg("%P: %H: unresolvable %s relocation against symbol `%s'\n"), c->input,
              c->section, static_cast<obx_vma>(rel->r_offset), ppc_howto_name(c), c->sym_name);
    obx_set_error(obx_error_bad_value);
    c->ok = false;
  }
  const obx_reloc_result r = _obx_final_link_relocate(c->howto, c->input, c->section, c->contents,
                                                      rel->r_offset, c->relocation, c->addend);
  if (r == obx_reloc_ok) return outcome::advance;
  if (r == obx_reloc_overflow) {
    // A call guarded by a test of an undefined weak symbol never runs.
    if (c->warned ||
        (c->h != nullptr && c->h->root.kind == obx_link_hash_undefweak && c->howto->pc_relative))
      return outcome::advance;
    const obx_link_callbacks* cb = c->info->callbacks;
    // The callback decides: false stops the whole section, true lets the link go on without
    // clearing ok.
    if (cb != nullptr && cb->reloc_overflow != nullptr &&
        !cb->reloc_overflow(c->info, c->h != nullptr ? &c->h->root : nullptr, c->sym_name,
                            ppc_howto_name(c), c->addend, c->input, c->section, rel->r_offset))
      return outcome::stop;
    return outcome::advance;
  }
  ppc_relocate_report(c, r);
  return outcome::advance;
}

// Runs the steps for one relocation. The order matters: TLS rewriting may change the type and
// symbol, the indirect-function step may change the address, and only then can the type's class
// and the field adjustments work on final values.
outcome relocate_one(driver* d) {
  ppc_relocate_context* c = &d->c;
  if (!find_symbol(d)) return outcome::stop;
  elf_internal_reloc* rel = c->rel;

  // Tested before the relocatable return, since entries against dropped sections must be cleared
  // in a relocatable link as well.
  if (c->sym_sec != nullptr && is_discarded(c->sym_sec)) return against_discarded(d);

  if (c->info->relocatable) {
    // A relocatable link applies nothing here, but the addend of a PLT call is an offset into this
    // input's .got2. Once that lies at 0x40 in the combined section, an addend of 0x8000 must read
    // 0x8040.
    if (c->type == R_PPC_PLTREL24 && rel->r_addend != 0 && d->got2 != nullptr)
      rel->r_addend += static_cast<int64_t>(d->got2->output_offset);
    return outcome::advance;
  }

  switch (rewrite_tls(d)) {
    case tls_step::go_on:
      break;
    case tls_step::done:
      return outcome::advance;
    case tls_step::again:
      return outcome::again;
  }

  // A failed step has already reported itself and cleared ok, so the loop can move on.
  if (!predict_branch(c)) return outcome::advance;

  ppc_plt_use* ifunc_ent = nullptr;
  if (!redirect_ifunc(d, &ifunc_ent)) return outcome::advance;

  if (c->type == R_PPC_TRAMPOLINE || c->type == R_PPC_TRAMPOLINE_PLT ||
      c->type == R_PPC_TRAMPOLINE_PLTREL24)
    return fill_trampoline(d);

  switch (classify(d, ifunc_ent)) {
    case ppc_reloc_step::apply:
      break;
    case ppc_reloc_step::next:
      return outcome::advance;
    case ppc_reloc_step::stop:
      return outcome::stop;
  }

  // Both steps rewrite the value that finish applies, so they come after the class has settled it.
  check_field_form(c);
  adjust_high(c);
  return finish(d);
}

int relocate_section(bool amigaos, const obx_howto* const* howto_table, void (*howto_init)(),
                     uint32_t (*at_tls_transform)(uint32_t, unsigned),
                     uint32_t (*at_tprel_transform)(uint32_t, unsigned), obx* output,
                     obx_link_info* info, obx* input, obx_section* section, uint8_t* contents,
                     elf_internal_reloc* relocs, elf_internal_symbol* local_syms,
                     obx_section** local_sections) {
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr || !is_elf_descriptor(input) || section == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return 0;
  }
  // Comes before the contents test, so a section without relocations succeeds even with no
  // contents.
  if (section->reloc_count == 0 || relocs == nullptr) return 1;
  if (contents == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return 0;
  }
  // The table is filled on first use; the ADDR32 row serves as the sign that this has happened.
  if (howto_table[R_PPC_ADDR32] == nullptr) howto_init();

  driver d{};
  ppc_relocate_context* c = &d.c;
  c->output = output;
  c->info = info;
  c->input = input;
  c->section = section;
  c->contents = contents;
  // When the input's reads go by raw size, the buffer has that length and not the section's
  // current one. The bounds checks rest on this value.
  c->contents_size =
      obx_reads_use_raw_size(input) && section->raw_size != 0 ? section->raw_size : section->size;
  c->htab = htab;
  c->howto_table = howto_table;
  c->amigaos = amigaos;
  // A 16-bit immediate is the second half of a big-endian instruction word, so its relocation lies
  // two bytes past the instruction's start; on little-endian they coincide.
  c->d_offset = output->target->data_byte_order == OBX_BIG_ENDIAN ? 2 : 0;
  c->is_vxworks_tls = htab->vxworks && info->output_shared && section->output_section != nullptr &&
                      section->output_section->name != nullptr &&
                      std::strcmp(section->output_section->name, ".tls_vars") == 0;
  c->ok = true;

  elf_file_data* data = elf_file_data_of(input);
  d.relocs = relocs;
  d.got2 = obx_get_section_by_name(input, ".got2");
  d.symtab_hdr = &data->symtab_header;
  d.hashes = data->symbol_hashes;
  d.local_syms = local_syms;
  d.local_sections = local_sections;
  d.local_count = local_syms != nullptr ? d.symtab_hdr->sh_info : 0;
  d.local_tls_masks = ppc_local_tls_masks(input);
  d.local_plt = ppc_local_plt(input);
  d.at_tls_transform = at_tls_transform;
  d.at_tprel_transform = at_tprel_transform;

  c->relend = relocs + section->reloc_count;
  // The end is read from the context on each round because against_discarded can shorten the array
  // while the loop runs.
  for (elf_internal_reloc* rel = relocs; rel < c->relend;) {
    c->rel = rel;
    switch (relocate_one(&d)) {
      case outcome::advance:
        ++rel;
        break;
      case outcome::again:
        break;
      case outcome::skip_pair:
        rel += 2;
        break;
      case outcome::stop:
        return 0;
    }
  }
  // Errors that did not stop the loop surface here as 0.
  return c->ok ? 1 : 0;
}

}  // namespace

const char* ppc_howto_name(const ppc_relocate_context* c) {
  return c->howto != nullptr && c->howto->name != nullptr ? c->howto->name
                                                          : name_without_howto(c->type);
}

// Prints where the relocation is, sets the error and clears ok, but does not stop anything itself.
// Callers return to the loop after it, so the offset shown is the one currently in the entry,
// including any move by a rewrite.
void ppc_relocate_report(ppc_relocate_context* c, obx_reloc_result code) {
  ppc_einfo(c, _obx_msg("%P: %H: %s reloc against `%s': error %d\n"), c->input, c->section,
            static_cast<obx_vma>(c->rel->r_offset), ppc_howto_name(c),
            c->sym_name != nullptr ? c->sym_name : "", static_cast<int>(code));
  obx_set_error(obx_error_bad_value);
  c->ok = false;
}

// These primary opcodes keep two low bits for the opcode: 0xe8830002 has opcode 58 and its final 2
// selects lwa, so the displacement must be a multiple of 4.
bool is_insn_ds_form(uint32_t insn) {
  const uint32_t op = insn >> 26;
  return op == 57 || op == 58 || op == 61 || op == 62;
}

// Here the low four bits are not part of the displacement, which check_field_form turns into a
// required multiple of 16.
bool is_insn_dq_form(uint32_t insn) { return insn >> 26 == 56; }

namespace elf32_amigaos {
// Differs from the plain PowerPC entry below in passing true, which admits the base-relative
// types, and in its own pair of TLS transforms.
int ppc_elf_relocate_section(obx* output, obx_link_info* info, obx* input, obx_section* section,
                             uint8_t* contents, elf_internal_reloc* relocs,
                             elf_internal_symbol* local_syms, obx_section** local_sections) {
  return relocate_section(true, ppc_elf_howto_table, ppc_elf_howto_init,
                          _obx_elf_amigaos_ppc_at_tls_transform,
                          _obx_elf_amigaos_ppc_at_tprel_transform, output, info, input, section,
                          contents, relocs, local_syms, local_sections);
}
}  // namespace elf32_amigaos

namespace elf32_ppc {
int ppc_elf_relocate_section(obx* output, obx_link_info* info, obx* input, obx_section* section,
                             uint8_t* contents, elf_internal_reloc* relocs,
                             elf_internal_symbol* local_syms, obx_section** local_sections) {
  return relocate_section(false, ppc_elf_howto_table, ppc_elf_howto_init,
                          _obx_elf_ppc_at_tls_transform, _obx_elf_ppc_at_tprel_transform, output,
                          info, input, section, contents, relocs, local_syms, local_sections);
}
}  // namespace elf32_ppc
