// PLT layout selection, the "__tls_get_addr" set-up and the TLS access
// decisions of the PowerPC link; see elf32-ppc-tls-opt.h.
#include "obx/powerpc/elf32-ppc-tls-opt.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf-strtab.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-relocs.h"
#include "obx/link/elf-symbol-finish.h"
#include "obx/link/reloc-cursors.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/section.h"

namespace {

constexpr const char* source_name = "/amiga/Morlane/tarvik/repo/obx/elf32-ppc";

constexpr uint32_t loaded_flags =
    SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_LINKER_CREATED;
// The combined value is pinned at compile time, so a change to one of the SEC_ bits stops the
// build here instead of quietly altering the flags of .plt and .got.
static_assert(loaded_flags == 0x104103);

// Guards the cast of private_data to ppc_file_data in select_plt_layout, which holds only for
// inputs carrying this object id.
bool is_ppc_input(const obx* input) {
  return is_elf_descriptor(input) && elf_file_data_of(input)->object_id == PPC32_ELF_DATA;
}

// A 32-bit ELF r_info keeps the type in its low 8 bits and the symbol index above them: 0x24f is
// type 79 against symbol 2.
uint32_t reloc_type(const elf_internal_reloc& rel) {
  return static_cast<uint32_t>(rel.r_info & 0xff);
}

// Undefined, undefined weak and indirect symbols do not count, so a mere reference to a name is
// not enough.
bool defined(const elf_link_hash_symbol* h) {
  return h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak;
}

// An undefined weak symbol that keeps no dynamic relocation: one whose
// visibility stops it from being bound elsewhere.
bool undefweak_not_default(const elf_link_hash_symbol* h) {
  return h->root.kind == obx_link_hash_undefweak && (h->st_other & 3) != STV_DEFAULT;
}

// A symbol whose calls go through the PLT to another module.
bool called_through_plt(elf_link_hash_symbol* h, obx_link_info* info) {
  return (h->elf_type == STT_FUNC || h->needs_plt) &&
         !_obx_elf_symbol_refs_local_p(h, info, true) && !undefweak_not_default(h);
}

elf_link_hash_symbol* find_symbol(ppc_link_symbol_table* htab, const char* name) {
  return reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(&htab->elf.root, name, false, false, true));
}

// Returns 1 for the secure layout, 0 for another and -1 on failure. The order of decisions is: a
// layout already stored, the client's wish for the old layout, profiling calls, then the flags on
// the inputs.
int select_plt_layout(obx_link_info* info, ppc_plt_layout plt_style, bool emit_stub_symbols) {
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return -1;
  }
  htab->emit_stub_symbols = emit_stub_symbols;
  // A layout that is already set is kept whatever plt_style says; only the stub-symbol wish above
  // is stored in that case.
  if (htab->plt_type == PLT_LAYOUT_UNSET) {
    elf_link_hash_symbol* mcount = nullptr;
    if (plt_style == PLT_LAYOUT_BSS) {
      htab->plt_type = PLT_LAYOUT_BSS;
    } else if (info->output_shared && htab->elf.dynamic_sections_created &&
               (mcount = find_symbol(htab, "_mcount")) != nullptr && mcount->referenced_regular &&
               called_through_plt(mcount, info)) {
      // Profiling code calls _mcount before it has set up the register
      // that the secure call stubs need.
      htab->plt_type = PLT_LAYOUT_BSS;
    } else {
      // Without a wish the old layout is the starting point, and an input with has_rel16 lifts it
      // to the secure one. With a wish for the secure layout, inputs that carry neither flag leave
      // it in force.
      ppc_plt_layout layout = plt_style == PLT_LAYOUT_UNSET ? PLT_LAYOUT_BSS : plt_style;
      for (obx* in = info->input_obxs; in != nullptr; in = in->link_next) {
        if (!is_ppc_input(in)) continue;
        const auto* data = static_cast<const ppc_file_data*>(in->private_data);
        if (data->has_rel16) {
          layout = PLT_LAYOUT_SECURE;
        } else if (data->makes_plt_call) {
          // One such input settles the matter, so the walk stops here. For the inputs rel16, pic
          // the layout goes to secure and then back to BSS; stopping keeps a later has_rel16 input
          // from raising it again. The input is remembered for the message below.
          layout = PLT_LAYOUT_BSS;
          htab->old_plt_input = in;
          break;
        }
      }
      htab->plt_type = layout;
    }
  }
  // Only a client that asked for the secure layout is told that it did not get it. A null
  // old_plt_input means that no input was blamed, which leaves the _mcount case.
  if (htab->plt_type == PLT_LAYOUT_BSS && plt_style == PLT_LAYOUT_SECURE) {
    if (htab->old_plt_input != nullptr)
      info->callbacks->einfo(_obx_msg("%P: bss-plt forced due to %B\n"), htab->old_plt_input);
    else
      info->callbacks->einfo(_obx_msg("%P: bss-plt forced by profiling\n"));
  }
  OBX_ASSERT(htab->plt_type != PLT_LAYOUT_VXWORKS);

  if (htab->plt_type == PLT_LAYOUT_SECURE) {
    // The secure .plt is a loaded table of addresses and the .got is not
    // executable.
    for (obx_section* s : {htab->plt, htab->got})
      if (s != nullptr && !obx_set_section_flags(s->owner, s, loaded_flags)) return -1;
  } else if (htab->glink != nullptr) {
    // A .glink that stays empty must not raise the alignment of the code
    // it is placed with.
    htab->glink->alignment_power = 0;
  }
  return htab->plt_type == PLT_LAYOUT_SECURE ? 1 : 0;
}

