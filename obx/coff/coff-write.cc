// Writing the COFF symbol table, string table and line numbers.
//
// The back end lays the file out first (where the symbol table and each
// section's line numbers go, how large ".debug" is). Then: renumbering puts
// the output symbols in COFF order and gives every entry its output index;
// mangling turns the links between native entries back into indices;
// writing names each symbol (inline, in ".debug" or in the string table),
// places its line numbers and writes its entries, then the string table;
// last, the line numbers of every section. No failure ends the process: a
// write that fails makes the operation return false.
#include <cstdlib>
#include <cstring>

#include "obx/coff/coff.h"

namespace {

// The test is by address: the four entries of std_section are the constant sections. Callers keep
// line-number counts and positions out of them and do not take a symbol in one of them for a
// dropped symbol.
bool is_const_section(const obx_section* sec) {
  return sec >= std_section && sec < std_section + 4;
}

// A section that a link discarded: its output section is the absolute one.
bool dropped_from_link(const obx_section* sec) {
  // Constant sections are ruled out first, so a symbol that was absolute from the start is not
  // mistaken for one whose section the link dropped. A null section or a null output_section also
  // means not dropped.
  return sec != nullptr && !is_const_section(sec) && sec->output_section != nullptr &&
         obx_is_abs_section(sec->output_section);
}

// The flag of symbols that stay with the local ones at the front.
constexpr uint32_t not_at_end = 0x400;

// A symbol without a section is treated as undefined, so the ordering predicates below never hand
// a null section to the section tests.
const obx_section* section_of(const obx_symbol* s) {
  return s->section != nullptr ? s->section : obx_und_section_ptr;
}

// The output section of a section that is being written as it is.
obx_section* output_of(obx_section* sec) {
  return sec->output_section != nullptr ? sec->output_section : sec;
}

// A short write counts as a failure, not only an error return.
bool write_bytes(obx* aobx, const void* data, uint64_t size) {
  return obx_bwrite(data, static_cast<file_ptr>(size), aobx) == static_cast<file_ptr>(size);
}

// Defined symbols that are functions or neither global nor weak come before
// the other defined symbols, which come before the undefined ones.
bool belongs_first(const obx_symbol* s) {
  if ((s->flags & not_at_end) != 0) return true;
  if (obx_is_und_section(section_of(s)) || obx_is_com_section(section_of(s))) return false;
  return (s->flags & SYM_FUNCTION) != 0 || (s->flags & (SYM_GLOBAL | SYM_WEAK)) == 0;
}
bool belongs_second(const obx_symbol* s) {
  if ((s->flags & not_at_end) != 0 || obx_is_und_section(section_of(s))) return false;
  return obx_is_com_section(section_of(s)) ||
         ((s->flags & SYM_FUNCTION) == 0 && (s->flags & (SYM_GLOBAL | SYM_WEAK)) != 0);
}
bool belongs_last(const obx_symbol* s) {
  return (s->flags & not_at_end) == 0 && obx_is_und_section(section_of(s));
}

// Appends a name to the list that coff_write_symbols writes out as the string table. Only the
// pointer is kept, so the name must stay alive and unchanged until then. The caller must work out
// the name's offset before this call, because string_size moves past the name and its terminating
// null here.
bool add_strtab_name(coff_name_state* names, const char* name, uint64_t length) {
  if (names->strtab_name_count == names->strtab_name_capacity) {
    const uint64_t capacity =
        names->strtab_name_capacity != 0 ? names->strtab_name_capacity * 2 : 16;
    auto* grown =
        static_cast<const char**>(obx_realloc2(names->strtab_names, capacity, sizeof(const char*)));
    // The old array stays in names when growth fails, so coff_write_symbols can still free it.
    if (grown == nullptr) return false;
    names->strtab_names = grown;
    names->strtab_name_capacity = capacity;
  }
  names->strtab_names[names->strtab_name_count++] = name;
  names->string_size += length + 1;
  return true;
}

// The weak class: PE's weak external in PE files, the other variants'
// weak class elsewhere.
uint8_t weak_class(const obx* aobx) {
  const coff_file_data* cf = coff_file_data_of(aobx);
  return cf != nullptr && cf->pe ? C_NT_WEAK : C_WEAKEXT;
}

}  // namespace

