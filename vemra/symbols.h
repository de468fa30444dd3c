// The assembler's symbol table.
//
// Interim: until the symbol layer exists, the symbols the driver defines
// from the command line (".vemraversion." and --defsym) are only recorded,
// on a chain in the order they are made.
#pragma once

#include <cstdint>
#include <cstdio>

struct asm_frag;
struct obx_section;

struct asm_symbol {
  const char* name;
  obx_section* section;
  uint64_t value;
  asm_frag* frag;
  asm_symbol* next;
  bool is_volatile;
  bool local;  // made with local_symbol_make
  bool in_table;
};

// The first symbol of the chain.
extern asm_symbol* symbol_rootP;

void symbol_begin();
void dot_symbol_init();
asm_symbol* symbol_next(asm_symbol* s);
asm_symbol* local_symbol_make(const char* name, obx_section* section, uint64_t value,
                              asm_frag* frag);
asm_symbol* symbol_new(const char* name, obx_section* section, uint64_t value, asm_frag* frag);
void S_SET_VOLATILE(asm_symbol* s);
void symbol_table_insert(asm_symbol* s);
void symbol_print_statistics(FILE* file);