// Whether __tls_get_addr_opt can take over: __tls_get_addr is called
// through the PLT at least once.
bool has_plt_call(const elf_link_hash_symbol* tga) {
  // An entry may remain in the list with a count of zero, so a list that is not empty does not yet
  // prove a call.
  for (auto* ent = static_cast<ppc_plt_use*>(tga->plt.glist); ent != nullptr; ent = ent->next)
    if (ent->plt.refcount > 0) return true;
  return false;
}

// Stores the function that tls_optimize later matches calls against, and reads plt_type, so the
// layout has to be selected first. Returns the result of the generic TLS set-up, or null on
// failure.
obx_section* tls_setup(obx* output, obx_link_info* info, bool no_tls_get_addr_opt) {
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  htab->tls_get_addr = find_symbol(htab, "__tls_get_addr");
  if (!no_tls_get_addr_opt) {
    elf_link_hash_symbol* opt = find_symbol(htab, "__tls_get_addr_opt");
    if (opt != nullptr && defined(opt)) {
      elf_link_hash_symbol* tga = htab->tls_get_addr;
      // If both lookups already lead to the same symbol, linking it again would make it point to
      // itself. The PLT uses are tested while they still hang on the old symbol, because the copy
      // below moves them to opt.
      if (htab->elf.dynamic_sections_created && tga != nullptr && tga != opt &&
          called_through_plt(tga, info) && has_plt_call(tga)) {
        // From here on, whoever follows links from __tls_get_addr arrives at opt, so relocations
        // that name the old symbol need no change.
        tga->root.kind = obx_link_hash_indirect;
        tga->root.link = &opt->root;
        ppc_elf_copy_indirect_symbol(info, opt, tga);
        if (opt->dynamic_index != -1) {
          // Dynamic relocations are to name the optimised function.
          opt->dynamic_index = -1;
          // Recording the symbol again takes a new reference to its name, so the one held through
          // the old dynstr_offset is dropped first. The index must be -1 by then for the symbol to
          // count as not yet recorded.
          _obx_elf_strtab_delref(htab->elf.dynstr, opt->dynstr_offset);
          if (!obx_elf_link_record_dynamic_symbol(info, opt)) return nullptr;
        }
        htab->tls_get_addr = opt;
      }
    } else {
      // With no defined __tls_get_addr_opt the optimisation is turned off even if the client
      // wanted it. If the function is defined but did not take over, the flag stays as the client
      // passed it.
      no_tls_get_addr_opt = true;
    }
  }
  htab->no_tls_get_addr_opt = no_tls_get_addr_opt;
  if (htab->plt_type == PLT_LAYOUT_SECURE && htab->plt != nullptr &&
      htab->plt->output_section != nullptr) {
    // The secure .plt is a table with contents in the file, so its output header is made that of
    // writable data, without the execute flag.
    if (elf_section_info* esdo = elf_section_info_of(htab->plt->output_section)) {
      esdo->header.sh_type = SHT_PROGBITS;
      esdo->header.sh_flags = SHF_ALLOC | SHF_WRITE;
    }
  }
  return _obx_elf_tls_setup(output, info);
}