// Must agree with what coff_write_alien_symbol emits: two entries for a file symbol (the symbol
// and one auxiliary entry), one for anything else, and one for a dropped symbol even if it is a
// file. Renumbering relies on this, so a mismatch would shift the index of every later symbol.
uint32_t coff_alien_entry_count(const obx_symbol* symbol) {
  if (dropped_from_link(symbol->section)) return 1;
  return (symbol->flags & SYM_FILE) != 0 ? 2 : 1;
}

// The section tests are ordered: a common symbol keeps its own value even when it is a debugging
// one, and a debugging symbol keeps its value and its n_scnum before any address is added. An
// undefined symbol gets value zero.
void fixup_symbol_value(obx* aobx, coff_symbol_record* symbol, coff_internal_syment* syment) {
  obx_section* sec = symbol->symbol.section;
  if (sec != nullptr && obx_is_com_section(sec)) {
    syment->n_scnum = N_UNDEF;
    syment->n_value = symbol->symbol.value;
  } else if ((symbol->symbol.flags & SYM_DEBUGGING) != 0) {
    syment->n_value = symbol->symbol.value;
  } else if (sec == nullptr || obx_is_und_section(sec)) {
    syment->n_scnum = N_UNDEF;
    syment->n_value = 0;
  } else {
    obx_section* out = output_of(sec);
    syment->n_scnum = static_cast<int16_t>(out->target_index);
    syment->n_value = symbol->symbol.value + sec->output_offset;
    // PE values stay relative to the output section, other variants add its address. With symbol
    // value 0x10, output_offset 0x200 and vma 0x1000, PE stores 0x210 and the others 0x1210. A
    // C_STATLAB symbol uses the load address instead of the vma.
    const coff_file_data* cf = coff_file_data_of(aobx);
    if (cf == nullptr || !cf->pe)
      syment->n_value += syment->n_sclass == C_STATLAB ? out->lma : out->vma;
  }
}

// Builds a new symbol array in three stable passes. The three predicates exclude each other and
// together cover every case, so each symbol lands in exactly one group and n ends equal to count.
// The index given to each entry here must match the order in which coff_write_symbols later writes
// them, so the array must not be reordered or changed in between.
bool coff_renumber_symbols(obx* aobx, uint32_t* first_global) {
  const uint32_t count = aobx->symbol_count;
  obx_symbol** symbols = aobx->output_symbols;
  if (count != 0 && symbols == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  // One slot more than count, for the null pointer that ends the array. With a count of zero, the
  // result is an array holding just that terminator.
  auto** ordered =
      static_cast<obx_symbol**>(obx_alloc2(aobx, uint64_t{count} + 1, sizeof(obx_symbol*)));
  if (ordered == nullptr) return false;

  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (belongs_first(symbols[i])) ordered[n++] = symbols[i];
  // This is the size of the first group, which also holds defined functions that are global or
  // weak.
  if (first_global != nullptr) *first_global = n;
  for (uint32_t i = 0; i < count; ++i)
    if (belongs_second(symbols[i])) ordered[n++] = symbols[i];
  for (uint32_t i = 0; i < count; ++i)
    if (belongs_last(symbols[i])) ordered[n++] = symbols[i];
  ordered[n] = nullptr;
  aobx->output_symbols = ordered;
  aobx->symbol_count = n;

  uint64_t native_index = 0;
  coff_internal_syment* last_file = nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    coff_symbol_record* sym = coff_symbol_of(ordered[i]);
    // Symbols without native entries have no offset field to fill, but the entries they will take
    // up must still be counted.
    if (sym == nullptr || sym->native == nullptr) {
      native_index += coff_alien_entry_count(ordered[i]);
      continue;
    }
    coff_native_entry* s = sym->native;
    if (s->u.syment.n_sclass == C_FILE) {
      // Each file entry's value is the index of the next one.
      if (last_file != nullptr) last_file->n_value = native_index;
      // The file symbol's value is filled in only when the next file symbol is reached. With file
      // entries at indices 0 and 5, the first gets the value 5; the last one keeps the value it
      // had.
      last_file = &s->u.syment;
    } else {
      fixup_symbol_value(aobx, sym, &s->u.syment);
    }
    // Auxiliary entries take up indices too. A symbol at index 7 with two auxiliary entries gets
    // offsets 7, 8 and 9, and the next symbol starts at 10.
    for (unsigned j = 0; j <= s->u.syment.n_numaux; ++j) s[j].offset = native_index++;
  }
  return true;
}

