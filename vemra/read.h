// The statement reader, the directive tables it dispatches through, and the
// helpers every directive shares: the shared cursor, the character tables,
// reading names, strings and expressions, ending a statement, and emitting
// data.
//
// Handlers and parsers all work on one cursor, input_line_pointer, into the
// current scrubbed buffer: a handler consumes its operands by moving it and
// leaves it just past the end of its statement, where the reader goes on.
// The handlers live in read-directives.cc (alignment, sections, space),
// read-symbols.cc (symbols, source position, messages, attributes) and
// read-data.cc (data, strings, LEB128, relocations, included files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "obx/reloc.h"
#include "vemra/expr.h"
#include "vemra/hash.h"
#include "vemra/object-stack.h"

struct asm_frag;
struct asm_symbol;
struct obx_section;

// lex_type bits.
constexpr unsigned char LEX_NAME = 1;
constexpr unsigned char LEX_BEGIN_NAME = 2;
constexpr unsigned char LEX_END_NAME = 4;

extern unsigned char lex_type[256];
// 1: NUL and newline; 2: the target's statement separators.
extern char is_end_of_line[256];

inline bool is_name_beginner(char c) {
  return (lex_type[static_cast<unsigned char>(c)] & LEX_BEGIN_NAME) != 0;
}
inline bool is_part_of_name(char c) {
  return (lex_type[static_cast<unsigned char>(c)] & LEX_NAME) != 0;
}
inline bool is_end_of_statement_char(char c) {
  return is_end_of_line[static_cast<unsigned char>(c)] != 0;
}

extern char* input_line_pointer;
extern char* buffer_limit;

// Chunk size of the assembler's object stacks; 0 is the library's default.
extern int chunksize;
// Names and strings that live as long as the run.
extern struct obstack notes;
extern struct obstack cond_obstack;

extern const char** include_dirs;
extern int include_dir_count;
extern int include_dir_maxlen;

// One row of a directive table; tables end with a row whose name is null.
// A row whose handler is null is one whose layer is not built yet: the
// reader treats it as absent.
struct pseudo_op_entry {
  const char* name;
  void (*handler)(int argument);
  int argument;
};

extern const pseudo_op_entry potable[];
constexpr size_t potable_rows = 154;
extern asm_hash_table* po_hash;
extern const char* pop_table_name;
extern int pop_override_ok;
extern asm_symbol* line_label;
extern char original_case_string[128];
extern int mri_pending_align;
extern char* scrub_string;
extern char* scrub_string_end;

void read_begin();
void pobegin();
void pop_insert(const pseudo_op_entry* table);
// The empty name is standard input.
void read_a_source_file(const char* name);
int try_macro(char terminator, const char* line);
size_t scrub_from_string(char* destination, size_t size);
char* _find_end_of_line(char* s, int mri_string, int insn, int macro_body);
char* find_end_of_line(char* s, int mri_string);
char* mri_comment_field(char* saved);
void mri_comment_end(char* position, char saved);
void generate_file_debug();
void generate_lineno_debug();
void read_print_statistics(FILE* file);

// Parsing helpers.
char* read_symbol_name();
void demand_empty_rest_of_line();
void ignore_rest_of_line();
int skip_past_char(char** cursor, char c);
int is_it_end_of_statement();
// One blank at most: the scrubber has collapsed every run into one.
inline void skip_blank() {
  if (*input_line_pointer == ' ') input_line_pointer++;
}
inline void skip_whitespace() {
  while (*input_line_pointer == ' ' || *input_line_pointer == '\t') input_line_pointer++;
}

// Expression helpers.
int64_t get_absolute_expr(asm_expr* exp);
int64_t get_absolute_expression();
char get_absolute_expression_and_terminator(int64_t* value);
obx_section* get_segmented_expression(asm_expr* exp);
obx_section* get_known_segmented_expression(asm_expr* exp);
unsigned address_bytes();
// Strings.
char* demand_copy_string(int* length);
char* demand_copy_C_string(int* length);
int next_char_of_string();
void add_include_dir(const char* path);
void input_scrub_insert_file(const char* path);
void input_scrub_insert_line(const char* line);

// Alignment, sections and space (read-directives.cc).
extern int64_t abs_section_offset;
void do_align(int power, const char* fill, int length, int max_skip);
void do_org(obx_section* section, asm_expr* exp, int fill);
void s_align_ptwo(int argument);
void s_align_bytes(int argument);
void s_data(int argument);
void s_text(int argument);
void s_struct(int argument);
void s_org(int argument);
void s_fill(int argument);
void s_space(int unit);
void s_float_space(int letter);
void s_linkonce(int argument);
void s_mri_sect(char* type);

// Symbols, source position, messages and attributes (read-symbols.cc).
extern asm_symbol* mri_common_symbol;
int64_t parse_align(int in_bytes);
void bss_alloc(asm_symbol* symbol, uint64_t size, unsigned alignment);
void assign_symbol(char* name, int mode);
void equals(char* name, int kind);
int get_linefile_number(int64_t* value);
void s_app_file_string(char* name, int appfile);
void set_zero_frag(asm_symbol* symbol);
unsigned s_vendor_attribute(int vendor);
asm_symbol* s_comm_internal(int argument,
                            asm_symbol* (*extra_parser)(int, asm_symbol*, uint64_t));
asm_symbol* s_lcomm_internal(int needs_alignment, asm_symbol* symbol, uint64_t size);
void s_abort(int argument);
void s_altmacro(int argument);
void s_comm(int argument);
void s_mri_common(int argument);
void s_lcomm(int argument);
void s_lcomm_bytes(int argument);
void s_globl(int argument);
void s_set(int mode);
void s_lsym(int argument);
void s_weakref(int argument);
void s_app_file(int appfile);
void s_app_line(int appline);
void s_end(int argument);
void s_err(int argument);
void s_errwarn(int error);
void s_fail(int argument);
void s_print(int argument);
void s_mri(int argument);
void s_gnu_attribute(int argument);

// Data (read-data.cc).
extern const char* dwarf_file_string;

struct reloc_list_entry {
  reloc_list_entry* next;
  union {
    struct {
      asm_symbol* offset_sym;
      const obx_howto* howto;
      asm_symbol* sym;
      int64_t addend;
    } a;
    struct {
      obx_section* sec;
      obx_symbol* s;
      obx_reloc r;
    } b;
  } u;
  const char* file;
  unsigned line;
};
extern reloc_list_entry* reloc_list;

void cons(int size);
void cons_worker(int size, int rva);
void s_rva(int size);
void float_cons(int letter);
void stringer(int argument);
void s_leb128(int is_signed);
void s_reloc(int argument);
void s_incbin(int argument);
void s_include(int argument);
void s_func(int end);
void do_s_func(int end, const char* prefix);
void s_ignore(int argument);
void pseudo_set(asm_symbol* symbol);
void do_parse_cons_expression(asm_expr* exp, unsigned size);
void emit_expr(asm_expr* exp, unsigned size);
void emit_expr_fix(asm_expr* exp, unsigned size, asm_frag* frag, char* where);
void emit_leb128_expr(asm_expr* exp, int is_signed);
void convert_to_bignum(asm_expr* exp);
int hex_float(int letter, char* bytes);
void stringer_append_char(int c, int bits);
unsigned sizeof_leb128(uint64_t value, int is_signed);
unsigned output_leb128(uint8_t* bytes, uint64_t value, int is_signed);
unsigned output_big_leb128(uint8_t* bytes, const uint16_t* words, int count, int is_signed);
// Appends value as a LEB128 number to the current fragment.
void out_leb128(uint64_t value, int is_signed);
