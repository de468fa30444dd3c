// The object writer: turns the sections, fragments, symbols and fix-ups of
// the assembly into the contents, symbol table and relocations of the
// output, which the library writes when the output is closed.
#pragma once

#include <cstdio>

struct asm_fixup;
struct asm_frag;
struct asm_symbol;
struct obx;
struct obx_reloc;
struct obx_section;
struct reloc_list_entry;

// The absolute section's symbol: what a relocation without a symbol names.
extern asm_symbol* abs_section_sym;

void write_object_file();
void write_print_statistics(FILE* file);

// The writer's steps, each for one section of the output.
void renumber_sections(obx* output, obx_section* sec, void* counter);
void chain_frchains_together(obx* output, obx_section* sec, void* unused);
void merge_data_into_text();
void size_seg(obx* output, obx_section* sec, void* unused);
void cvt_frag_to_fill(obx_section* sec, asm_frag* frag);
void set_symtab();
void compress_debug(obx* output, obx_section* sec, void* unused);
void write_contents(obx* output, obx_section* sec, void* unused);

// Fix-up resolution and relocation output (write-relocs.cc).
void resolve_reloc_expr_symbols();
void adjust_reloc_syms(obx* output, obx_section* sec, void* unused);
void fix_segment(obx* output, obx_section* sec, void* unused);
void fixup_segment(asm_fixup* fixp, obx_section* sec);
void write_relocs(obx* output, obx_section* sec, void* unused);
void install_reloc(obx_section* sec, obx_reloc* reloc, asm_frag* frag, const char* file,
                   unsigned line);
asm_frag* get_frag_for_reloc(asm_frag* last, obx_section* sec, const reloc_list_entry* r);
void print_fixup(const asm_fixup* fixp);
