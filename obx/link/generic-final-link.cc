// The generic final link.
//
// Every input contributes its local symbols where it has them; global
// symbols are written once, from the link table, after all inputs, each as
// the canonical symbol that best describes it (recorded when symbols were
// added). Inputs of the output's own vector then share those canonical
// symbols, so their relocations name the very symbols written. The output
// sections' pieces are written in order; in a relocatable link each output
// section first gets a relocation array big enough for all it receives.
#include "obx/link/generic-final-link.h"

#include <cstdlib>
#include <cstring>

#include "obx/core/archinfo.h"
#include "obx/core/hash.h"
#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

// Builds the output's canonical symbol array and relocation arrays in memory, then has the pieces
// of each output section written. _obx_generic_final_link runs the phases in a fixed order: the
// inputs' symbols, a walk of the link table for names not yet written, a null terminator,
// relocation arrays sized by a counting pass, and last the pieces. The phases share the symbol
// array with its allocated length, and the written flag of the link symbols, which keeps a name
// from going out twice. Relocation pieces read that flag and fill the sized arrays, so they cannot
// come earlier.
constexpr const char* linker_source = "/amiga/Morlane/tarvik/repo/obx/linker";

// The cast holds only for a link table whose entries are of the generic kind. A null result of a
// lookup stays null.
obx_generic_link_hash_symbol* generic_entry(obx_link_hash_symbol* h) {
  return reinterpret_cast<obx_generic_link_hash_symbol*>(h);
}

// Picks the symbols that have to be matched with the link table. The section tests are needed
// because an undefined, common or indirect symbol may carry none of the wanted flags.
bool is_global_like(const obx_symbol* sym) {
  constexpr uint32_t wanted = SYM_INDIRECT | SYM_WARNING | SYM_GLOBAL | SYM_CONSTRUCTOR | SYM_WEAK;
  return (sym->flags & wanted) != 0 || obx_is_und_section(sym->section) ||
         obx_is_com_section(sym->section) || obx_is_ind_section(sym->section);
}

// Whether a section is still linked into its owner's list.
bool in_section_list(const obx_section* sec) {
  // An unlinked section may keep its own next pointer, so the test is whether the neighbour still
  // points back. With A, B, C in the list and B unlinked, B->next is C but C->prev is A, so B is
  // out. A section without an owner counts as not listed.
  if (sec == nullptr || sec->owner == nullptr) return false;
  if (sec->next != nullptr) return sec->next->prev == sec;
  return sec->owner->section_last == sec;
}

// Strip rules 3 (all) and 2 (all but the kept names).
bool stripped(const obx_link_info* info, const char* name) {
  // Mode 2 without a table of kept names strips every name, as mode 3 does. Other modes strip
  // nothing here.
  if (info->strip_mode == 3) return true;
  return info->strip_mode == 2 &&
         (info->keep_names == nullptr ||
          obx_hash_lookup(info->keep_names, name, false, false) == nullptr);
}

// The output decision for one canonical symbol of an input.
bool output_this_symbol(obx* input, obx_link_info* info, obx_symbol* sym) {
  // The first rule that applies decides, so the order matters: a local symbol that is also a
  // debugging one is settled by the strip mode and does not reach the discard modes.
  if (stripped(info, sym->name)) return false;
  // Global and weak symbols wait for the walk over the link table unless they are marked
  // SYM_NOT_AT_END. The owner test matters after the input's entry was replaced by another input's
  // canonical symbol: only the owner writes it at this point.
  if ((sym->flags & (SYM_GLOBAL | SYM_WEAK)) != 0)
    return sym->owner == input && (sym->flags & SYM_NOT_AT_END) != 0;
  if (obx_is_ind_section(sym->section)) return false;
  if ((sym->flags & SYM_DEBUGGING) != 0) return info->strip_mode == 0;
  if (obx_is_und_section(sym->section) || obx_is_com_section(sym->section)) return false;
  if ((sym->flags & SYM_LOCAL) != 0) {
    if ((sym->flags & SYM_WARNING) != 0) return false;
    switch (info->discard_mode) {
      case 3:
        return false;
      case 2:
        return !obx_is_local_label(input, sym);
      case 0:
        // In mode 0 a local label is dropped only when its section is SEC_MERGE and the link is
        // not relocatable. Mode 2 drops local labels of every section.
        if ((sym->section->flags & SEC_MERGE) != 0 && !info->relocatable)
          return !obx_is_local_label(input, sym);
        return true;
      default:
        return true;
    }
  }
  if ((sym->flags & SYM_CONSTRUCTOR) != 0) return true;
  // A symbol with no flags at all is accepted only from a plug-in's object, and is left out.
  // Anything else that gets this far fits none of the rules, and the link aborts.
  if (sym->flags == 0 && sym->section->owner != nullptr &&
      (sym->section->owner->flags & OBX_PLUGIN) != 0)
    return false;
  _obx_abort(linker_source, __LINE__, __func__);
}

