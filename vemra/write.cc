// The object writer.
//
// The library lays the whole file out at the first contents write, so the
// order here is fixed: sizes, flags, the symbol table and the relocations
// are all handed over before any section's bytes. Errors anywhere up to
// that point stop the writer before it hands over anything, and the driver
// then closes the output without writing it.

#include "vemra/write.h"

#include <cstring>

#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "vemra/config/obj-elf.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/cfi.h"
#include "vemra/dwarf2dbg.h"
#include "vemra/fixups.h"
#include "vemra/frags.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/relax.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

namespace {

// Carried through obx_map_over_sections as the void pointer: pass counts the finished sweeps over
// the sections, and changed collects one answer for a whole sweep.
struct relax_seg_info {
  int pass;
  bool changed;
};

const char* plural(int n) { return n == 1 ? "" : "s"; }

// The list is searched first because an unlinked section can have null prev and next. Without the
// search, the code below would take such a section for the only one, clear both ends of the list
// and lower the count.
void unlink_section(obx* output, obx_section* sec) {
  bool linked = false;
  for (obx_section* s = output->sections; s != nullptr; s = s->next)
    if (s == sec) linked = true;
  if (!linked) return;
  if (sec->prev != nullptr)
    sec->prev->next = sec->next;
  else
    output->sections = sec->next;
  if (sec->next != nullptr)
    sec->next->prev = sec->prev;
  else
    output->section_last = sec->prev;
  sec->next = sec->prev = nullptr;
  output->section_count -= 1;
}

// Sets changed but never clears it, so one section that moved is enough to make the caller sweep
// them all again.
void relax_seg(obx*, obx_section* sec, void* data) {
  auto* info = static_cast<relax_seg_info*>(data);
  asm_section_info* seginfo = asm_section_info_of(sec);
  if (seginfo != nullptr && seginfo->frchain != nullptr &&
      relax_segment(seginfo->frchain->root, sec, info->pass))
    info->changed = true;
}

// The symbol pass of the writer: which symbols go to the output.
void frob_symbols() {
  bool skip_next = false;
  for (asm_symbol* sym = symbol_rootP; sym != nullptr; sym = symbol_next(sym)) {
    if (skip_next) {
      // The symbol a warning symbol warns about is written as it is.
      symbol_get_obxsym(sym)->value = S_GET_VALUE(sym);
      skip_next = false;
      continue;
    }
    // This branch and the other removals below still step on with symbol_next(sym), so
    // symbol_remove has to leave the removed symbol's forward link readable.
    if (symbol_mri_common_p(sym)) {
      if (S_IS_EXTERNAL(sym))
        korvo_bad(_("%s: global symbols not supported in common sections"), S_GET_NAME(sym));
      symbol_remove(sym, &symbol_rootP, &symbol_lastP);
      continue;
    }
    const char* name = S_GET_NAME(sym);
    if (name != nullptr && !S_IS_DEFINED(sym)) {
      // The decoder hands back a different text only for an encoded local label, so the comparison
      // picks those out and the message shows the label as decoded. Other undefined names pass
      // without an error here.
      const char* decoded = decode_local_label_name(name);
      if (strcmp(decoded, name) != 0) korvo_bad(_("local label `%s' is not defined"), decoded);
    }

    // The fix-up passes may have made symbols since the first resolution.
    resolve_symbol_value(sym);

    // A symbol that stands for a relocatable expression, or for a weak reference, gets no entry of
    // its own: after the checks it is taken off the list.
    if (symbol_equated_reloc_p(sym) || S_IS_WEAKREFR(sym)) {
      if (S_IS_COMMON(sym) && (name == nullptr || strcmp(name, fake_label_name) != 0) && !S_IS_WEAKREFR(sym) &&
          (!S_IS_EXTERNAL(sym) || S_IS_LOCAL(sym))) {
        asm_expr* e = symbol_get_value_expression(sym);
        korvo_bad(_("Local symbol `%s' can't be equated to common symbol `%s'"), name,
                  S_GET_NAME(e->add_symbol));
      }
      // The names are compared as pointers, not as text, so only a symbol that shares the register
      // section's own name string escapes the error.
      if (S_GET_SEGMENT(sym) == reg_section && name != reg_section->name)
        korvo_bad(_("can't make global register symbol `%s'"), name);
      symbol_remove(sym, &symbol_rootP, &symbol_lastP);
      continue;
    }

    // elf_frob_symbol can ask through punt for the symbol to be dropped. That request, like local
    // status, gives way when the symbol is external or a relocation uses it, since the relocation
    // needs a table entry to point at. The absolute section's symbol goes regardless.
    int punt = 0;
    elf_frob_symbol(sym, &punt);
    if (sym == abs_section_sym ||
        (!S_IS_EXTERNAL(sym) && !symbol_used_in_reloc_p(sym) &&
         (punt || S_IS_LOCAL(sym) || (S_IS_WEAKREFD(sym) && !symbol_used_p(sym))))) {
      symbol_remove(sym, &symbol_rootP, &symbol_lastP);
      continue;
    }

    if (!symbol_resolved_p(sym)) {
      korvo_bad(_("can't resolve value for symbol `%s'"), name);
      symbol_mark_resolved(sym);
    }
    obx_symbol* lib = symbol_get_obxsym(sym);
    lib->value = S_GET_VALUE(sym);
    // The next symbol in the list belongs to this warning, so the two must stay adjacent; the next
    // turn copies its value and bypasses every check and removal.
    if ((lib->flags & SYM_WARNING) != 0) skip_next = true;
  }
}

}  // namespace

