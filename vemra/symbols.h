// The assembler's symbols: the two name tables, the ordered symbol chain
// that becomes the object's symbol table, label definition, cloning, the
// accessors every other layer reads and changes symbols through, and the
// resolution of a symbol's value from its expression (symbol-values.cc).
//
// Every accessor takes both symbol forms (records.h). Where an operation
// needs what only a full symbol has, it first converts a small local symbol;
// a converted small record leads to its full symbol from then on.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vemra/local-labels.h"
#include "vemra/records.h"

struct asm_hash_table;

// The name every symbol the assembler makes up for an expression or a
// temporary label carries; the byte 0x01 keeps it local and unspellable.
constexpr char fake_label_name[] = "L0\001";
// Marker bytes of the internal names of dollar and local labels.
constexpr char dollar_label_char = '\001';
constexpr char local_label_char = '\002';

// The chain, in output symbol-table order.
extern asm_symbol* symbol_rootP;
extern asm_symbol* symbol_lastP;
extern asm_hash_table* sy_hash;
extern asm_hash_table* local_hash;
extern unsigned long local_symbol_count;
extern unsigned long local_symbol_conversion_count;
// "." in expressions: outside the chain and the tables.
extern asm_symbol dot_symbol;
// Set once the chain has been handed to the library; nothing may join it.
extern int symbol_table_frozen;
// Set by the object writer once addresses are final.
extern int finalize_syms;

void symbol_begin();
void dot_symbol_init();

asm_symbol* symbol_create(const char* name, obx_section* section, uint64_t value, asm_frag* frag);
asm_symbol* symbol_new(const char* name, obx_section* section, uint64_t value, asm_frag* frag);
asm_symbol* local_symbol_make(const char* name, obx_section* section, uint64_t value,
                              asm_frag* frag);
asm_symbol* local_symbol_convert(asm_symbol* symbol);
void symbol_table_insert(asm_symbol* symbol);
asm_symbol* symbol_make(const char* name);
asm_symbol* symbol_find_or_make(const char* name);
asm_symbol* symbol_find(const char* name);
asm_symbol* symbol_find_noref(const char* name, int noref);
asm_symbol* symbol_find_exact(const char* name);
asm_symbol* symbol_find_exact_noref(const char* name, int noref);
asm_symbol* symbol_temp_new(obx_section* section, uint64_t value, asm_frag* frag);
asm_symbol* symbol_temp_new_now();
asm_symbol* symbol_temp_make();
asm_symbol* colon(const char* name);
void define_sym_at_dot(asm_symbol* symbol);
void symbol_set_value_now(asm_symbol* symbol);
asm_symbol* symbol_clone(asm_symbol* symbol, int replace);
asm_symbol* symbol_clone_if_forward_ref(asm_symbol* symbol, int is_forward);

// The chain. An unconverted small local symbol is an internal error here.
void symbol_append(asm_symbol* addme, asm_symbol* target, asm_symbol** rootPP,
                   asm_symbol** lastPP);
void symbol_insert(asm_symbol* addme, asm_symbol* target, asm_symbol** rootPP,
                   asm_symbol** lastPP);
// The symbol keeps its own links, so a walk may go on from it.
void symbol_remove(asm_symbol* symbol, asm_symbol** rootPP, asm_symbol** lastPP);
void symbol_clear_list_pointers(asm_symbol* symbol);
asm_symbol* symbol_next(asm_symbol* symbol);
asm_symbol* symbol_previous(asm_symbol* symbol);
void verify_symbol_chain(asm_symbol* root, asm_symbol* last);