// The relocations an output section receives in a relocatable link.
bool count_section_relocs(obx_section* o, uint64_t* count) {
  *count = 0;
  // A relocation piece counts one, an indirect piece as many as its input section has, and other
  // kinds none. Two relocation pieces and an input section with five relocations give 7. The array
  // is allocated to exactly this length, so a new kind of piece that stores relocations must be
  // counted here too.
  for (auto* p = static_cast<obx_link_order*>(o->map_head); p != nullptr; p = p->next) {
    if (p->kind == obx_section_reloc_link_order || p->kind == obx_symbol_reloc_link_order) {
      ++*count;
    } else if (p->kind == obx_indirect_link_order) {
      obx_section* input_section = p->section;
      obx* input = input_section->owner;
      // The bound is a size in bytes, negative on failure. A bound of zero still allocates one
      // pointer, so a null result means that memory ran out.
      const int64_t relsize = obx_get_reloc_upper_bound(input, input_section);
      if (relsize < 0) return false;
      auto* relocs = static_cast<obx_reloc**>(
          obx_malloc(relsize > 0 ? static_cast<obx_size_type>(relsize) : sizeof(obx_reloc*)));
      if (relocs == nullptr) return false;
      if (!obx_generic_link_read_symbols(input)) {
        std::free(relocs);
        return false;
      }
      // The relocations are converted only to be counted, and the array is freed at once. The
      // input's symbols must have been read before, since the conversion is given its symbol
      // array.
      const int64_t relcount =
          obx_canonicalize_reloc(input, input_section, relocs, input->output_symbols);
      std::free(relocs);
      if (relcount < 0) return false;
      if (static_cast<uint64_t>(relcount) != input_section->reloc_count) OBX_FAIL();
      *count += static_cast<uint64_t>(relcount);
    }
  }
  return true;
}

}  // namespace

// Flags are only added, so a caller with a newly made symbol sets them to 0 first. Indirect and
// warning entries leave the symbol as it was.
void set_symbol_from_hash(obx_symbol* sym, obx_link_hash_symbol* h) {
  switch (h->kind) {
    case obx_link_hash_new:
      // This can happen when a constructor symbol is seen but never
      // defined.
      if (sym->section != nullptr) {
        if ((sym->flags & SYM_CONSTRUCTOR) == 0) OBX_FAIL();
      } else {
        sym->flags |= SYM_CONSTRUCTOR;
        sym->section = obx_abs_section_ptr;
        sym->value = 0;
      }
      break;
    case obx_link_hash_undefined:
      sym->section = obx_und_section_ptr;
      sym->value = 0;
      break;
    case obx_link_hash_undefweak:
      sym->section = obx_und_section_ptr;
      sym->value = 0;
      sym->flags |= SYM_WEAK;
      break;
    case obx_link_hash_defined:
      sym->section = h->def_section;
      sym->value = h->def_value;
      break;
    case obx_link_hash_defweak:
      sym->flags |= SYM_WEAK;
      sym->section = h->def_section;
      sym->value = h->def_value;
      break;
    case obx_link_hash_common:
      // The value of a common symbol is its size, not an address.
      sym->value = h->common_size;
      if (sym->section == nullptr || obx_is_und_section(sym->section)) {
        sym->section = obx_com_section_ptr;
      } else if (!obx_is_com_section(sym->section)) {
        OBX_FAIL();
        sym->section = obx_com_section_ptr;
      }
      break;
    case obx_link_hash_indirect:
    case obx_link_hash_warning:
      break;
    default:
      _obx_abort(linker_source, __LINE__, __func__);
  }
}

