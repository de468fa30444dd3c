// COFF symbols: making them, reading their native entries, the small
// descriptor questions, and printing a symbol the way object dumpers list
// the COFF symbol table.
#include <cinttypes>
#include <cstring>

#include "obx/coff/coff.h"
#include "obx/link.h"
#include "obx/queries.h"

namespace {

// The index of an entry in the descriptor's native table, or its output
// index when it is not in that table (a native entry made for output).
int64_t entry_index(obx* aobx, const coff_native_entry* entry) {
  // The index counts table slots, auxiliary entries included: when slot 0 holds a symbol with two
  // auxiliary entries, the next symbol's index is 3, not 1.
  const coff_file_data* cf = coff_file_data_of(aobx);
  // Half-open range test: an entry at raw_native + raw_syment_count is already outside the table
  // and is numbered by its offset field instead.
  if (cf != nullptr && cf->raw_native != nullptr && entry >= cf->raw_native &&
      entry < cf->raw_native + cf->raw_syment_count)
    return entry - cf->raw_native;
  return static_cast<int64_t>(entry->offset);
}

// The flag says which half of the link holds the value: the entry pointer when it is set, the
// plain index when it is not. Callers pass the fix_tag or fix_end flag of the entry that owns the
// link.
uint64_t link_index(obx* aobx, const coff_entry_link& link, bool fixed) {
  return fixed ? static_cast<uint64_t>(entry_index(aobx, link.entry)) : link.index;
}

// A COFF symbol of this descriptor, else none with error 5.
coff_symbol_record* native_symbol(obx_symbol* symbol) {
  coff_symbol_record* csym = coff_symbol_of(symbol);
  // A symbol that is not COFF and a COFF symbol without a native entry get the same error.
  // obx_coff_set_symbol_class does not use this helper, because a missing native entry is what it
  // fills in.
  if (csym == nullptr || csym->native == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  return csym;
}

// Prints one auxiliary entry. The entry does not say which form it has, so the class and type of
// its symbol, in combined, choose which fields are read.
void print_aux(obx* aobx, FILE* file, coff_native_entry* table, coff_native_entry* combined,
               coff_native_entry* auxp, unsigned indaux) {
  // The back end goes first. When its hook returns true it has printed the entry, and nothing more
  // is added here.
  if (coff_backend_of(aobx)->print_aux_hook(aobx, file, table, combined, auxp, indaux)) return;
  const coff_internal_syment& s = combined->u.syment;
  const coff_internal_auxent& a = auxp->u.auxent;
  const bool section_definition = s.n_sclass == C_STAT && s.n_type == T_NULL;
  if (s.n_sclass == C_FILE) {
    std::fprintf(file, "File ");
  } else if (section_definition) {
    // With fix_scnlen set the field holds a pointer to another entry, so the index of that entry
    // is printed in place of a length.
    const uint64_t scnlen = auxp->fix_scnlen
                                ? static_cast<uint64_t>(entry_index(aobx, a.x_scn.x_scnlen_entry))
                                : a.x_scn.x_scnlen;
    std::fprintf(file, "AUX scnlen 0x%lx nreloc %d nlnno %d", static_cast<unsigned long>(scnlen),
                 static_cast<int>(a.x_scn.x_nreloc), static_cast<int>(a.x_scn.x_nlinno));
    std::fprintf(file, " checksum 0x%lx assoc %d comdat %d",
                 static_cast<unsigned long>(a.x_scn.x_checksum),
                 static_cast<int>(a.x_scn.x_associated), static_cast<int>(a.x_scn.x_comdat));
  } else if ((s.n_sclass == C_EXT || s.n_sclass == C_STAT || s.n_sclass == C_WEAKEXT) &&
             coff_is_function_type(aobx, s.n_type)) {
    std::fprintf(file, "AUX tagndx %ld ttlsiz 0x%lx lnnos %ld next %ld",
                 static_cast<long>(link_index(aobx, a.x_sym.tagndx, auxp->fix_tag)),
                 static_cast<unsigned long>(a.x_sym.fsize), static_cast<long>(a.x_sym.lnnoptr),
                 static_cast<long>(link_index(aobx, a.x_sym.endndx, auxp->fix_end)));
  } else {
    std::fprintf(file, "AUX lnno %d size 0x%x tagndx %ld", static_cast<int>(a.x_sym.lnno),
                 static_cast<unsigned>(a.x_sym.size),
                 static_cast<long>(link_index(aobx, a.x_sym.tagndx, auxp->fix_tag)));
    // Only blocks, functions and tags have an end.
    if (auxp->fix_end)
      std::fprintf(file, " endndx %ld",
                   static_cast<long>(link_index(aobx, a.x_sym.endndx, auxp->fix_end)));
  }
}

}  // namespace

// The record starts zeroed, so it has no native entry. obx_coff_get_syment and obx_coff_get_auxent
// refuse such a symbol until obx_coff_set_symbol_class gives it one.
obx_symbol* coff_make_empty_symbol(obx* aobx) {
  auto* rec = static_cast<coff_symbol_record*>(obx_zalloc(aobx, sizeof(coff_symbol_record)));
  if (rec == nullptr) return nullptr;
  rec->symbol.owner = aobx;
  return &rec->symbol;
}

// The last two arguments are ignored. Only one native entry is allocated and its n_numaux stays 0,
// so obx_coff_get_auxent rejects every index for this symbol.
obx_symbol* coff_obx_make_debug_symbol(obx* aobx, void*, unsigned long) {
  auto* rec = static_cast<coff_symbol_record*>(obx_zalloc(aobx, sizeof(coff_symbol_record)));
  if (rec == nullptr) return nullptr;
  rec->native = static_cast<coff_native_entry*>(obx_zalloc(aobx, sizeof(coff_native_entry)));
  if (rec->native == nullptr) return nullptr;
  rec->native->is_sym = 1;
  rec->symbol.owner = aobx;
  rec->symbol.section = obx_abs_section_ptr;
  rec->symbol.flags = SYM_DEBUGGING;
  return &rec->symbol;
}

// The generic answer is filled in first and stands unless the native value is a pointer to another
// entry. That case gives a distance in bytes, whereas obx_coff_get_syment gives an index: slot 3
// is reported as 3 * sizeof(coff_native_entry).
void coff_get_symbol_info(obx* aobx, obx_symbol* symbol, obx_symbol_info_record* ret) {
  obx_symbol_info(symbol, ret);
  coff_symbol_record* csym = coff_symbol_of(symbol);
  if (csym == nullptr || csym->native == nullptr || !csym->native->fix_value) return;
  const coff_file_data* cf = coff_file_data_of(aobx);
  if (cf == nullptr || cf->raw_native == nullptr) return;
  // The distance in bytes of the entry the value stands for.
  ret->value =
      static_cast<obx_vma>(reinterpret_cast<const uint8_t*>(csym->native->u.syment.n_value_entry) -
                           reinterpret_cast<const uint8_t*>(cf->raw_native));
}

bool obx_coff_get_syment(obx* aobx, obx_symbol* symbol, coff_internal_syment* psyment) {
  coff_symbol_record* csym = native_symbol(symbol);
  if (csym == nullptr) return false;
  *psyment = csym->native->u.syment;
  // Only the caller's copy is changed from pointer to index. The stored entry keeps its pointer
  // and its fix_value flag, so asking again gives the same result.
  if (csym->native->fix_value) {
    psyment->n_value = static_cast<obx_vma>(entry_index(aobx, psyment->n_value_entry));
    psyment->n_value_entry = nullptr;
  }
  return true;
}

bool obx_coff_get_auxent(obx* aobx, obx_symbol* symbol, int indx, coff_internal_auxent* pauxent) {
  coff_symbol_record* csym = native_symbol(symbol);
  if (csym == nullptr) return false;
  // With n_numaux of 2 only indexes 0 and 1 pass. The negative test comes first because indx is
  // signed.
  if (indx < 0 || indx >= csym->native->u.syment.n_numaux) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  // Auxiliary entries directly follow their symbol in the array, so index 0 is the slot at native
  // + 1.
  const coff_native_entry* ent = csym->native + 1 + indx;
  *pauxent = ent->u.auxent;
  // Each link has its own flag, so one entry can mix pointers and plain indexes. Links whose flag
  // is clear are already indexes and stay as copied.
  if (ent->fix_tag) {
    pauxent->x_sym.tagndx.index =
        static_cast<uint64_t>(entry_index(aobx, ent->u.auxent.x_sym.tagndx.entry));
    pauxent->x_sym.tagndx.entry = nullptr;
  }
  if (ent->fix_end) {
    pauxent->x_sym.endndx.index =
        static_cast<uint64_t>(entry_index(aobx, ent->u.auxent.x_sym.endndx.entry));
    pauxent->x_sym.endndx.entry = nullptr;
  }
  if (ent->fix_scnlen) {
    pauxent->x_scn.x_scnlen =
        static_cast<uint64_t>(entry_index(aobx, ent->u.auxent.x_scn.x_scnlen_entry));
    pauxent->x_scn.x_scnlen_entry = nullptr;
  }
  return true;
}

bool obx_coff_set_symbol_class(obx* aobx, obx_symbol* symbol, unsigned symbol_class) {
  coff_symbol_record* csym = coff_symbol_of(symbol);
  if (csym == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  // An existing native entry changes only its class. Its type, section number and value are kept,
  // even if the symbol has moved since.
  if (csym->native != nullptr) {
    csym->native->u.syment.n_sclass = static_cast<uint8_t>(symbol_class);
    return true;
  }

  auto* native = static_cast<coff_native_entry*>(obx_zalloc(aobx, sizeof(coff_native_entry)));
  if (native == nullptr) return false;
  native->is_sym = 1;
  coff_internal_syment& s = native->u.syment;
  s.n_type = T_NULL;
  s.n_sclass = static_cast<uint8_t>(symbol_class);
  obx_section* sec = symbol->section;
  // A symbol without a section is treated as undefined. Undefined and common symbols share N_UNDEF
  // and differ only by value: zero here, the symbol's own value for a common one.
  if (sec == nullptr || obx_is_und_section(sec)) {
    s.n_scnum = N_UNDEF;
    s.n_value = 0;
  } else if (obx_is_com_section(sec)) {
    s.n_scnum = N_UNDEF;
    s.n_value = symbol->value;
  } else {
    // A section not yet mapped to an output section stands for itself.
    const obx_section* out = sec->output_section != nullptr ? sec->output_section : sec;
    s.n_scnum = static_cast<int16_t>(out->target_index);
    // For example, value 0x10 in a section placed at output offset 0x200 gives 0x210.
    s.n_value = symbol->value + sec->output_offset;
    const coff_file_data* cf = coff_file_data_of(aobx);
    // PE values stay relative to the section. Otherwise the output address is added, so 0x210 in a
    // section at 0x1000 becomes 0x1210. A descriptor without COFF data counts as not PE.
    if (cf == nullptr || !cf->pe) s.n_value += out->vma;
  }
  csym->native = native;
  return true;
}

// ".L12" is local, ".text" and "L12" are not. An empty name fails the first comparison, so the
// second character is not read.
bool _obx_coff_is_local_label_name(obx*, const char* name) {
  return name[0] == '.' && name[1] == 'L';
}

// Gives null both for a symbol that is not COFF and for one without line numbers, and sets no
// error in either case.
void* coff_get_lineno(obx*, obx_symbol* symbol) {
  coff_symbol_record* csym = coff_symbol_of(symbol);
  return csym != nullptr ? csym->lineno : nullptr;
}

int64_t coff_get_reloc_upper_bound(obx* aobx, obx_section* section) {
  if (aobx->format != OBX_FORMAT_OBJECT) {
    obx_set_error(obx_error_invalid_operation);
    return -1;
  }
  // One pointer more than the relocations, so an empty section still asks for one slot. The count
  // is widened before the addition, so a full 32-bit count does not wrap to 0.
  return static_cast<int64_t>((uint64_t{section->reloc_count} + 1) * sizeof(obx_reloc*));
}

int coff_sizeof_headers(obx* aobx, obx_link_info* info) {
  const coff_backend_record* bed = coff_backend_of(aobx);
  uint64_t size = bed->filehdr_size;
  // The optional header is counted only for a final link. With the test back end's sizes, three
  // sections take 20 + 3 * 40 = 140 bytes, or 168 with the 28-byte optional header.
  if (info != nullptr && !info->relocatable) size += bed->aouthdr_size;
  size += uint64_t{aobx->section_count} * bed->scnhdr_size;
  return size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
}

void coff_print_symbol(obx* aobx, void* filep, obx_symbol* symbol, obx_print_symbol_type how) {
  auto* file = static_cast<FILE*>(filep);
  coff_symbol_record* csym = coff_symbol_of(symbol);
  switch (how) {
    case obx_print_symbol_name:
      std::fprintf(file, "%s", symbol->name);
      break;

    case obx_print_symbol_more:
      std::fprintf(file, "coff %s %s", csym != nullptr && csym->native != nullptr ? "n" : "g",
                   csym != nullptr && csym->lineno != nullptr ? "l" : " ");
      break;

    case obx_print_symbol_all:
      if (csym != nullptr && csym->native != nullptr) {
        coff_native_entry* combined = csym->native;
        const coff_file_data* cf = coff_file_data_of(aobx);
        coff_native_entry* table = cf != nullptr ? cf->raw_native : nullptr;
        const coff_internal_syment& s = combined->u.syment;
        std::fprintf(file, "[%3ld]", static_cast<long>(entry_index(aobx, combined)));
        std::fprintf(file, "(sec %2d)(fl 0x%02x)(ty %3x)(scl %3d) (nx %d) 0x",
                     static_cast<int>(s.n_scnum), static_cast<unsigned>(s.n_flags),
                     static_cast<unsigned>(s.n_type), static_cast<int>(s.n_sclass),
                     static_cast<int>(s.n_numaux));
        // A value that stands for another entry is printed as that entry's index, to match the
        // number in brackets at the start of that entry's line.
        const obx_vma value = combined->fix_value
                                  ? static_cast<obx_vma>(entry_index(aobx, s.n_value_entry))
                                  : s.n_value;
        obx_fprintf_vma(aobx, file, value);
        std::fprintf(file, " %s", symbol->name);
        for (unsigned aux = 0; aux < s.n_numaux; ++aux) {
          std::fprintf(file, "\n");
          print_aux(aobx, file, table, combined, combined + 1 + aux, aux);
        }
        const coff_line_entry* l = csym->lineno;
        // The first line entry names the function and has line number 0, so the loop below steps
        // over it first. It stops at the next zero, which is either another function's entry or
        // the end of the list.
        if (l != nullptr && !csym->done_lineno) {
          std::fprintf(file, "\n%s :", l->sym != nullptr ? l->sym->name : symbol->name);
          // Line offsets are stored relative to the section, so its address is added back for
          // printing.
          const obx_vma base = symbol->section != nullptr ? symbol->section->vma : 0;
          for (++l; l->line_number != 0; ++l) {
            std::fprintf(file, "\n%4d : ", static_cast<int>(l->line_number));
            obx_fprintf_vma(aobx, file, l->offset + base);
          }
        }
      } else {
        obx_print_symbol_vandf(aobx, file, symbol);
        std::fprintf(file, " %-5s %s %s %s",
                     symbol->section != nullptr ? symbol->section->name : "*UND*",
                     csym != nullptr && csym->native != nullptr ? "n" : "g",
                     csym != nullptr && csym->lineno != nullptr ? "l" : " ", symbol->name);
      }
      break;
  }
}