// Needs the offsets set by coff_renumber_symbols, since each link is replaced by the offset of the
// entry it points to. Every flag is cleared once its field is converted, so a second call does not
// take an index for a pointer or scale a line position twice.
void coff_mangle_symbols(obx* aobx) {
  for (uint32_t i = 0; i < aobx->symbol_count; ++i) {
    coff_symbol_record* sym = coff_symbol_of(aobx->output_symbols[i]);
    if (sym == nullptr || sym->native == nullptr) continue;
    coff_native_entry* s = sym->native;
    if (s->fix_value) {
      s->u.syment.n_value = s->u.syment.n_value_entry->offset;
      s->fix_value = 0;
    }
    if (s->fix_line) {
      // A line-number index of the symbol's section becomes a file position.
      const obx_section* out = output_of(sym->symbol.section);
      const coff_backend_record* bed = coff_backend_of(aobx);
      // With line_file_pos 1000, index 3 and 6-byte line entries, the value becomes 1018.
      s->u.syment.n_value =
          static_cast<uint64_t>(out->line_file_pos) + s->u.syment.n_value * bed->lineno_size;
      s->fix_line = 0;
    }
    for (unsigned j = 1; j <= s->u.syment.n_numaux; ++j) {
      coff_native_entry* a = &s[j];
      if (a->fix_tag) {
        a->u.auxent.x_sym.tagndx.index = a->u.auxent.x_sym.tagndx.entry->offset;
        a->fix_tag = 0;
      }
      if (a->fix_end) {
        a->u.auxent.x_sym.endndx.index = a->u.auxent.x_sym.endndx.entry->offset;
        a->fix_end = 0;
      }
      if (a->fix_scnlen) {
        a->u.auxent.x_scn.x_scnlen = a->u.auxent.x_scn.x_scnlen_entry->offset;
        a->fix_scnlen = 0;
      }
    }
  }
}

