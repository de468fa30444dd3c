// Fix-up resolution and relocation output: the passes of the object writer
// that decide, for each fix-up, whether its value goes into the bytes or a
// relocation, against which symbol and with which addend.
//
// A relocation against a local symbol is moved to its section's symbol
// with the symbol's offset added, so that local labels need not reach the
// symbol table. Every relocation names some symbol: one with none names the
// absolute section's. Requests of the .reloc directive are merged in among
// the fix-up relocations by address.

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <libiberty/libiberty.h>

#include "obx/core/archinfo.h"
#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/fixups.h"
#include "vemra/frags.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"
#include "vemra/write.h"

// Turns fix-ups and .reloc requests into final bytes or relocations. resolve_reloc_expr_symbols
// rewrites each request from its expressions into a section, offset and addend; adjust_reloc_syms
// then settles which symbol a fix-up names, and fixup_segment computes its value and lets
// md_apply_fix finish it. What is not marked done by then becomes a relocation in write_relocs,
// which merges in the requests, installs them into the fragments and passes the array to the
// library. The steps share reloc_list, the fix-up lists and this symbol, and write_relocs can read
// a request only in its resolved form.
asm_symbol* abs_section_sym;

namespace {

// The requests already written stay reachable from here: the relocation
// arrays handed to the library point into them.
reloc_list_entry* written_requests;

// Tells whether a symbol's value is a place in an ordinary section. Absolute, undefined, register
// and expression values are not offsets from a section start, so they cannot serve as a
// relocation's place or be subtracted as section offsets.
bool seg_normal(const obx_section* sec) {
  return sec != obx_abs_section_ptr && sec != obx_und_section_ptr && sec != reg_section &&
         sec != expr_section;
}

// Makes the symbol on first need and keeps it. fixup_segment reads the variable directly and so
// has to call this first.
asm_symbol* get_abs_section_sym() {
  if (abs_section_sym == nullptr) abs_section_sym = section_symbol(obx_abs_section_ptr);
  return abs_section_sym;
}

bool is_link_once(const obx_section* sec) {
  // 13 is the length of the prefix, so names that go on after .gnu.linkonce match too.
  return (sec->flags & SEC_LINK_ONCE) != 0 || strncmp(sec->name, ".gnu.linkonce", 13) == 0;
}

// Whether the whole field of a request lies in the fixed part of frag.
bool request_in_frag(const asm_frag* f, const reloc_list_entry* r) {
  const uint64_t address = r->u.b.r.address;
  const uint64_t size = obx_get_reloc_size(r->u.b.r.howto);
  const uint64_t end = f->address + static_cast<uint64_t>(f->fix);
  // Comparing the size with the room left avoids a sum that could wrap; the test before it keeps
  // the subtraction from going below zero. For a fragment at 0x10 with 8 fixed bytes, a 4-byte
  // field at 0x14 fits, but one at 0x16 has only 2 bytes left.
  return f->address <= address && address < end && size <= end - address;
}

}  // namespace