// What one relocation decides for its symbol.
struct tls_transition {
  // False for a relocation type that takes no part in TLS optimisation; such a one also ends a
  // pending argument set-up.
  bool in_table;
  // Go on to the next relocation without changing anything.
  bool left_alone;
  // Bits added to the symbol's tls_mask. Zero also tells optimize_section that the new form needs
  // no GOT entry.
  uint8_t set;
  // Bits removed from the tls_mask after set has been added.
  uint8_t clear;
  // 0 none, 1 an argument set-up that a call must follow, 2 a marker.
  int expecting;
};

// Maps a relocation type to its effect in an executable, without touching any symbol. is_local
// means that no shared object defines the symbol, so a global symbol of the program itself counts
// as local too.
tls_transition transition(uint32_t type, bool is_local) {
  tls_transition t{true, false, 0, 0, 0};
  switch (type) {
    case R_PPC_GOT_TLSGD16:
    case R_PPC_GOT_TLSGD16_LO:
      // Only the plain and _LO forms complete the argument, so only they expect the call next. The
      // _HI and _HA halves share the mask change but expect nothing.
      t.expecting = 1;
      [[fallthrough]];
    case R_PPC_GOT_TLSGD16_HI:
    case R_PPC_GOT_TLSGD16_HA:
      // General-dynamic against a symbol of the program becomes local-exec, and the mask TLS|GD
      // shrinks to TLS. Against a symbol of a shared object it becomes initial-exec, giving
      // TLS|TPRELGD; set is then not zero, so the GOT count stays.
      t.set = is_local ? 0 : TLS_MASK_TLS | TLS_MASK_TPRELGD;
      t.clear = TLS_MASK_GD;
      break;
    case R_PPC_GOT_TLSLD16:
    case R_PPC_GOT_TLSLD16_LO:
      t.expecting = 1;
      [[fallthrough]];
    case R_PPC_GOT_TLSLD16_HI:
    case R_PPC_GOT_TLSLD16_HA:
      // Never against a symbol of a shared object; such a one keeps its
      // form, though its set-up still pairs with the call that follows.
      if (!is_local) t.left_alone = true;
      t.clear = TLS_MASK_LD;
      break;
    case R_PPC_GOT_TPREL16:
    case R_PPC_GOT_TPREL16_LO:
    case R_PPC_GOT_TPREL16_HI:
    case R_PPC_GOT_TPREL16_HA:
      // Initial-exec is already the cheapest form for a symbol whose offset is known only at load
      // time.
      if (!is_local) t.left_alone = true;
      t.clear = TLS_MASK_TPREL;
      break;
    case R_PPC_TLSGD:
    case R_PPC_TLSLD:
      // A marker changes no mask, so set and clear stay zero. It must be followed directly by the
      // call, whether or not the section holds old-style code.
      t.expecting = 2;
      break;
    default:
      t.in_table = false;
      break;
  }
  return t;
}

// 1 when rel is a branch to symbol, 0 when not, -1 when the input lacks
// the link symbol (reported).
int branch_match(obx* input, obx_section* section, const elf_internal_reloc* rel,
                 elf_link_hash_symbol* symbol) {
  // The type is tested first, so that a relocation which is no branch gives 0 without its symbol
  // being looked up or reported.
  if (!is_branch_reloc(reloc_type(*rel))) return 0;
  elf_link_hash_symbol* h = nullptr;
  if (!ppc_reloc_link_symbol(input, section, rel, &h)) return -1;
  // ppc_reloc_link_symbol has already followed links for h. The other side must be followed too,
  // since tls_setup may have made __tls_get_addr indirect.
  return h != nullptr && h == elf_follow_link_symbol(symbol) ? 1 : 0;
}