// Picks where the name goes and sets n_name, n_long and n_offset to match. It has to run just
// before the entry is swapped out, and once per written symbol, since each long name adds to names
// or to the ".debug" section.
bool coff_fix_symbol_name(obx* aobx, obx_symbol* symbol, coff_native_entry* native,
                          coff_name_state* names) {
  const coff_backend_record* bed = coff_backend_of(aobx);
  // The replacement is stored in the symbol itself, so every later step can rely on a name that is
  // not null.
  if (symbol->name == nullptr) symbol->name = "strange";
  const char* name = symbol->name;
  const uint64_t name_length = std::strlen(name);
  coff_internal_syment& s = native->u.syment;

  // A file symbol keeps its real name in its first auxiliary entry, and the symbol entry itself is
  // called ".file". Without an auxiliary entry it is named like any other symbol.
  if (s.n_sclass == C_FILE && s.n_numaux > 0) {
    auto& file = native[1].u.auxent.x_file;
    std::memset(file.x_fname, 0, sizeof file.x_fname);
    if (bed->long_filenames && name_length > bed->filename_length) {
      file.x_long = true;
      // Offsets count from the start of the string table, whose size field comes first. With a
      // 4-byte field, a first name of 20 characters gets offset 4 and a second one gets 25,
      // because the first takes 21 bytes with its null.
      file.x_offset = names->string_size + coff_string_size_size;
      if (!add_strtab_name(names, name, name_length)) return false;
    } else {
      file.x_long = false;
      file.x_offset = 0;
      // Where long file names are not supported, a longer name is cut to filename_length. A name
      // that fills the field exactly has no terminating null there.
      std::memcpy(file.x_fname, name,
                  name_length < bed->filename_length ? name_length : bed->filename_length);
    }
    std::memset(s.n_name, 0, sizeof s.n_name);
    std::memcpy(s.n_name, ".file", 5);
    s.n_long = false;
    s.n_offset = 0;
    return true;
  }

  // A name of exactly coff_symbol_name_length characters still fits inline and then has no
  // terminating null. Clearing the field first pads shorter names with zeroes.
  if (name_length <= coff_symbol_name_length) {
    std::memset(s.n_name, 0, sizeof s.n_name);
    std::memcpy(s.n_name, name, name_length);
    s.n_long = false;
    s.n_offset = 0;
    return true;
  }

  if (!bed->name_in_debug_hook(aobx, &s)) {
    s.n_long = true;
    s.n_offset = names->string_size + coff_string_size_size;
    return add_strtab_name(names, name, name_length);
  }

  // The section is looked up once, at the first name that needs it, and kept in names for the
  // symbols that follow and for the size check at the end.
  if (names->debug_section == nullptr) {
    names->debug_section = obx_get_section_by_name(aobx, ".debug");
    if (names->debug_section == nullptr) {
      obx_set_error(obx_error_no_debug_section);
      return false;
    }
  }
  const uint32_t prefix_length = bed->debug_name_prefix_length;
  const uint64_t stored_length = name_length + 1;
  // The stored length includes the null, so with a 2-byte prefix the longest name that can be
  // recorded has 65534 characters.
  if (prefix_length == 2 && stored_length > 0xffff) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  uint8_t prefix[4];
  if (prefix_length == 2)
    aobx->target->header_put16(stored_length, prefix);
  else
    aobx->target->header_put32(stored_length, prefix);
  const auto at = static_cast<file_ptr>(names->debug_size);
  // The symbol table is being written at the file's position, which the
  // section write moves.
  const file_ptr resume = obx_tell(aobx);
  if (!obx_set_section_contents(aobx, names->debug_section, prefix, at, prefix_length) ||
      !obx_set_section_contents(aobx, names->debug_section, name, at + prefix_length,
                                stored_length) ||
      obx_seek(aobx, resume, SEEK_SET) != 0)
    return false;
  s.n_long = true;
  // The offset points past the length prefix, at the name itself. With debug_size 0, a 2-byte
  // prefix and a 10-character name, n_offset is 2 and debug_size becomes 13, so the next name's
  // offset is 15.
  s.n_offset = names->debug_size + prefix_length;
  names->debug_size += prefix_length + stored_length;
  return true;
}

// Writes the symbol's entry and its auxiliary entries at the current file position, so calls must
// follow the order of the table. The section number is derived afresh here and replaces whatever
// n_scnum held before.
bool coff_write_symbol(obx* aobx, obx_symbol* symbol, coff_native_entry* native, uint64_t* written,
                       coff_name_state* names) {
  const coff_backend_record* bed = coff_backend_of(aobx);
  coff_internal_syment& s = native->u.syment;
  // The flag has to be set before the section number is chosen: it is what gives a file symbol in
  // the absolute section N_DEBUG instead of N_ABS.
  if (s.n_sclass == C_FILE) symbol->flags |= SYM_DEBUGGING;

  obx_section* sec = symbol->section;
  if ((symbol->flags & SYM_DEBUGGING) != 0 && sec == obx_abs_section_ptr)
    s.n_scnum = N_DEBUG;
  else if (sec == obx_abs_section_ptr)
    s.n_scnum = N_ABS;
  else if (sec == nullptr || obx_is_und_section(sec) || obx_is_com_section(sec))
    s.n_scnum = N_UNDEF;
  else
    s.n_scnum = static_cast<int16_t>(output_of(sec)->target_index);

  // This must come before the swap, which reads the name fields it sets. It also puts the file
  // position back after writing to ".debug", so the entry still lands in the symbol table.
  if (!coff_fix_symbol_name(aobx, symbol, native, names)) return false;

  auto* buf = static_cast<uint8_t*>(obx_malloc(bed->syment_size));
  if (buf == nullptr) return false;
  bool ok = bed->swap_sym_out(aobx, &s, buf) == bed->syment_size &&
            write_bytes(aobx, buf, bed->syment_size);
  for (unsigned j = 0; ok && j < s.n_numaux; ++j) {
    ok = bed->swap_aux_out(aobx, &native[1 + j].u.auxent, s.n_type, s.n_sclass, j, s.n_numaux,
                           buf) == bed->auxent_size &&
         write_bytes(aobx, buf, bed->auxent_size);
  }
  std::free(buf);
  if (!ok) return false;

  // The symbol remembers the index of its first entry, and written then moves past its auxiliary
  // entries as well: with written at 7 and two auxiliary entries, the symbol gets 7 and written
  // becomes 10.
  symbol->target_data.i = *written;
  *written += uint64_t{s.n_numaux} + 1;
  return true;
}

