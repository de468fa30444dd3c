// The ELF object layer of the assembler: the directives that only ELF
// output has, the ELF part of every symbol, and the hooks through which the
// reader and the object writer let ELF have its say.
//
// Sections (obj-elf-section.cc): .section and its relatives choose or make
// a section by name and group, reconcile what the directive asks for with
// the output format's table of special sections, and keep the remembered
// previous section and the stack of pushed ones. Symbols
// (obj-elf-symbol.cc): binding, visibility, type, size, versions and the
// C++ virtual-table annotations, with .ident and .version. The final
// passes (obj-elf.cc): pending sizes and versioned names applied, unused
// weak and versioned references dropped, one SHT_GROUP section per group,
// and the header entries of the stabs sections.
//
// The ELF properties themselves live in the library's records: a section's
// ELF type, flags and group in its elf_section_info, a symbol's size,
// st_other and common alignment in its elf_symbol_record.
#pragma once

#include <cstddef>
#include <cstdint>

struct asm_expr;
struct asm_symbol;
struct obx;
struct obx_section;

// The ELF part of every assembler symbol.
struct asm_elf_symbol_data {
  // Set by .local and for group signatures: .comm then allocates locally.
  int local;
  // A pending .size expression, owned by the record.
  asm_expr* size;
  // The name given by .symver, owned by the record.
  char* versioned_name;
};
static_assert(sizeof(asm_elf_symbol_data) == 3 * sizeof(void*), "three words");

// ---- Start-up and the directive table (obj-elf.cc) ----

// Also starts the layer afresh: no previous section, an empty stack, no
// .comment yet.
void elf_begin();
void elf_obj_read_begin_hook();
void elf_pop_insert();

// The section .comm puts global common symbols in.
extern obx_section* elf_com_section_ptr;

// ---- Section directives (obj-elf-section.cc) ----

// Where .previous goes back to; set whenever a section directive switches.
extern obx_section* previous_section;
extern int previous_subsection;

// One .pushsection: the place to return to and what was previous there.
struct section_stack_entry {
  section_stack_entry* next;
  obx_section* seg;
  obx_section* prev_seg;
  int subseg;
  int prev_subseg;
};
extern section_stack_entry* section_stack;

// Switches to, making it when needed, the section of that name and group.
// type 0 and attr 0 take what the special-section table says; entsize
// counts only with SHF_MERGE in attr.
void obj_elf_change_section(const char* name, int type, uint64_t attr, uint32_t entsize,
                            const char* group_name, int linkonce, int push);
// The name at the cursor, copied for the run; null after an error.
char* obj_elf_section_name();
uint64_t obj_elf_parse_section_letters(const char* str, size_t len, bool* is_clone);
int obj_elf_section_type(const char* str, size_t len, bool warn);
uint64_t obj_elf_section_word(const char* str, size_t len, int* type);
// The find-section condition: the section's group is group_name (both may
// be none).
bool get_section(obx* output, obx_section* sec, void* group_name);
void obj_elf_section_change_hook();

void obj_elf_section(int push);
void obj_elf_previous(int ignored);
void obj_elf_popsection(int ignored);
void obj_elf_subsection(int ignored);
void obj_elf_data(int argument);
void obj_elf_text(int argument);
void obj_elf_struct(int argument);
void obj_elf_line(int ignored);
// The target's .rdata and .rodata: .section .rodata without flags or type.
void ppc_elf_rdata(int ignored);

// ---- Symbol directives and hooks (obj-elf-symbol.cc) ----

// Made by the first .ident.
extern obx_section* comment_section;

void elf_obj_symbol_new_hook(asm_symbol* symbol);
void elf_copy_symbol_attributes(asm_symbol* dest, asm_symbol* src);
void elf_file_symbol(const char* name, int appfile);

uint64_t elf_s_get_size(asm_symbol* symbol);
void elf_s_set_size(asm_symbol* symbol, uint64_t size);
// A common symbol's alignment in bytes.
uint64_t elf_s_get_align(asm_symbol* symbol);
void elf_s_set_align(asm_symbol* symbol, uint64_t align);
unsigned elf_s_get_other(asm_symbol* symbol);
void elf_s_set_other(asm_symbol* symbol, unsigned other);

asm_symbol* get_sym_from_input_line_and_check();
asm_symbol* elf_common_parse(int ignored, asm_symbol* symbol, uint64_t size);
// The type word at the cursor, NUL-ended in place; *cp gets the character
// the NUL replaced.
const char* obj_elf_type_name(char* cp);

void obj_elf_common(int is_common);
void obj_elf_tls_common(int ignored);
void obj_elf_lcomm(int ignored);
void obj_elf_local(int ignored);
void obj_elf_weak(int ignored);
void obj_elf_visibility(int visibility);
void obj_elf_symver(int ignored);
void obj_elf_vtable_inherit(int ignored);
void obj_elf_vtable_entry(int ignored);
void obj_elf_size(int ignored);
void obj_elf_type(int ignored);
void obj_elf_ident(int ignored);
void obj_elf_version(int ignored);

// ---- Stabs sections (obj-elf.cc) ----

// Reserves the header entry of a stabs section the stabs directives start,
// its first word the offset of the input file's name among the strings.
void obj_elf_init_stab_section(obx_section* seg);

// ---- The object writer's passes (obj-elf.cc) ----

// punt: set to drop the symbol from the output.
void elf_frob_symbol(asm_symbol* symbol, int* punt);
void elf_frob_file_before_adjust();
// Makes the group sections.
void elf_adjust_symtab();
// Fills in the header entry of every stabs section.
void elf_frob_file();
void elf_frob_file_after_relocs();
