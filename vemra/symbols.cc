// Interim symbol table: records only.

#include "vemra/symbols.h"

#include <libiberty/libiberty.h>

asm_symbol* symbol_rootP;

namespace {

asm_symbol* symbol_lastP;

asm_symbol* record(const char* name, obx_section* section, uint64_t value, asm_frag* frag,
                   bool local) {
  // Kept for the whole run, like every symbol of the assembler.
  auto* s = static_cast<asm_symbol*>(xmalloc(sizeof(asm_symbol)));
  *s = asm_symbol{name, section, value, frag, nullptr, false, local, local};
  if (symbol_lastP != nullptr)
    symbol_lastP->next = s;
  else
    symbol_rootP = s;
  symbol_lastP = s;
  return s;
}

}  // namespace

void symbol_begin() {
  symbol_rootP = nullptr;
  symbol_lastP = nullptr;
}

void dot_symbol_init() {}

asm_symbol* symbol_next(asm_symbol* s) { return s->next; }

asm_symbol* local_symbol_make(const char* name, obx_section* section, uint64_t value,
                              asm_frag* frag) {
  return record(name, section, value, frag, true);
}

asm_symbol* symbol_new(const char* name, obx_section* section, uint64_t value, asm_frag* frag) {
  return record(name, section, value, frag, false);
}

void S_SET_VOLATILE(asm_symbol* s) { s->is_volatile = true; }
void symbol_table_insert(asm_symbol* s) { s->in_table = true; }
void symbol_print_statistics(FILE*) {}