void resolve_reloc_expr_symbols() {
  const unsigned bits = obx_arch_bits_per_address(stdoutput);
  // A 64-bit shift of a 64-bit value is undefined, so the full-width case is handled apart. With
  // 32 bits the mask is 0xffffffff.
  const uint64_t addr_mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;

  for (reloc_list_entry* r = reloc_list; r != nullptr; r = r->next) {
    // The request is read whole before its record takes the resolved form.
    const auto request = r->u.a;

    resolve_symbol_value(request.offset_sym);
    asm_expr* value = symbol_get_value_expression(request.offset_sym);
    uint64_t offset = 0;
    asm_symbol* sym = nullptr;
    if (value->op == OP_CONSTANT) {
      sym = request.offset_sym;
    } else if (value->op == OP_SYMBOL) {
      // One level of symbol plus constant is followed. The target's own expression then replaces
      // value, so the test below judges the target.
      sym = value->add_symbol;
      offset = static_cast<uint64_t>(value->add_number);
      value = symbol_get_value_expression(sym);
    }
    obx_section* sec = nullptr;
    // A null sym means some other operator was found. After the error sec stays null, so
    // write_relocs matches this request to no section and writes nothing for it.
    if (sym == nullptr || value->op != OP_CONSTANT || !seg_normal(S_GET_SEGMENT(sym))) {
      korvo_bad_where(r->file, r->line, _("invalid offset expression"));
    } else {
      sec = S_GET_SEGMENT(sym);
      // The place becomes an offset in the section: a target at 0x20 with the constant 4 gives
      // 0x24.
      offset += S_GET_VALUE(sym);
    }

    sym = nullptr;
    int64_t addend = request.addend;
    if (request.sym != nullptr) {
      resolve_symbol_value(request.sym);
      value = symbol_get_value_expression(request.sym);
      if (value->op == OP_CONSTANT) {
        sym = request.sym;
      } else if (value->op == OP_SYMBOL) {
        sym = value->add_symbol;
        addend += value->add_number;
        value = symbol_get_value_expression(sym);
      }
      if (value->op != OP_CONSTANT) {
        korvo_bad_where(r->file, r->line, _("invalid reloc expression"));
        sec = nullptr;
      } else if (sym != nullptr) {
        const obx_howto* howto = request.howto;
        // Moving to the section symbol adds the symbol's offset to the addend. When the addend
        // lives in the field of a pc-relative relocation, that is done only if the field covers a
        // whole address, since a narrower one might not hold the sum.
        if (S_IS_LOCAL(sym) && !symbol_section_p(sym) &&
            (!howto->partial_in_place || !howto->pc_relative || howto->src_mask == addr_mask)) {
          obx_section* symsec = S_GET_SEGMENT(sym);
          // The linker may merge or move the entries of a mergeable section, so with a nonzero
          // addend the symbol must stay to show which entry is meant. Thread-local symbols keep
          // their own name as well.
          if (!(((symsec->flags & SEC_MERGE) != 0 && addend != 0) ||
                (symsec->flags & SEC_THREAD_LOCAL) != 0)) {
            // A local symbol at 0x30 with addend 4 becomes the section symbol with addend 0x34.
            addend += static_cast<int64_t>(S_GET_VALUE(sym));
            sym = section_symbol(symsec);
          }
        }
        symbol_mark_used_in_reloc(sym);
      }
    }
    if (sym == nullptr) sym = get_abs_section_sym();

    r->u.b.sec = sec;
    r->u.b.s = symbol_get_obxsym(sym);
    // Points into the request itself, so the record must neither move nor be freed while the
    // library can still read the relocation.
    r->u.b.r.sym_ptr = &r->u.b.s;
    r->u.b.r.address = offset;
    r->u.b.r.addend = addend;
    r->u.b.r.howto = request.howto;
  }
}

// Settles the symbol of each open fix-up before values are computed. fixup_segment resolves only
// the subtracted symbol itself, so it relies on add_symbol having been resolved here.
void adjust_reloc_syms(obx*, obx_section* sec, void*) {
  asm_section_info* info = asm_section_info_of(sec);
  if (info == nullptr) return;
  for (asm_fixup* fixp = info->fix_root; fixp != nullptr; fixp = fixp->next) {
    if (fixp->done || fixp->add_symbol == nullptr) continue;
    resolve_symbol_value(fixp->add_symbol);
    if (fixp->sub_symbol != nullptr) resolve_symbol_value(fixp->sub_symbol);

    // An alias of an undefined or common symbol is named by its target.
    while (symbol_equated_reloc_p(fixp->add_symbol) || S_IS_WEAKREFR(fixp->add_symbol)) {
      // Each step folds the alias's constant into the offset: with a = b+4, a fix-up for a with
      // offset 8 becomes one for b with offset 12. A symbol that names itself ends the loop, which
      // would otherwise never finish.
      asm_expr* e = symbol_get_value_expression(fixp->add_symbol);
      if (e->add_symbol == fixp->add_symbol) break;
      fixp->offset += static_cast<uint64_t>(e->add_number);
      fixp->add_symbol = e->add_symbol;
    }

    if (symbol_mri_common_p(fixp->add_symbol)) {
      // The value of such a label is its offset in the common block, so it moves into the offset
      // and the fix-up names the block.
      fixp->offset += S_GET_VALUE(fixp->add_symbol);
      fixp->add_symbol = symbol_get_value_expression(fixp->add_symbol)->add_symbol;
      continue;
    }

    asm_symbol* sym = fixp->add_symbol;
    if (S_FORCE_RELOC(sym, 1) || !ppc_fix_adjustable(fixp) || symbol_section_p(sym)) continue;
    obx_section* symsec = S_GET_SEGMENT(sym);
    if (symsec == nullptr) _obx_abort(VEMRA_SOURCE_ROOT "write", __LINE__, __func__);
    // Left as it is: fixup_segment can add an absolute value directly.
    if (symsec == obx_abs_section_ptr) continue;
    // The linker may drop this copy of a link-once section and keep another. A reference from
    // outside must keep the symbol's name to reach the copy that stays.
    if (symsec != sec && !S_IS_LOCAL(sym) && is_link_once(symsec)) continue;
    // Here too an offset or a subtracted symbol would make it unclear which merged entry is meant.
    if ((symsec->flags & SEC_MERGE) != 0 && (fixp->offset != 0 || fixp->sub_symbol != nullptr))
      continue;
    if ((symsec->flags & SEC_THREAD_LOCAL) != 0) continue;

    fixp->offset += S_GET_VALUE(sym);
    // Resolution may have moved the symbol: its section is read again.
    fixp->add_symbol = section_symbol(S_GET_SEGMENT(sym));
  }
}