// Builds a temporary native entry for a symbol that has none, from its flags and section, and
// passes it to coff_write_symbol. If isym is not null, it receives a copy of the entry as it was
// written, with section number and name filled in.
bool coff_write_alien_symbol(obx* aobx, obx_symbol* symbol, coff_internal_syment* isym,
                             uint64_t* written, coff_name_state* names) {
  // Zero-filled, so the auxiliary entry of a file symbol holds nothing but the name that
  // coff_fix_symbol_name puts there.
  coff_native_entry native[2] = {};
  native[0].is_sym = 1;
  coff_internal_syment& s = native[0].u.syment;
  obx_section* sec = symbol->section;
  const coff_file_data* cf = coff_file_data_of(aobx);
  const bool pe = cf != nullptr && cf->pe;

  if (dropped_from_link(sec)) {
    // Its section was dropped from the link: one entry of zeroes and no
    // name.
    const coff_backend_record* bed = coff_backend_of(aobx);
    auto* buf = static_cast<uint8_t*>(obx_malloc(bed->syment_size));
    const bool ok = buf != nullptr && bed->swap_sym_out(aobx, &s, buf) == bed->syment_size &&
                    write_bytes(aobx, buf, bed->syment_size);
    std::free(buf);
    if (!ok) return false;
    if (isym != nullptr) *isym = s;
    symbol->target_data.i = *written;
    // The empty entry still takes up one index, as coff_alien_entry_count promised, which keeps
    // the indices of later symbols right.
    ++*written;
    return true;
  }

  // Same value rules as fixup_symbol_value, which handles only symbols that have native entries.
  if (sec == nullptr || obx_is_und_section(sec)) {
    s.n_value = 0;
  } else if (obx_is_com_section(sec)) {
    s.n_value = symbol->value;
  } else if ((symbol->flags & SYM_DEBUGGING) != 0) {
    s.n_value = symbol->value;
  } else {
    obx_section* out = output_of(sec);
    s.n_value = symbol->value + sec->output_offset;
    if (!pe) s.n_value += out->vma;
  }
  s.n_type = T_NULL;

  if ((symbol->flags & SYM_FILE) != 0) {
    s.n_sclass = C_FILE;
    // The one auxiliary entry is where coff_fix_symbol_name stores the file name. It also makes up
    // the second entry counted by coff_alien_entry_count.
    s.n_numaux = 1;
  } else if ((symbol->flags & SYM_LOCAL) != 0) {
    s.n_sclass = C_STAT;
  } else if ((symbol->flags & SYM_WEAK) != 0) {
    s.n_sclass = weak_class(aobx);
  } else {
    s.n_sclass = C_EXT;
  }

  if (!coff_write_symbol(aobx, symbol, native, written, names)) return false;
  if (isym != nullptr) *isym = s;
  return true;
}