// Gives dense indices from the caller's counter in list order. It has to run after sections are
// unlinked, or their numbers would leave gaps.
void renumber_sections(obx*, obx_section* sec, void* counter) {
  sec->index = (*static_cast<int*>(counter))++;
}

// Joins a section's subsection chains into one list, each chain's last fragment pointing at the
// next chain's root. Afterwards the first frchain spans the whole section, and the later passes
// walk from its root alone. Fix-ups are joined in the same order, behind any already held by the
// section.
void chain_frchains_together(obx*, obx_section* sec, void*) {
  asm_section_info* info = asm_section_info_of(sec);
  frags_chained = true;
  if (info == nullptr || info->frchain == nullptr) return;

  asm_frag* last = nullptr;
  asm_fixup* fix_last = info->fix_tail;
  for (asm_frchain* chain = info->frchain; chain != nullptr; chain = chain->next) {
    if (last != nullptr) last->next = chain->root;
    last = chain->last;
    vemra_assert(last->kind != FRAG_DUMMY, VEMRA_SOURCE_ROOT "write");
    if (chain->fix_root != nullptr) {
      if (fix_last != nullptr)
        fix_last->next = chain->fix_root;
      else
        info->fix_root = chain->fix_root;
      fix_last = chain->fix_tail;
      info->fix_tail = fix_last;
    }
  }
  last->next = nullptr;
  info->frchain->last = last;
}

// Needs the chains already joined, because it takes the first frchain's last as the end of the
// section. It also has to come before relaxation, so that the data fragments get addresses
// following the text. With its frchain null, the data section is then passed over by relax_seg and
// write_contents.
void merge_data_into_text() {
  asm_section_info* text = asm_section_info_of(text_section);
  asm_section_info* data = asm_section_info_of(data_section);
  if (text == nullptr || data == nullptr || text->frchain == nullptr || data->frchain == nullptr)
    return;
  text->frchain->last->next = data->frchain->root;
  text->frchain->last = data->frchain->last;
  data->frchain = nullptr;
  // The fix-ups follow their bytes, so that the relocations land where
  // the data now is.
  if (data->fix_root != nullptr) {
    if (text->fix_tail != nullptr)
      text->fix_tail->next = data->fix_root;
    else
      text->fix_root = data->fix_root;
    text->fix_tail = data->fix_tail;
    data->fix_root = data->fix_tail = nullptr;
  }
}