void fix_segment(obx*, obx_section* sec, void*) {
  asm_section_info* info = asm_section_info_of(sec);
  if (info != nullptr) fixup_segment(info->fix_root, sec);
}

// Works on add_number, the value meant for the bytes, while fixp->offset holds what a relocation
// would carry. Symbols whose contribution is known are folded in and cleared. A fix-up not done
// after md_apply_fix is left for write_relocs with at least the absolute section's symbol.
void fixup_segment(asm_fixup* fixp, obx_section* this_segment) {
  if (fixp != nullptr) get_abs_section_sym();
  for (; fixp != nullptr; fixp = fixp->next) {
    uint64_t add_number = fixp->offset;
    obx_section* add_symbol_segment = obx_abs_section_ptr;
    if (fixp->add_symbol != nullptr) add_symbol_segment = S_GET_SEGMENT(fixp->add_symbol);

    if (fixp->sub_symbol != nullptr) {
      resolve_symbol_value(fixp->sub_symbol);
      obx_section* sub_symbol_segment = S_GET_SEGMENT(fixp->sub_symbol);
      if (fixp->add_symbol != nullptr && sub_symbol_segment == add_symbol_segment &&
          seg_normal(add_symbol_segment) && !S_FORCE_RELOC(fixp->add_symbol, 0) &&
          !S_FORCE_RELOC(fixp->sub_symbol, 0)) {
        // Both symbols lie in one section, so their distance does not depend on where it is
        // placed: 0x30 minus 0x10 with offset 4 gives 0x24.
        add_number += S_GET_VALUE(fixp->add_symbol);
        add_number -= S_GET_VALUE(fixp->sub_symbol);
        fixp->offset = add_number;
        fixp->add_symbol = nullptr;
        fixp->sub_symbol = nullptr;
      } else if (sub_symbol_segment == obx_abs_section_ptr && !S_FORCE_RELOC(fixp->sub_symbol, 0)) {
        add_number -= S_GET_VALUE(fixp->sub_symbol);
        fixp->offset = add_number;
        fixp->sub_symbol = nullptr;
      } else if (sub_symbol_segment == this_segment && !S_FORCE_RELOC(fixp->sub_symbol, 0)) {
        add_number -= S_GET_VALUE(fixp->sub_symbol);
        fixp->offset = add_number + fixp->dot_value + fixp->frag->address;
        // A difference from a place in this section is pc-relative.
        if (!fixp->pcrel) add_number += md_pcrel_from_section(fixp, this_segment);
        fixp->sub_symbol = nullptr;
        fixp->pcrel = 1;
      } else if (fixp->reloc_type != OBX_RELOC_GPREL16 && fixp->reloc_type != OBX_RELOC_GPREL32) {
        korvo_bad_where(fixp->file, fixp->line, _("can't resolve `%s' {%s section} - `%s' {%s section}"),
                        fixp->add_symbol != nullptr ? S_GET_NAME(fixp->add_symbol) : "0",
                        add_symbol_segment->name, S_GET_NAME(fixp->sub_symbol),
                        sub_symbol_segment->name);
      }
    }

    if (fixp->add_symbol != nullptr) {
      if (add_symbol_segment == this_segment && !S_FORCE_RELOC(fixp->add_symbol, 0) &&
          fixp->pcrel && !ppc_force_relocation(fixp)) {
        // Target and field are in the same section, so the distance is final: a target at 0x40
        // seen from 0x10 gives 0x30. Clearing pcrel keeps the place from being subtracted a second
        // time below.
        add_number += S_GET_VALUE(fixp->add_symbol);
        fixp->offset = add_number;
        add_number -= md_pcrel_from_section(fixp, this_segment);
        fixp->add_symbol = nullptr;
        fixp->pcrel = 0;
      } else if (add_symbol_segment == obx_abs_section_ptr && !S_FORCE_RELOC(fixp->add_symbol, 0) &&
                 !ppc_force_relocation(fixp)) {
        add_number += S_GET_VALUE(fixp->add_symbol);
        fixp->offset = add_number;
        fixp->add_symbol = nullptr;
      }
    }

    if (fixp->pcrel) {
      add_number -= md_pcrel_from_section(fixp, this_segment);
      // A pc-relative value without a symbol still depends on where the section ends up, so it
      // needs a relocation and thus a symbol to name.
      if (!fixp->done && fixp->add_symbol == nullptr) fixp->add_symbol = abs_section_sym;
    }

    // Gets the address of add_number and can change it, so the range check below sees the value as
    // it stands after this call. It can also mark the fix-up done.
    if (!fixp->done) md_apply_fix(fixp, &add_number, this_segment);

    if (!fixp->done) {
      if (fixp->add_symbol == nullptr) fixp->add_symbol = abs_section_sym;
      symbol_mark_used_in_reloc(fixp->add_symbol);
      if (fixp->sub_symbol != nullptr) symbol_mark_used_in_reloc(fixp->sub_symbol);
    }

    if (fixp->bit_fix == nullptr && !fixp->no_overflow && fixp->size >= 1 && fixp->size <= 7) {
      // The bits above the field must be all zeros or all ones. For 2 bytes 0x12345 fails, while
      // -1 passes. A signed check takes one more bit, so 0x8000 fails and 0x7fff passes.
      // Eight-byte fields are left out above: every value fits, and the shift would be undefined.
      const uint64_t mask = ~uint64_t{0} << (fixp->size * 8 - (fixp->signed_check ? 1 : 0));
      if ((add_number & mask) != 0 && (add_number & mask) != mask) {
        char value_text[50];
        char address_text[50];
        sprint_value(value_text, static_cast<int64_t>(add_number));
        sprint_value(address_text,
                     static_cast<int64_t>(fixp->frag->address + static_cast<uint64_t>(fixp->where)));
        korvo_bad_where(fixp->file, fixp->line, _("value of %s too large for field of %d bytes at %s"),
                        value_text, fixp->size, address_text);
      }
    }
  }
}

