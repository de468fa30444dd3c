// Canonical symbols: the generic operations every format shares.
//
// A symbol's class letter is the one-character summary that symbol listings
// print. The precedence of the tests matters: the kind of section (common,
// undefined, indirect) beats the binding, the binding beats the section's
// name, and the name beats the section's flags.
#include "obx/symbol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

// The section field holds a prefix to match, not a whole name. The letter is the one for a local
// symbol; obx_decode_symclass raises it for a global one.
struct section_to_type {
  const char* section;
  char type;
};

// Section name prefixes and their letters, tried in this order.
constexpr section_to_type stt[] = {
    {".bss", 'b'},
    {"code", 't'},
    {".data", 'd'},
    {"*DEBUG*", 'N'},
    {".debug", 'N'},
    {".drectve", 'i'},
    {".edata", 'e'},
    {".fini", 't'},
    {".idata", 'i'},
    {".init", 't'},
    {".pdata", 'p'},
    {".rdata", 'r'},
    {".rodata", 'r'},
    {".sbss", 's'},
    {".scommon", 'c'},
    {".sdata", 'g'},
    {".text", 't'},
    {"vars", 'd'},
    {"zerovars", 'b'},
};
// No prefix here begins another, so each name matches at most one row. A new row that breaks this
// must stand after the longer prefix, since the first match wins.
static_assert(std::size(stt) == 19);

// Works on ASCII alone, whatever the locale. 'N' and '?' pass through unchanged.
char to_upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// The zeroed memory leaves name and section null and the flags empty; only the owner is filled in.
obx_symbol* _obx_generic_make_empty_symbol(obx* aobx) {
  auto* sym = static_cast<obx_symbol*>(obx_zalloc(aobx, sizeof(obx_symbol)));
  if (sym == nullptr) return nullptr;
  sym->owner = aobx;
  return sym;
}

// Keeps the caller's array by pointer, so it must outlive its use as the output's symbols. A
// refused call leaves the previous table in place.
bool obx_set_symtab(obx* aobx, obx_symbol** location, uint32_t symcount) {
  if (aobx->format != OBX_FORMAT_OBJECT || aobx->direction == OBX_DIR_READ ||
      aobx->direction == OBX_DIR_BOTH) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  aobx->output_symbols = location;
  aobx->symbol_count = symcount;
  return true;
}

// Symbols that can't be local, or have no name, are settled here, so the target's callback never
// receives a null name from this function.
bool obx_is_local_label(obx* aobx, obx_symbol* sym) {
  constexpr uint32_t never_local = SYM_GLOBAL | SYM_WEAK | SYM_SECTION_SYM | SYM_FILE;
  // Stops the build if one of these flags is renumbered.
  static_assert(never_local == 0x4182);
  if ((sym->flags & never_local) != 0 || sym->name == nullptr) return false;
  return aobx->target->is_local_label_name(aobx, sym->name);
}

// Prints the address and then seven flag columns of fixed width, with a blank for a flag that is
// not set. The arg must be a FILE pointer.
void obx_print_symbol_vandf(obx* aobx, void* arg, obx_symbol* symbol) {
  auto* file = static_cast<FILE*>(arg);
  const uint32_t type = symbol->flags;
  const obx_vma value =
      symbol->section != nullptr ? symbol->value + symbol->section->vma : symbol->value;
  obx_fprintf_vma(aobx, file, value);

  char binding = ' ';
  // Local and global together print '!', and 'u' appears only when neither of them is set.
  if ((type & SYM_LOCAL) != 0)
    binding = (type & SYM_GLOBAL) != 0 ? '!' : 'l';
  else if ((type & SYM_GLOBAL) != 0)
    binding = 'g';
  else if ((type & SYM_UNIQUE) != 0)
    binding = 'u';
  const char indirect = (type & SYM_INDIRECT) != 0            ? 'I'
                        : (type & SYM_INDIRECT_FUNCTION) != 0 ? 'i'
                                                              : ' ';
  const char debugging = (type & SYM_DEBUGGING) != 0 ? 'd' : (type & SYM_DYNAMIC) != 0 ? 'D' : ' ';
  const char kind = (type & SYM_FUNCTION) != 0 ? 'F'
                    : (type & SYM_FILE) != 0   ? 'f'
                    : (type & SYM_OBJECT) != 0 ? 'O'
                                               : ' ';
  std::fprintf(file, " %c%c%c%c%c%c%c", binding, (type & SYM_WEAK) != 0 ? 'w' : ' ',
               (type & SYM_CONSTRUCTOR) != 0 ? 'C' : ' ', (type & SYM_WARNING) != 0 ? 'W' : ' ',
               indirect, debugging, kind);
}

// Compares only as many characters as the prefix has, so ".text.startup" gives 't', while
// "my.text" and ".bs" give '?'.
char coff_section_type(const char* s) {
  for (const section_to_type& t : stt)
    if (std::strncmp(s, t.section, std::strlen(t.section)) == 0) return t.type;
  return '?';
}