// Reduces a fragment to the one form write_contents accepts: fix literal bytes, then a unit of var
// bytes repeated offset times. It relies on final addresses, so relaxation must be over.
void cvt_frag_to_fill(obx_section* sec, asm_frag* frag) {
  switch (frag->kind) {
    case FRAG_ALIGN:
    case FRAG_ALIGN_CODE:
    case FRAG_ALIGN_TEST:
    case FRAG_ORG:
    case FRAG_SPACE: {
      if (frag->kind == FRAG_ALIGN_CODE) ppc_handle_align(frag);
      vemra_assert(frag->next != nullptr, VEMRA_SOURCE_ROOT "write");
      // The gap up to the next fragment, less the fixed bytes, is what the fill must cover. With
      // addresses 0x10 and 0x20, fix 4 and var 4, room is 12 and the unit repeats 3 times. A var
      // of 0 gives no repeats and avoids dividing by zero.
      const int64_t room = static_cast<int64_t>(frag->next->address - frag->address) - frag->fix;
      frag->offset = frag->var > 0 ? room / frag->var : 0;
      if (frag->offset < 0) {
        korvo_bad_where(frag->file, frag->line, _("attempt to .org/.space backwards? (%ld)"),
                        static_cast<long>(frag->offset));
        // Zeroed after the error so that the fragment still meets the rule that a repeat count is
        // not negative.
        frag->offset = 0;
      }
      frag->kind = FRAG_FILL;
      break;
    }
    case FRAG_FILL:
      break;
    case FRAG_LEB128: {
      // The encoded number is appended to the literal and counted as fixed bytes: 300 becomes AC
      // 02, so fix grows by 2. Clearing var and offset keeps the writer from adding a fill after
      // it.
      const uint64_t value = S_GET_VALUE(frag->symbol);
      const unsigned size = output_leb128(reinterpret_cast<uint8_t*>(frag->literal + frag->fix),
                                          value, frag->subtype != 0 ? 1 : 0);
      frag->fix += size;
      frag->kind = FRAG_FILL;
      frag->var = 0;
      frag->offset = 0;
      frag->symbol = nullptr;
      break;
    }
    case FRAG_CFA:
      eh_frame_convert_frag(frag);
      break;
    case FRAG_DWARF2DBG:
      dwarf2dbg_convert_frag(frag);
      break;
    case FRAG_MACHINE_DEPENDENT:
      md_convert_frag(stdoutput, sec, frag);
      frag_wane(frag);
      break;
    default:
      korvo_fatal(_("Case value %ld unexpected at line %d of file \"%s\"\n"),
                  static_cast<long>(frag->kind), __LINE__, VEMRA_SOURCE_ROOT "write");
  }
  ppc_frag_check(frag);
}

// Converts each fragment in order, then takes the section size from the last one: at address 0x40
// with 8 fixed bytes the size is 0x48 before md_section_align. Only fixed bytes of the last
// fragment count, and they are read after its conversion because that can lengthen them.
void size_seg(obx*, obx_section* sec, void*) {
  asm_section_info* info = asm_section_info_of(sec);
  if (info == nullptr) return;
  subseg_change(sec, 0);

  uint64_t size = 0;
  if (info->frchain != nullptr) {
    asm_frag* last = nullptr;
    for (asm_frag* f = info->frchain->root; f != nullptr; f = f->next) {
      cvt_frag_to_fill(sec, f);
      last = f;
    }
    if (last != nullptr) size = last->address + static_cast<uint64_t>(last->fix);
  }

  uint32_t flags = sec->flags;
  // Contents that came from elsewhere (the attribute section) stay.
  if (size == 0 && sec->size != 0 && (flags & SEC_HAS_CONTENTS) != 0) return;
  if (size != 0 && !info->bss) flags |= SEC_HAS_CONTENTS;
  flags &= ~SEC_RELOC;
  // The call that does the work sits inside the assertion, here and below, so vemra_assert must
  // evaluate its argument in every build.
  vemra_assert(obx_set_section_flags(stdoutput, sec, flags), VEMRA_SOURCE_ROOT "write");
  vemra_assert(obx_set_section_size(stdoutput, sec, md_section_align(sec, size)),
               VEMRA_SOURCE_ROOT "write");
}