bool generic_add_output_symbol(obx* output, uint32_t* psymalloc, obx_symbol* sym) {
  // The test also runs for the null terminator. With 124 symbols in 124 slots, the terminator
  // makes the array grow to 248 and lands at index 124, while the count stays 124.
  if (output->symbol_count >= *psymalloc) {
    const uint32_t amt = *psymalloc == 0 ? generic_output_symbols_first : *psymalloc * 2;
    // From the output's arena, which the output's close frees; the block
    // outgrown stays there until then.
    auto* newsyms = static_cast<obx_symbol**>(obx_alloc2(output, amt, sizeof(obx_symbol*)));
    if (newsyms == nullptr) return false;
    // On the first allocation there is no old array, and memcpy must not be handed a null pointer.
    if (output->symbol_count != 0)
      std::memcpy(newsyms, output->output_symbols, output->symbol_count * sizeof(obx_symbol*));
    output->output_symbols = newsyms;
    *psymalloc = amt;
  }
  output->output_symbols[output->symbol_count] = sym;
  if (sym != nullptr) ++output->symbol_count;
  return true;
}

bool _obx_generic_link_output_symbols(obx* output, obx* input, obx_link_info* info,
                                      uint32_t* psymalloc) {
  if (!obx_generic_link_read_symbols(input)) return false;

  if (info->object_symbols_section != nullptr) {
    // The loop ends at the first section that goes to the chosen output section, so an input gets
    // at most one file symbol.
    for (obx_section* sec = input->sections; sec != nullptr; sec = sec->next) {
      if (sec->output_section != info->object_symbols_section) continue;
      obx_symbol* newsym = input->target->make_empty_symbol(input);
      if (newsym == nullptr) return false;
      newsym->name = input->filename;
      newsym->value = 0;
      newsym->flags = SYM_LOCAL | SYM_FILE;
      newsym->section = sec;
      if (!generic_add_output_symbol(output, psymalloc, newsym)) return false;
      break;
    }
  }

  for (uint32_t i = 0; i < input->symbol_count; ++i) {
    obx_symbol* sym = input->output_symbols[i];
    obx_generic_link_hash_symbol* h = nullptr;
    if (is_global_like(sym)) {
      // A link symbol already remembered on the canonical symbol saves the lookup. An undefined
      // name takes the wrapped lookup, so references follow the link's symbol wrapping while
      // definitions are looked up under their own name.
      if (sym->target_data.p != nullptr)
        h = static_cast<obx_generic_link_hash_symbol*>(sym->target_data.p);
      else if ((sym->flags & SYM_CONSTRUCTOR) != 0)
        h = nullptr;
      else if (obx_is_und_section(sym->section))
        h = generic_entry(
            obx_wrapped_link_hash_lookup(output, info, sym->name, false, false, true));
      else
        h = generic_entry(obx_link_hash_lookup(info->hash, sym->name, false, false, true));
    }

    if (h != nullptr) {
      // The output and the input share the canonical symbol that stands
      // for the name.
      if (output->target == input->target && h->sym != nullptr) {
        // Inputs that name the same symbol now hold the same pointer, so the value and section set
        // below are seen through each of their arrays.
        input->output_symbols[i] = h->sym;
        sym = h->sym;
      }
      obx_link_hash_symbol* l = &h->root;
      switch (l->kind) {
        case obx_link_hash_undefined:
          break;
        case obx_link_hash_undefweak:
          sym->flags |= SYM_WEAK;
          break;
        case obx_link_hash_indirect:
        case obx_link_hash_defined:
        case obx_link_hash_defweak: {
          // Read before the walk moves l: an indirect name is marked SYM_GLOBAL whatever kind its
          // target has.
          const bool weak = l->kind == obx_link_hash_defweak;
          // An indirect symbol is what it leads to; only a definition there
          // has a place to give.
          while (l->kind == obx_link_hash_indirect || l->kind == obx_link_hash_warning) l = l->link;
          sym->flags |= weak ? SYM_WEAK : SYM_GLOBAL;
          sym->flags &= ~SYM_CONSTRUCTOR;
          if (l->kind == obx_link_hash_defined || l->kind == obx_link_hash_defweak) {
            sym->value = l->def_value;
            sym->section = l->def_section;
          }
          break;
        }
        case obx_link_hash_common:
          sym->value = l->common_size;
          sym->flags |= SYM_GLOBAL;
          // An undefined reference turns common here when the table says so. A symbol placed in
          // some other section contradicts the table.
          if (!obx_is_com_section(sym->section)) {
            if (!obx_is_und_section(sym->section)) OBX_FAIL();
            sym->section = obx_com_section_ptr;
          }
          break;
        default:
          _obx_abort(linker_source, __LINE__, __func__);
      }
    }

    bool output_it = output_this_symbol(input, info, sym);
    // Nor is a symbol of a section whose output section was taken out.
    if (output_it && !obx_is_abs_section(sym->section) &&
        !in_section_list(sym->section->output_section))
      output_it = false;
    if (output_it) {
      if (!generic_add_output_symbol(output, psymalloc, sym)) return false;
      // The walk over the link table skips the name from now on, and relocation pieces may attach
      // to it.
      if (h != nullptr) h->written = 1;
    }
  }
  return true;
}