// Starts at the fragment of the last hit, as requests mostly move forward, and falls back to a
// search from the section's first fragment. When no fragment holds the whole field, the error is
// reported and the caller has to skip the request.
asm_frag* get_frag_for_reloc(asm_frag* last, obx_section* sec, const reloc_list_entry* r) {
  for (asm_frag* f = last; f != nullptr; f = f->next)
    if (request_in_frag(f, r)) return f;
  asm_section_info* info = asm_section_info_of(sec);
  if (info != nullptr && info->frchain != nullptr)
    for (asm_frag* f = info->frchain->root; f != nullptr; f = f->next)
      if (request_in_frag(f, r)) return f;
  korvo_bad_where(r->file, r->line, _("reloc not within (fixed part of) section"));
  return nullptr;
}

void install_reloc(obx_section* sec, obx_reloc* reloc, asm_frag* frag, const char* file,
                   unsigned line) {
  obx_symbol* sym = reloc->sym_ptr != nullptr ? *reloc->sym_ptr : nullptr;
  // A relocation must name a symbol marked to be kept. The absolute section's symbol is the one
  // exception, as it stands in wherever a relocation has no symbol of its own.
  if (sym != nullptr && (sym->flags & SYM_KEEP) == 0 &&
      ((sym->flags & SYM_SECTION_SYM) == 0 || sym->section != obx_abs_section_ptr))
    korvo_bad_where(file, line, _("redefined symbol cannot be used on reloc"));

  char* error = nullptr;
  const obx_reloc_result result =
      obx_install_relocation(stdoutput, reloc, frag->literal, frag->address, sec, &error);
  switch (result) {
    case obx_reloc_ok:
      break;
    case obx_reloc_overflow:
      korvo_bad_where(file, line, _("relocation overflow"));
      break;
    case obx_reloc_outofrange:
      korvo_bad_where(file, line, _("relocation out of range"));
      break;
    default:
      // Overflow and range errors are reported and the run goes on, so several can show at once;
      // any other result ends it here.
      korvo_fatal(_("%s:%u: bad return from obx_install_relocation: %x"), file, line,
                  static_cast<unsigned>(result));
  }
}