// Runs once the symbol list is final: the array is sized by one walk and filled by a second, and
// the frozen flag is set when the library has it. An empty list hands over a null table with count
// 0.
void set_symtab() {
  uint32_t count = 0;
  for (asm_symbol* s = symbol_rootP; s != nullptr; s = symbol_next(s)) count++;
  obx_symbol** table = nullptr;
  if (count != 0) {
    table = static_cast<obx_symbol**>(
        obx_alloc(stdoutput, static_cast<uint64_t>(count) * sizeof(obx_symbol*)));
    vemra_assert(table != nullptr, VEMRA_SOURCE_ROOT "write");
    asm_symbol* s = symbol_rootP;
    for (uint32_t i = 0; i < count; i++, s = symbol_next(s)) {
      obx_symbol* lib = symbol_get_obxsym(s);
      table[i] = lib;
      // The four standard sections' own symbols stay out of the table.
      const obx_section* sec = lib->section;
      const bool std_section_symbol =
          lib->flags == SYM_SECTION_SYM &&
          (obx_is_abs_section(sec) || obx_is_und_section(sec) || sec == obx_com_section_ptr ||
           obx_is_ind_section(sec)) &&
          sec->symbol == lib;
      // Each symbol has its slot in the array either way; what sets the standard section symbols
      // apart is that they lack SYM_KEEP.
      if (!std_section_symbol) lib->flags |= SYM_KEEP;
      symbol_mark_written(s);
    }
  }
  vemra_assert(obx_set_symtab(stdoutput, table, count), VEMRA_SOURCE_ROOT "write");
  symbol_table_frozen = 1;
}

void compress_debug(obx*, obx_section* sec, void*) {
  asm_section_info* info = asm_section_info_of(sec);
  if (info == nullptr || info->frchain == nullptr || sec->size < 32) return;
  if ((sec->flags & (SEC_ALLOC | SEC_HAS_CONTENTS)) == SEC_ALLOC) return;
  if (strncmp(sec->name, ".debug_", 7) != 0) return;
  // This system has no compressor: the section is written as it is.
  compress_init();
}