bool _obx_generic_link_write_global_symbol(obx_link_hash_symbol* lh, void* data) {
  auto* wginfo = static_cast<generic_write_global_symbol_info*>(data);
  obx_generic_link_hash_symbol* h = generic_entry(lh);
  // Already set when an input wrote the symbol among its own, as happens with SYM_NOT_AT_END.
  if (h->written) return true;
  h->written = 1;
  if (stripped(wginfo->info, lh->root.string)) return true;

  // The recorded symbol is preferred because inputs of the output's vector may already share it. A
  // name without one gets a new symbol from the output's vector.
  obx_symbol* sym = h->sym;
  if (sym == nullptr) {
    sym = wginfo->output->target->make_empty_symbol(wginfo->output);
    if (sym == nullptr) return false;
    sym->name = lh->root.string;
    sym->flags = 0;
  }
  set_symbol_from_hash(sym, lh);
  sym->flags |= SYM_GLOBAL;
  if (!generic_add_output_symbol(wginfo->output, wginfo->psymalloc, sym))
    _obx_abort(linker_source, __LINE__, __func__);
  return true;
}

bool _obx_generic_reloc_link_order(obx* output, obx_link_info* info, obx_section* sec,
                                   obx_link_order* link_order) {
  // A section that holds a relocation piece has a count of at least one, so its array exists by
  // the time the pieces are written.
  if (!info->relocatable || sec->relocs_out == nullptr)
    _obx_abort(linker_source, __LINE__, __func__);

  auto* r = static_cast<obx_reloc*>(obx_alloc(output, sizeof(obx_reloc)));
  if (r == nullptr) return false;
  const obx_link_order_reloc* lr = link_order->reloc;
  r->address = link_order->offset;
  r->howto = obx_reloc_type_lookup(output, lr->code);
  if (r->howto == nullptr) {
    obx_set_error(obx_error_bad_value);
    return false;
  }

  if (link_order->kind == obx_section_reloc_link_order) {
    r->sym_ptr = lr->section->symbol_ptr;
  } else {
    auto* h =
        generic_entry(obx_wrapped_link_hash_lookup(output, info, lr->name, false, false, true));
    if (h != nullptr && h->written) {
      r->sym_ptr = &h->sym;
    } else {
      // No output symbol to attach the relocation to: the link fails
      // whether or not the client goes on.
      if (!info->callbacks->unattached_reloc(info, lr->name, nullptr, nullptr, 0)) return false;
      obx_set_error(obx_error_bad_value);
      return false;
    }
  }

  // The howto decides where the addend lives. Kept in the section, it is encoded into a zeroed
  // field and written there, and the entry's own addend is 0 so that it does not count twice.
  if (!r->howto->partial_in_place) {
    r->addend = lr->addend;
  } else {
    const uint32_t size = obx_get_reloc_size(r->howto);
    auto* buf = static_cast<uint8_t*>(obx_zmalloc(size != 0 ? size : 1));
    if (buf == nullptr) return false;
    const obx_reloc_result rstat =
        _obx_relocate_contents(r->howto, output, static_cast<obx_vma>(lr->addend), buf);
    switch (rstat) {
      case obx_reloc_ok:
        break;
      // The client decides: a true result carries on with the field as it was encoded, a false one
      // fails the link.
      case obx_reloc_overflow: {
        const char* name =
            link_order->kind == obx_section_reloc_link_order ? lr->section->name : lr->name;
        if (!info->callbacks->reloc_overflow(info, nullptr, name, r->howto->name,
                                             static_cast<obx_vma>(lr->addend), nullptr, nullptr,
                                             0)) {
          std::free(buf);
          return false;
        }
        break;
      }
      default:
        _obx_abort(linker_source, __LINE__, __func__);
    }
    // Offsets count the target's bytes and file positions count octets: with two octets to a byte,
    // offset 6 is written at 12.
    const file_ptr loc = static_cast<file_ptr>(link_order->offset * obx_octets_per_byte(output));
    const bool ok = obx_set_section_contents(output, sec, buf, loc, size);
    std::free(buf);
    if (!ok) return false;
    r->addend = 0;
  }

  // The count doubles as the index of the next free slot, which is why the final link resets it to
  // 0 after allocating the array.
  sec->relocs_out[sec->reloc_count] = r;
  ++sec->reloc_count;
  return true;
}