void write_relocs(obx*, obx_section* sec, void*) {
  asm_section_info* info = asm_section_info_of(sec);
  if (info == nullptr) return;

  // An upper bound for the array: each open fix-up and each request adds at most one relocation,
  // and some are dropped later, so count never passes n.
  uint64_t n = 0;
  for (asm_fixup* fixp = info->fix_root; fixp != nullptr; fixp = fixp->next)
    if (!fixp->done) n++;

  // This section's requests, back in source order.
  reloc_list_entry* mine = nullptr;
  for (reloc_list_entry** rp = &reloc_list; *rp != nullptr;) {
    reloc_list_entry* r = *rp;
    if (r->u.b.sec == sec) {
      *rp = r->next;
      // Taking entries from the front of one list and pushing them on the front of the other
      // reverses them: c, b, a becomes a, b, c.
      r->next = mine;
      mine = r;
      n++;
    } else {
      rp = &r->next;
    }
  }
  if (n == 0) return;

  auto** relocs = static_cast<obx_reloc**>(obx_zalloc(stdoutput, n * sizeof(obx_reloc*)));
  if (relocs == nullptr) korvo_fatal("%s", obx_errmsg(obx_get_error()));
  uint32_t count = 0;
  asm_frag* last_frag = nullptr;
  reloc_list_entry* r = mine;
  auto place_requests_below = [&](uint64_t limit, bool all) {
    // Stops at the first request not below the limit, and r keeps its place between calls. At
    // equal addresses the fix-up goes first: fix-ups at 4 and 12 with requests at 4 and 8 come out
    // as fix-up 4, request 4, request 8, fix-up 12.
    while (r != nullptr && (all || r->u.b.r.address < limit)) {
      asm_frag* f = get_frag_for_reloc(last_frag, sec, r);
      if (f != nullptr) {
        last_frag = f;
        relocs[count++] = &r->u.b.r;
        install_reloc(sec, &r->u.b.r, f, r->file, r->line);
      }
      r = r->next;
    }
  };

  for (asm_fixup* fixp = info->fix_root; fixp != nullptr; fixp = fixp->next) {
    if (fixp->done) continue;
    // The sign is tested first because the unsigned sum can wrap: -4 with a size of 4 would give 0
    // and pass as inside the fragment.
    if (fixp->where < 0 || static_cast<uint64_t>(fixp->where) + fixp->size >
                               static_cast<uint64_t>(fixp->frag->fix)) {
      // Its bytes are not all in the fragment: installing it would write
      // outside the fragment's bytes.
      korvo_bad_where(fixp->file, fixp->line, _("internal error: fixup not contained within frag"));
      continue;
    }
    obx_reloc* reloc = tc_gen_reloc(sec, fixp);
    if (reloc == nullptr) continue;
    place_requests_below(reloc->address, false);
    relocs[count++] = reloc;
    install_reloc(sec, reloc, fixp->frag, fixp->file, fixp->line);
  }
  // Places the requests after the last fix-up; the limit is ignored when all is set.
  place_requests_below(0, true);

  // Every request stays reachable: the array the library keeps points into them.
  if (mine != nullptr) {
    reloc_list_entry* tail = mine;
    while (tail->next != nullptr) tail = tail->next;
    // The whole list is joined in front of the earlier ones, including requests that found no
    // fragment.
    tail->next = written_requests;
    written_requests = mine;
  }

  // Although n was not zero, everything may have been dropped, and then the section must not be
  // flagged as having relocations.
  if (count != 0) {
    obx_set_section_flags(stdoutput, sec, sec->flags | SEC_RELOC);
    obx_set_reloc(stdoutput, sec, relocs, count);
  }
}

void print_fixup(const asm_fixup* fixp) {
  // A missing file name is printed as an empty string, because passing null for %s is undefined.
  fprintf(stderr, "fix %016" PRIxPTR " %s:%u", reinterpret_cast<uintptr_t>(fixp),
          fixp->file != nullptr ? fixp->file : "", fixp->line);
  if (fixp->pcrel) fprintf(stderr, " pcrel");
  if (fixp->im_disp) fprintf(stderr, " im_disp=%d", fixp->im_disp);
  if (fixp->tcbit) fprintf(stderr, " tcbit");
  if (fixp->done) fprintf(stderr, " done");
  fprintf(stderr, "\n    size=%d frag=%016" PRIxPTR " where=%" PRId64 " offset=%#" PRIx64
          " addnumber=%#" PRIx64,
          fixp->size, reinterpret_cast<uintptr_t>(fixp->frag), fixp->where, fixp->offset,
          fixp->addnumber);
  const char* code_name = obx_get_reloc_code_name(fixp->reloc_type);
  fprintf(stderr, "\n    %s (%d)", code_name != nullptr ? code_name : "?",
          static_cast<int>(fixp->reloc_type));
  if (fixp->add_symbol != nullptr) fprintf(stderr, "\n   +<%s>", S_GET_NAME(fixp->add_symbol));
  if (fixp->sub_symbol != nullptr) fprintf(stderr, "\n   -<%s>", S_GET_NAME(fixp->sub_symbol));
  putc('\n', stderr);
}