// The offset is built up from the bytes written, not read from the fragment addresses, so the two
// agree only if conversion filled each gap exactly.
void write_contents(obx*, obx_section* sec, void*) {
  asm_section_info* info = asm_section_info_of(sec);
  if (info == nullptr || info->frchain == nullptr || (sec->flags & SEC_HAS_CONTENTS) == 0) return;

  uint64_t offset = 0;
  for (asm_frag* f = info->frchain->root; f != nullptr; f = f->next) {
    vemra_assert(f->kind == FRAG_FILL, VEMRA_SOURCE_ROOT "write");
    vemra_assert(f->offset >= 0, VEMRA_SOURCE_ROOT "write");
    if (f->fix != 0) {
      if (!obx_set_section_contents(stdoutput, sec, f->literal, static_cast<file_ptr>(offset),
                                    static_cast<uint64_t>(f->fix)))
        korvo_fatal(_("can't write %s: %s"), stdoutput->filename, obx_errmsg(obx_get_error()));
      offset += static_cast<uint64_t>(f->fix);
    }

    const char* unit = f->literal + f->fix;
    const uint64_t unit_size = static_cast<uint64_t>(f->var);
    uint64_t count = static_cast<uint64_t>(f->offset);
    if (unit_size == 0 || count == 0) continue;
    char buf[256];
    if (unit_size > sizeof buf) {
      while (count-- > 0) {
        if (!obx_set_section_contents(stdoutput, sec, unit, static_cast<file_ptr>(offset), unit_size))
          korvo_fatal(_("can't write %s: %s"), stdoutput->filename, obx_errmsg(obx_get_error()));
        offset += unit_size;
      }
      continue;
    }
    // Small units are batched to save library calls. With a unit of 4 bytes and a count of 100,
    // the buffer holds 64 units, so the loop writes 256 bytes and then 144. A unit of 3 bytes uses
    // 255 of the 256.
    const uint64_t per_buf = sizeof buf / unit_size;
    for (uint64_t i = 0; i < per_buf; i++) memcpy(buf + i * unit_size, unit, unit_size);
    while (count > 0) {
      const uint64_t n = count < per_buf ? count : per_buf;
      if (!obx_set_section_contents(stdoutput, sec, buf, static_cast<file_ptr>(offset), n * unit_size))
        korvo_fatal(_("cannot write to output file '%s': %s"), stdoutput->filename,
                    obx_errmsg(obx_get_error()));
      offset += n * unit_size;
      count -= n;
    }
  }
}

void write_object_file() {
  const int errors = had_errors();
  const int warnings = had_warnings();
  if (flag_always_generate_output) {
    if (errors != 0 || warnings != 0)
      korvo_warn(_("%d error%s, %d warning%s, generating bad object file"), errors, plural(errors),
                 warnings, plural(warnings));
  } else if (errors != 0) {
    korvo_fatal(_("%d error%s, %d warning%s, no object file generated"), errors, plural(errors),
                warnings, plural(warnings));
  }

  // The internal sections are the assembler's own; they never reach the file.
  unlink_section(stdoutput, reg_section);
  unlink_section(stdoutput, expr_section);
  int counter = 0;
  obx_map_over_sections(stdoutput, renumber_sections, &counter);

  obx_map_over_sections(stdoutput, chain_frchains_together, nullptr);
  // The callback sets this too, but it does not run when the output has no sections.
  frags_chained = true;
  if (flag_readonly_data_in_text) merge_data_into_text();

  // All sections are swept again until none changes, because growth in one can move symbols that
  // another's fragments depend on. The first sweep has pass 0 and takes place even if nothing
  // needs relaxing.
  relax_seg_info rsi{0, false};
  do {
    rsi.changed = false;
    obx_map_over_sections(stdoutput, relax_seg, &rsi);
    rsi.pass++;
  } while (rsi.changed);

  // Set before size_seg because conversion already reads symbol values, for instance for LEB128
  // numbers.
  finalize_syms = 1;
  obx_map_over_sections(stdoutput, size_seg, nullptr);

  for (asm_symbol* s = symbol_rootP; s != nullptr; s = symbol_next(s)) resolve_symbol_value(s);
  resolve_local_symbol_values();
  resolve_reloc_expr_symbols();

  ppc_frob_file_before_adjust();
  elf_frob_file_before_adjust();
  // Both fix-up passes precede frob_symbols, which asks whether a relocation uses a symbol before
  // it drops it.
  obx_map_over_sections(stdoutput, adjust_reloc_syms, nullptr);
  obx_map_over_sections(stdoutput, fix_segment, nullptr);

  frob_symbols();
  elf_adjust_symtab();

  if (had_errors() != 0) return;

  set_symtab();
  elf_frob_file();
  obx_map_over_sections(stdoutput, write_relocs, nullptr);
  elf_frob_file_after_relocs();

  if (flag_compress_debug) obx_map_over_sections(stdoutput, compress_debug, nullptr);
  obx_map_over_sections(stdoutput, write_contents, nullptr);
}

void write_print_statistics(FILE* file) { fprintf(file, _("fixups: %d\n"), n_fixups); }