bool _obx_generic_link_split_section(obx*, obx_section*) { return false; }

bool _obx_generic_final_link(obx* output, obx_link_info* info) {
  // With zero slots allocated, the first symbol added makes the first allocation.
  output->output_symbols = nullptr;
  output->symbol_count = 0;
  uint32_t outsymalloc = 0;

  // Mark every input section that goes into an output section.
  for (obx_section* o = output->sections; o != nullptr; o = o->next)
    for (auto* p = static_cast<obx_link_order*>(o->map_head); p != nullptr; p = p->next)
      if (p->kind == obx_indirect_link_order) p->section->linker_mark = 1;

  for (obx* sub = info->input_obxs; sub != nullptr; sub = sub->link_next)
    if (!_obx_generic_link_output_symbols(output, sub, info, &outsymalloc)) return false;

  generic_write_global_symbol_info wginfo{info, output, &outsymalloc};
  obx_link_hash_traverse(info->hash, _obx_generic_link_write_global_symbol, &wginfo);

  // The array ends with a null entry that the count leaves out.
  if (!generic_add_output_symbol(output, &outsymalloc, nullptr)) return false;

  if (info->relocatable) {
    for (obx_section* o = output->sections; o != nullptr; o = o->next) {
      uint64_t count;
      if (!count_section_relocs(o, &count)) return false;
      if (count == 0) continue;
      // The sum is kept in 64 bits so that a total past the limit is seen here rather than
      // wrapping to a small array.
      if (count > UINT32_MAX) {
        obx_set_error(obx_error_file_too_big);
        return false;
      }
      o->relocs_out = static_cast<obx_reloc**>(obx_alloc2(output, count, sizeof(obx_reloc*)));
      if (o->relocs_out == nullptr) return false;
      o->flags |= SEC_RELOC;
      // Counts the relocations as they are stored.
      o->reloc_count = 0;
    }
  }

  for (obx_section* o = output->sections; o != nullptr; o = o->next) {
    for (auto* p = static_cast<obx_link_order*>(o->map_head); p != nullptr; p = p->next) {
      bool ok;
      switch (p->kind) {
        // These pieces belong to relocatable links only; in any other link the call aborts.
        case obx_section_reloc_link_order:
        case obx_symbol_reloc_link_order:
          ok = _obx_generic_reloc_link_order(output, info, o, p);
          break;
        case obx_indirect_link_order:
          ok = default_indirect_link_order(output, info, o, p, true);
          break;
        default:
          ok = _obx_default_link_order(output, info, o, p);
          break;
      }
      if (!ok) return false;
    }
  }
  return true;
}