const char* S_GET_NAME(asm_symbol* symbol);
void S_SET_NAME(asm_symbol* symbol, const char* name);
obx_section* S_GET_SEGMENT(asm_symbol* symbol);
void S_SET_SEGMENT(asm_symbol* symbol, obx_section* section);
uint64_t S_GET_VALUE(asm_symbol* symbol);
void S_SET_VALUE(asm_symbol* symbol, uint64_t value);
asm_expr* symbol_get_value_expression(asm_symbol* symbol);
void symbol_set_value_expression(asm_symbol* symbol, const asm_expr* expression);
int64_t* symbol_X_add_number(asm_symbol* symbol);
asm_frag* symbol_get_frag(asm_symbol* symbol);
void symbol_set_frag(asm_symbol* symbol, asm_frag* frag);
obx_symbol* symbol_get_obxsym(asm_symbol* symbol);
void symbol_set_obxsym(asm_symbol* symbol, obx_symbol* obxsym);
asm_elf_symbol_data* symbol_get_obj(asm_symbol* symbol);
void symbol_set_obj(asm_symbol* symbol, const asm_elf_symbol_data* obj);

int S_IS_DEFINED(asm_symbol* symbol);
int S_IS_COMMON(asm_symbol* symbol);
int S_IS_EXTERNAL(asm_symbol* symbol);
int S_IS_WEAK(asm_symbol* symbol);
int S_IS_WEAKREFR(asm_symbol* symbol);
int S_IS_WEAKREFD(asm_symbol* symbol);
int S_IS_VOLATILE(asm_symbol* symbol);
int S_IS_FORWARD_REF(asm_symbol* symbol);
int S_IS_FUNCTION(asm_symbol* symbol);
int S_IS_DEBUG(asm_symbol* symbol);
int S_IS_STABD(asm_symbol* symbol);
int S_IS_LOCAL(asm_symbol* symbol);
int S_FORCE_RELOC(asm_symbol* symbol, int strict);
int S_CAN_BE_REDEFINED(asm_symbol* symbol);

void S_SET_EXTERNAL(asm_symbol* symbol);
void S_CLEAR_EXTERNAL(asm_symbol* symbol);
void S_SET_WEAK(asm_symbol* symbol);
void S_SET_WEAKREFR(asm_symbol* symbol);
void S_CLEAR_WEAKREFR(asm_symbol* symbol);
void S_SET_WEAKREFD(asm_symbol* symbol);
void S_CLEAR_WEAKREFD(asm_symbol* symbol);
void S_SET_THREAD_LOCAL(asm_symbol* symbol);
void S_SET_VOLATILE(asm_symbol* symbol);
void S_CLEAR_VOLATILE(asm_symbol* symbol);
void S_SET_FORWARD_REF(asm_symbol* symbol);

void symbol_mark_used(asm_symbol* symbol);
void symbol_clear_used(asm_symbol* symbol);
int symbol_used_p(asm_symbol* symbol);
void symbol_mark_used_in_reloc(asm_symbol* symbol);
void symbol_clear_used_in_reloc(asm_symbol* symbol);
int symbol_used_in_reloc_p(asm_symbol* symbol);
void symbol_mark_mri_common(asm_symbol* symbol);
void symbol_clear_mri_common(asm_symbol* symbol);
int symbol_mri_common_p(asm_symbol* symbol);
void symbol_mark_written(asm_symbol* symbol);
void symbol_clear_written(asm_symbol* symbol);
int symbol_written_p(asm_symbol* symbol);
void symbol_mark_resolved(asm_symbol* symbol);
int symbol_resolved_p(asm_symbol* symbol);
int symbol_section_p(asm_symbol* symbol);
int symbol_equated_p(asm_symbol* symbol);
int symbol_equated_reloc_p(asm_symbol* symbol);
int symbol_constant_p(asm_symbol* symbol);
int symbol_shadow_p(asm_symbol* symbol);
int symbol_same_p(asm_symbol* a, asm_symbol* b);
void copy_symbol_attributes(asm_symbol* dest, asm_symbol* src);

void symbol_print_statistics(FILE* file);
// Debugging dumps to the error stream; nothing in the assembler calls them.
void print_symbol_value(asm_symbol* symbol);
void print_expr(const asm_expr* expression);

// Value resolution (symbol-values.cc).
uint64_t resolve_symbol_value(asm_symbol* symbol);
int snapshot_symbol(asm_symbol** symbolPP, uint64_t* valueP, obx_section** segP,
                    asm_frag** fragPP);
void resolve_local_symbol_values();
void report_op_error(asm_symbol* symbol, asm_symbol* left, expr_operator op, asm_symbol* right);