// Finishes the symbol's line numbers before writing its entries, since the first auxiliary entry
// must already hold their file position. The entries themselves are written later by
// coff_write_linenumbers, which needs the offsets set here.
bool coff_write_native_symbol(obx* aobx, coff_symbol_record* symbol, uint64_t* written,
                              coff_name_state* names) {
  coff_native_entry* native = symbol->native;
  coff_line_entry* lineno = symbol->lineno;
  obx_section* sec = symbol->symbol.section;
  if (lineno != nullptr && !symbol->done_lineno && sec != nullptr && sec->owner != nullptr) {
    obx_section* out = output_of(sec);
    // The function's entry names it by its output index.
    lineno[0].offset = *written;
    if (native->u.syment.n_numaux != 0)
      native[1].u.auxent.x_sym.lnnoptr = out->moving_line_file_pos;
    // Entry 0 stands for the function and is counted without a test; the list ends at the next
    // entry whose line number is zero. Those in between hold offsets within their input section,
    // which become addresses here.
    uint64_t count = 1;
    for (; lineno[count].line_number != 0; ++count)
      lineno[count].offset += out->vma + sec->output_offset;
    // Without this mark, writing the symbol again would add the section address to the offsets a
    // second time.
    symbol->done_lineno = true;
    // Reserves the space of this function's entries, so the next function in the same output
    // section points behind them. A function entry plus three lines, at 6 bytes each, moves the
    // position by 24. The order matches coff_write_linenumbers, which also goes through
    // output_symbols from the start.
    if (!is_const_section(out))
      out->moving_line_file_pos +=
          static_cast<file_ptr>(count * coff_backend_of(aobx)->lineno_size);
  }
  return coff_write_symbol(aobx, &symbol->symbol, native, written, names);
}

void null_error_handler(const char*, ...) {}

// Writes the symbol table and, directly behind it, the string table, without a seek between them.
// Symbols must already be renumbered and mangled, because entries are written with the links they
// hold at this point.
bool coff_write_symbols(obx* aobx) {
  const coff_backend_record* bed = coff_backend_of(aobx);
  coff_file_data* cf = coff_file_data_of(aobx);
  if (cf == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }

  coff_name_state names{};
  bool ok = true;
  // Long section names come first in the string table, in section order,
  // as the back end gave them their offsets.
  if (bed->long_section_names)
    for (obx_section* o = aobx->sections; ok && o != nullptr; o = o->next) {
      // The length must be tested exactly as it was when the offsets were assigned: one name more
      // or less here would shift every offset behind it.
      const uint64_t len = std::strlen(o->name);
      if (len > coff_symbol_name_length) ok = add_strtab_name(&names, o->name, len);
    }

  if (ok && obx_seek(aobx, cf->sym_filepos, SEEK_SET) != 0) ok = false;

  uint64_t written = 0;
  for (uint32_t i = 0; ok && i < aobx->symbol_count; ++i) {
    obx_symbol* symbol = aobx->output_symbols[i];
    coff_symbol_record* c_symbol = coff_symbol_of(symbol);
    if (c_symbol == nullptr || c_symbol->native == nullptr) {
      ok = coff_write_alien_symbol(aobx, symbol, nullptr, &written, &names);
      continue;
    }
    // A classification that finds no section for a local symbol has
    // nothing to say here.
    const obx_error_handler_type saved = obx_set_error_handler(null_error_handler);
    // The handler is silenced for this one call only and restored right after, so errors in the
    // writing below are still reported.
    const coff_symbol_classification sym_class =
        bed->classify_symbol_hook(aobx, &c_symbol->native->u.syment);
    obx_set_error_handler(saved);
    uint8_t& n_sclass = c_symbol->native->u.syment.n_sclass;
    // The generic flags override the storage class the entry came with, and weak is tested first.
    // A global symbol that still has a weak class is turned into C_EXT, while one already
    // classified as global otherwise keeps its class.
    if ((symbol->flags & SYM_WEAK) != 0)
      n_sclass = weak_class(aobx);
    else if ((symbol->flags & SYM_LOCAL) != 0 && sym_class != coff_symbol_local)
      n_sclass = C_STAT;
    else if ((symbol->flags & SYM_GLOBAL) != 0 &&
             (sym_class != coff_symbol_global || n_sclass == C_NT_WEAK || n_sclass == C_WEAKEXT))
      n_sclass = C_EXT;
    ok = coff_write_native_symbol(aobx, c_symbol, &written, &names);
  }
  // Counts entries, auxiliary ones included, not symbols.
  cf->raw_syment_count = written;

  if (ok) {
    uint8_t size_field[coff_string_size_size];
    // The size counts its own field, so an empty string table is still written, as a size field
    // alone. The field has 32 bits, hence the limit checked next.
    const uint64_t table_size = names.string_size + coff_string_size_size;
    if (table_size > 0xffffffffu) {
      obx_set_error(obx_error_file_too_big);
      ok = false;
    } else {
      aobx->target->header_put32(table_size, size_field);
      ok = write_bytes(aobx, size_field, sizeof size_field);
    }
    // The names go out in the order they were added, each with its null, because their offsets
    // were computed from that order.
    for (uint64_t i = 0; ok && i < names.strtab_name_count; ++i)
      ok = write_bytes(aobx, names.strtab_names[i], std::strlen(names.strtab_names[i]) + 1);
  }
  std::free(names.strtab_names);
  if (!ok) return false;

  if (names.debug_size != 0) {
    const obx_section* debug = names.debug_section;
    // The section's size is expected to be the bytes used, rounded up to its alignment: 13 bytes
    // with an alignment power of 2 give 16. The bound on the power keeps the shift within 64 bits.
    const uint64_t align =
        debug != nullptr && debug->alignment_power < 63 ? uint64_t{1} << debug->alignment_power : 1;
    if (debug == nullptr || (names.debug_size + align - 1) / align * align != debug->size)
      obx_assert("/amiga/Morlane/tarvik/repo/obx/coff", 1353);
  }
  return true;
}