// give_up ends the optimisation but not the link, and arises only in pass 0, before anything has
// changed; failed means that an error has been set.
enum class walk_result { go_on, give_up, failed };

// One section of one pass; relocations and local symbols as read by the
// caller.
walk_result optimize_section(obx* input, obx_section* sec, obx_link_info* info,
                             ppc_link_symbol_table* htab, int pass, elf_internal_reloc* relocs,
                             uint64_t count, elf_internal_symbol** locsyms) {
  obx_section* got2 = obx_get_section_by_name(input, ".got2");
  const bool old_call = ppc_old_tls_get_addr_call(sec);
  // Holds what the relocation directly before this one expects. It is reset on each turn, so any
  // relocation between a set-up and its call breaks the pair.
  int expecting = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const elf_internal_reloc* rel = &relocs[i];
    const elf_internal_reloc* next = i + 1 < count ? rel + 1 : nullptr;
    const uint32_t type = reloc_type(*rel);
    elf_link_hash_symbol* h = nullptr;
    if (!ppc_reloc_link_symbol(input, sec, rel, &h)) return walk_result::failed;
    const bool is_local = h == nullptr || !h->defined_dynamic;

    // An old-style call with no set-up directly before it. Its argument cannot be found, so
    // rewriting accesses elsewhere could leave this call with a wrong one.
    if (pass == 0 && old_call && expecting == 0 && h != nullptr &&
        h == elf_follow_link_symbol(htab->tls_get_addr) && is_branch_reloc(type)) {
      info->callbacks->map_info("%H __tls_get_addr lost arg, TLS optimization disabled\n", input,
                                sec, rel->r_offset);
      return walk_result::give_up;
    }
    expecting = 0;
    const tls_transition t = transition(type, is_local);
    if (!t.in_table) continue;
    // Set before left_alone is tested, so that an unchanged local-dynamic set-up still pairs with
    // its call and the check above does not report that call.
    expecting = t.expecting;
    if (t.left_alone) continue;

    if (pass == 0) {
      // A set-up without a marker has to be next to its call only in old-style sections. In newer
      // code the marker stands beside the call, so other instructions may come between set-up and
      // call.
      if (expecting != 0 && (old_call || expecting == 2)) {
        const int match = next != nullptr && htab->tls_get_addr != nullptr
                              ? branch_match(input, sec, next, htab->tls_get_addr)
                              : 0;
        if (match < 0) return walk_result::failed;
        if (match == 0) {
          info->callbacks->map_info(
              _obx_msg("%H arg lost __tls_get_addr, TLS optimization disabled\n"), input, sec,
              rel->r_offset);
          return walk_result::give_up;
        }
      }
      continue;
    }

    // Pass 1 takes one PLT use back for each set-up and one for each marker, and never goes below
    // zero. With a count of 3, a general-dynamic set-up and its marker leave 1.
    if (expecting != 0) {
      if (htab->tls_get_addr != nullptr) {
        uint64_t addend = 0;
        // PLT uses are told apart by section and addend. In a position-independent executable the
        // call's own addend is needed to find the entry under which it was counted.
        if (info->output_shared && next != nullptr && reloc_type(*next) == R_PPC_PLTREL24)
          addend = next->r_addend;
        auto** plist = reinterpret_cast<ppc_plt_use**>(&htab->tls_get_addr->plt.glist);
        ppc_plt_use* ent = find_plt_ent(plist, got2, addend);
        if (ent != nullptr && ent->plt.refcount > 0) ent->plt.refcount -= 1;
      }
      // The marker's set-up relocation has already dealt with mask and GOT count; going on would
      // give back a second GOT entry for the same access.
      if (expecting == 2) continue;
    }

    // A global symbol keeps its mask and GOT count in its link symbol, a local one in per-input
    // arrays indexed by symbol number. Each relocation gives back one count: a GOT count of 2 from
    // an _HA and _LO pair ends at 0.
    uint8_t* mask;
    int64_t* got_count;
    if (h != nullptr) {
      mask = &ppc_symbol(h)->tls_mask;
      got_count = &h->got.refcount;
    } else {
      const uint64_t index = rel->r_info >> 8;
      // Read at most once per pass and input. The pointer belongs to tls_optimize, which releases
      // the symbols after the input's last section.
      if (*locsyms == nullptr) {
        *locsyms = ppc_read_local_symbols(input, info);
        if (*locsyms == nullptr) return walk_result::failed;
      }
      int64_t* refcounts = ppc_local_got_refcounts(input);
      // A local symbol with a TLS GOT relocation must have had its counts set up earlier, so a
      // missing block is an internal error and not bad input.
      if (refcounts == nullptr) _obx_abort(source_name, __LINE__, __func__);
      mask = &ppc_local_tls_masks(input)[index];
      got_count = &refcounts[index];
    }
    // A form that needs no GOT entry gives one back.
    if (t.set == 0 && *got_count > 0) *got_count -= 1;
    *mask = static_cast<uint8_t>((*mask | t.set) & ~t.clear);
  }
  return walk_result::go_on;
}