// Earlier tests hide later ones: code beats data, and read-only data gives 'r' even when it is
// also small. A section without contents is answered before the debugging test, so it gets 's' or
// 'b' even if it is marked as debugging.
char decode_section_type(const obx_section* section) {
  const uint32_t flags = section->flags;
  if ((flags & SEC_CODE) != 0) return 't';
  if ((flags & SEC_DATA) != 0) {
    if ((flags & SEC_READONLY) != 0) return 'r';
    if ((flags & SEC_SMALL_DATA) != 0) return 'g';
    return 'd';
  }
  if ((flags & SEC_HAS_CONTENTS) == 0) return (flags & SEC_SMALL_DATA) != 0 ? 's' : 'b';
  if ((flags & SEC_DEBUGGING) != 0) return 'N';
  if ((flags & SEC_READONLY) != 0) return 'n';
  return '?';
}

char obx_decode_symclass(const obx_symbol* symbol) {
  const obx_section* sec = symbol->section;
  const uint32_t flags = symbol->flags;
  if (sec != nullptr && obx_is_com_section(sec)) return 'C';
  if (sec == obx_und_section_ptr) {
    if ((flags & SYM_WEAK) != 0) return (flags & SYM_OBJECT) != 0 ? 'v' : 'w';
    return 'U';
  }
  if (sec == obx_ind_section_ptr) return 'I';
  // Tested before weak, so a symbol with both flags gives 'i'.
  if ((flags & SYM_INDIRECT_FUNCTION) != 0) return 'i';
  if ((flags & SYM_WEAK) != 0) return (flags & SYM_OBJECT) != 0 ? 'V' : 'W';
  if ((flags & SYM_UNIQUE) != 0) return 'u';
  // Weak and unique symbols have already returned, so they need no local or global flag to get a
  // letter.
  if ((flags & (SYM_GLOBAL | SYM_LOCAL)) == 0) return '?';

  char c;
  if (sec == obx_abs_section_ptr) {
    c = 'a';
  } else if (sec != nullptr) {
    c = coff_section_type(sec->name);
    // Flags decide only when the name matched no prefix: ".bss" stays 'b' even if it is flagged as
    // code.
    if (c == '?') c = decode_section_type(sec);
  } else {
    return '?';
  }
  return (flags & SYM_GLOBAL) != 0 ? to_upper_ascii(c) : c;
}

bool obx_is_undefined_symclass(char symclass) {
  return symclass == 'U' || symclass == 'w' || symclass == 'v';
}

// Undefined symbols report 0 whatever value they carry. Others report an address: 0x10 in a
// section at 0x1000 gives 0x1010.
void obx_symbol_info(obx_symbol* symbol, obx_symbol_info_record* ret) {
  ret->type = obx_decode_symclass(symbol);
  if (obx_is_undefined_symclass(ret->type))
    ret->value = 0;
  else
    ret->value = symbol->value + (symbol->section != nullptr ? symbol->section->vma : 0);
  ret->name = symbol->name;
}

// On success the caller owns the array and frees it, even when the count is 0. If the size bound
// is 0 or something fails, neither output is written, so a caller should set the pointer to null
// beforehand.
int64_t _obx_generic_read_minisymbols(obx* aobx, bool dynamic, void** minisymsp,
                                      unsigned* sizep) {
  const obx_target* target = aobx->target;
  obx_symbol** syms = nullptr;
  int64_t symcount;
  const int64_t storage =
      dynamic ? target->get_dynamic_symtab_upper_bound(aobx) : target->get_symtab_upper_bound(aobx);
  if (storage < 0) goto error_return;
  if (storage == 0) return 0;

  syms = static_cast<obx_symbol**>(obx_malloc(static_cast<obx_size_type>(storage)));
  if (syms == nullptr) goto error_return;
  symcount = dynamic ? target->canonicalize_dynamic_symtab(aobx, syms)
                     : target->canonicalize_symtab(aobx, syms);
  if (symcount < 0) goto error_return;

  *minisymsp = syms;
  *sizep = sizeof(obx_symbol*);
  return symcount;

// Reached with syms still null when the bound or the allocation failed, which free accepts. The
// error set here replaces an earlier one.
error_return:
  obx_set_error(obx_error_no_symbols);
  std::free(syms);
  return -1;
}

// A minisymbol here is one element of the array of symbol pointers, so a single dereference yields
// the full symbol.
obx_symbol* _obx_generic_minisymbol_to_symbol(obx*, bool, const void* minisym, obx_symbol*) {
  return *static_cast<obx_symbol* const*>(minisym);
}

// Orders records by their leading 64-bit key. Copying the keys out avoids relying on alignment,
// and comparing rather than subtracting avoids a difference that wraps or is cut down to int.
int cmpindexentry(const void* a, const void* b) {
  uint64_t va;
  uint64_t vb;
  std::memcpy(&va, a, sizeof va);
  std::memcpy(&vb, b, sizeof vb);
  if (va < vb) return -1;
  if (va > vb) return 1;
  return 0;
}