// Returns the total and sets line_number_count of each output section. With no symbols, the counts
// already in the sections are kept and added up.
uint32_t coff_count_linenumbers(obx* aobx) {
  const uint32_t limit = aobx->symbol_count;
  uint32_t total = 0;
  if (limit == 0) {
    // Counts a linker has already set.
    for (obx_section* s = aobx->sections; s != nullptr; s = s->next) total += s->line_number_count;
    return total;
  }
  // Reset first, so that calling this again does not count the same entries twice.
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) s->line_number_count = 0;
  for (uint32_t i = 0; i < limit; ++i) {
    coff_symbol_record* sym = coff_symbol_of(aobx->output_symbols[i]);
    if (sym == nullptr || sym->lineno == nullptr || sym->symbol.section == nullptr) continue;
    obx_section* out = output_of(sym->symbol.section);
    uint32_t count = 1;
    while (sym->lineno[count].line_number != 0) ++count;
    // Entries in a constant section are part of the total but are not recorded in the section.
    if (!is_const_section(out)) out->line_number_count += count;
    total += count;
  }
  return total;
}

// Must run after coff_write_symbols, which turns the offsets in the line entries into symbol
// indices and addresses.
bool coff_write_linenumbers(obx* aobx) {
  const coff_backend_record* bed = coff_backend_of(aobx);
  auto* buf = static_cast<uint8_t*>(obx_malloc(bed->lineno_size));
  if (buf == nullptr) return false;
  bool ok = true;
  for (obx_section* s = aobx->sections; ok && s != nullptr; s = s->next) {
    // A section without line numbers is skipped before its line_file_pos is used.
    if (s->line_number_count == 0) continue;
    if (obx_seek(aobx, s->line_file_pos, SEEK_SET) != 0) {
      ok = false;
      break;
    }
    for (uint32_t i = 0; ok && i < aobx->symbol_count; ++i) {
      coff_symbol_record* sym = coff_symbol_of(aobx->output_symbols[i]);
      if (sym == nullptr || sym->lineno == nullptr || sym->symbol.section == nullptr ||
          output_of(sym->symbol.section) != s)
        continue;
      const coff_line_entry* l = sym->lineno;
      // The function's entry is written with line number 0, which marks its offset as a symbol
      // index and not an address. The zero that ends the list in memory is not written.
      coff_internal_lineno out{l->offset, 0};
      ok = bed->swap_lineno_out(aobx, &out, buf) == bed->lineno_size &&
           write_bytes(aobx, buf, bed->lineno_size);
      for (++l; ok && l->line_number != 0; ++l) {
        out = {l->offset, l->line_number};
        ok = bed->swap_lineno_out(aobx, &out, buf) == bed->lineno_size &&
             write_bytes(aobx, buf, bed->lineno_size);
      }
    }
  }
  std::free(buf);
  return ok;
}