// Returns false only on an error; a link left unoptimised is still a success. tls_setup has to run
// first: while htab->tls_get_addr is null, a marker finds no matching call and the whole
// optimisation is given up.
bool tls_optimize(obx_link_info* info) {
  // Other outputs keep the general forms, because their thread-local symbols need not end up in
  // the main program's TLS block.
  if (info->relocatable || !info->output_executable) return true;
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr) return true;
  // Pass 0 checks the pairs of all inputs and changes nothing; pass 1 applies the changes. A lost
  // pair in the last input can therefore still cancel everything with nothing to undo.
  for (int pass = 0; pass < 2; ++pass) {
    for (obx* in = info->input_obxs; in != nullptr; in = in->link_next) {
      if (!is_elf_descriptor(in)) continue;
      elf_internal_symbol* locsyms = nullptr;
      walk_result result = walk_result::go_on;
      for (obx_section* sec = in->sections; sec != nullptr && result == walk_result::go_on;
           sec = sec->next) {
        if (!ppc_has_tls_relocs(sec) || sec->reloc_count == 0) continue;
        if (sec->output_section != nullptr && obx_is_abs_section(sec->output_section)) continue;
        elf_internal_reloc* relocs =
            _obx_elf_link_read_relocs(in, sec, nullptr, nullptr, info->keep_input_data);
        if (relocs == nullptr) {
          result = walk_result::failed;
          break;
        }
        result = optimize_section(in, sec, info, htab, pass, relocs, sec->reloc_count, &locsyms);
        const elf_section_info* esdo = elf_section_info_of(sec);
        // The reader may hand out the array cached in the section's data, which must outlive this
        // loop; only a separate copy is freed.
        if (relocs != esdo->relocs) std::free(relocs);
      }
      // Runs before the result is examined, so that failing and giving up release the symbols as
      // well.
      ppc_release_local_symbols(in, locsyms);
      if (result == walk_result::failed) return false;
      if (result == walk_result::give_up) return true;
    }
  }
  return true;
}

}  // namespace

elf_internal_symbol* ppc_read_local_symbols(obx* input, obx_link_info* info) {
  elf_file_data* data = elf_file_data_of(input);
  elf_internal_section_header* symtab = &data->symtab_header;
  if (symtab->contents != nullptr) return reinterpret_cast<elf_internal_symbol*>(symtab->contents);
  const uint64_t count = symtab->sh_info;
  // sh_info is the number of local symbols, counting the null symbol at index 0, so zero cannot
  // come from a proper symbol table.
  if (count == 0) {
    obx_set_error(obx_error_bad_value);
    return nullptr;
  }
  elf_internal_symbol* buf = nullptr;
  if (info->keep_input_data) {
    // Kept for the later passes, in the input's own memory.
    obx_size_type bytes;
    if (obx_mul_overflows(count, sizeof(elf_internal_symbol), &bytes) ||
        (buf = static_cast<elf_internal_symbol*>(obx_alloc(input, bytes))) == nullptr) {
      if (obx_get_error() == obx_error_no_error) obx_set_error(obx_error_no_memory);
      return nullptr;
    }
  }
  // With a null buf the reader allocates the array itself, and the caller must hand it to
  // ppc_release_local_symbols.
  elf_internal_symbol* syms = obx_elf_get_elf_syms(input, symtab, count, 0, buf, nullptr, nullptr);
  if (syms == nullptr) {
    if (buf != nullptr) obx_release(input, buf);
    return nullptr;
  }
  if (info->keep_input_data) symtab->contents = reinterpret_cast<uint8_t*>(syms);
  return syms;
}

// Comparing with the cached pointer decides ownership: cached symbols may lie in the input's own
// memory, which std::free must not be given.
void ppc_release_local_symbols(obx* input, elf_internal_symbol* syms) {
  if (syms != nullptr &&
      reinterpret_cast<uint8_t*>(syms) != elf_file_data_of(input)->symtab_header.contents)
    std::free(syms);
}

bool ppc_reloc_link_symbol(obx* input, obx_section* section, const elf_internal_reloc* rel,
                           elf_link_hash_symbol** symbol_out) {
  *symbol_out = nullptr;
  const elf_file_data* data = elf_file_data_of(input);
  const elf_internal_section_header& symtab = data->symtab_header;
  const uint64_t index = rel->r_info >> 8;
  // In an ELF symbol table the local symbols come first, so an index below sh_info is local. Index
  // 0 names no symbol and is treated the same way even when sh_info is 0.
  if (index < symtab.sh_info || index == 0) return true;
  // 16 is the size of a 32-bit ELF symbol. A table of 80 bytes thus has 5 symbols; with sh_info 2,
  // index 4 reads symbol_hashes[2] and index 5 is refused.
  const uint64_t entsize = symtab.sh_entsize != 0 ? symtab.sh_entsize : 16;
  const uint64_t symbols = symtab.sh_size / entsize;
  elf_link_hash_symbol* h = data->symbol_hashes != nullptr && index < symbols
                                ? data->symbol_hashes[index - symtab.sh_info]
                                : nullptr;
  if (h == nullptr) {
    // Room for 16 hexadecimal digits and the terminator; r_info 0x40a is printed as
    // 000000000000040a.
    char info_text[24];
    std::snprintf(info_text, sizeof info_text, "%016" PRIx64, rel->r_info);
    _obx_error_handler(_obx_msg("error: %B contains a reloc (0x%s) for section %A that "
                                "references a non-existent global symbol"),
                       input, section, info_text);
    obx_set_error(obx_error_bad_value);
    return false;
  }
  *symbol_out = elf_follow_link_symbol(h);
  return true;
}

bool branch_reloc_hash_match(obx* input, obx_section* section, const elf_internal_reloc* rel,
                             elf_link_hash_symbol* symbol) {
  // The -1 for a missing link symbol becomes false here, so a caller that must tell it from a
  // plain mismatch has to look at the error code.
  return branch_match(input, section, rel, symbol) == 1;
}

int ppc_elf_amigaos_select_plt_layout(obx*, obx_link_info* info, ppc_plt_layout plt_style,
                                      bool emit_stub_symbols) {
  return select_plt_layout(info, plt_style, emit_stub_symbols);
}

// Unlike the other two steps, this one uses the output, which it passes on to the generic TLS
// set-up.
obx_section* ppc_elf_amigaos_tls_setup(obx* output, obx_link_info* info, bool no_tls_get_addr_opt) {
  return tls_setup(output, info, no_tls_get_addr_opt);
}

bool ppc_elf_amigaos_tls_optimize(obx*, obx_link_info* info) { return tls_optimize(info); }

// The same three steps for the other back end; a change to the shared functions above affects
// both.
int ppc_elf_select_plt_layout(obx*, obx_link_info* info, ppc_plt_layout plt_style,
                              bool emit_stub_symbols) {
  return select_plt_layout(info, plt_style, emit_stub_symbols);
}

obx_section* ppc_elf_tls_setup(obx* output, obx_link_info* info, bool no_tls_get_addr_opt) {
  return tls_setup(output, info, no_tls_get_addr_opt);
}

bool ppc_elf_tls_optimize(obx*, obx_link_info* info) { return tls_optimize(info); }
