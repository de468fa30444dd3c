// The records the assembler core shares between its layers: the value of
// an expression, the two symbol records, a fragment of section contents,
// the fragment chain of one subsection and the assembler's data of one
// section. The operations on them live with their layers (expr.h,
// symbols.h, frags.h, subsegs.h); this header holds only the layouts, so
// that every layer can include it without pulling in the others.
//
// Symbols come in two forms. A full symbol (asm_symbol) owns a library
// symbol and sits in the symbol chain; a small local symbol
// (asm_local_symbol) is what a local label gets until something needs it in
// full. Both begin with the same flag word, so any asm_symbol pointer may
// point at either and is told apart by its local_symbol bit.
#pragma once

#include <obstack.h>

#include <cstddef>
#include <cstdint>

#include "vemra/config/obj-elf.h"

struct obx_section;
struct obx_symbol;
struct asm_fixup;
struct listing_line;
struct asm_symbol;
struct asm_frag;

// What an asm_expr means. Codes 0 to 6 are operand kinds, the rest
// operators; the numbers are part of the record's meaning and never change.
enum expr_operator : uint8_t {
  OP_ILLEGAL = 0,
  OP_ABSENT = 1,
  OP_CONSTANT = 2,
  OP_SYMBOL = 3,
  OP_SYMBOL_RVA = 4,
  OP_REGISTER = 5,
  OP_BIG = 6,
  OP_UMINUS = 7,
  OP_BIT_NOT = 8,
  OP_LOGICAL_NOT = 9,
  OP_MULTIPLY = 10,
  OP_DIVIDE = 11,
  OP_MODULUS = 12,
  OP_LSHIFT = 13,
  OP_RSHIFT = 14,
  OP_BIT_IOR = 15,
  OP_BIT_OR_NOT = 16,
  OP_BIT_XOR = 17,
  OP_BIT_AND = 18,
  OP_ADD = 19,
  OP_SUBTRACT = 20,
  OP_EQ = 21,
  OP_NE = 22,
  OP_LT = 23,
  OP_LE = 24,
  OP_GE = 25,
  OP_GT = 26,
  OP_LOGICAL_AND = 27,
  OP_LOGICAL_OR = 28,
  OP_INDEX = 29,
  // Reserved for operators of a target; this target defines none.
  OP_MD1 = 30, OP_MD2, OP_MD3, OP_MD4, OP_MD5, OP_MD6, OP_MD7, OP_MD8,
  OP_MD9, OP_MD10, OP_MD11, OP_MD12, OP_MD13, OP_MD14, OP_MD15, OP_MD16,
  OP_MD17, OP_MD18, OP_MD19, OP_MD20, OP_MD21, OP_MD22, OP_MD23, OP_MD24,
  OP_MD25, OP_MD26, OP_MD27, OP_MD28, OP_MD29, OP_MD30, OP_MD31, OP_MD32,
  OP_MAX = 62,
};
static_assert(OP_MD32 == 61, "32 target operators end just below OP_MAX");

// How far the parser folds: evaluate also folds a whole expression at its
// end; defer keeps every name a symbol reference and clones nothing.
enum expr_mode : int {
  EXPR_MODE_EVALUATE = 0,
  EXPR_MODE_NORMAL = 1,
  EXPR_MODE_DEFER = 2,
};

struct asm_expr {
  asm_symbol* add_symbol;
  asm_symbol* op_symbol;
  // The constant, register number or offset; for OP_BIG the littlenum
  // count (> 0) or the float marker (<= 0). Arithmetic on it is done in
  // uint64_t and converted back.
  int64_t add_number;
  expr_operator op;
  unsigned unsigned_flag : 1;
  unsigned md_word : 16;
};
static_assert(sizeof(asm_expr) == 32, "an expression is three words and its kind");

// The flag word both symbol records begin with.
struct asm_symbol_flags {
  unsigned local_symbol : 1;
  unsigned written : 1;
  unsigned resolved : 1;
  // Resolution under way (loop detection); forward-reference cloning uses
  // it as its recursion guard too.
  unsigned resolving : 1;
  unsigned used_in_reloc : 1;
  unsigned used : 1;
  unsigned is_volatile : 1;
  unsigned forward_ref : 1;
  unsigned mri_common : 1;
  unsigned weakrefr : 1;
  unsigned weakrefd : 1;
};
static_assert(sizeof(asm_symbol_flags) == 4, "the symbol flags are one 32-bit word");

struct asm_symbol {
  asm_symbol_flags flags;
  obx_symbol* obxsym;
  asm_expr value;
  asm_symbol* next;
  asm_symbol* previous;
  // The value is relative to this fragment's address.
  asm_frag* frag;
  asm_elf_symbol_data obj;
};

struct asm_local_symbol {
  asm_symbol_flags flags;  // only local_symbol and resolved are used
  // reg_section marks a record that was converted to a full symbol.
  obx_section* section;
  const char* name;
  union {
    asm_frag* frag;
    asm_symbol* real;  // once converted
  };
  // Offset in the fragment; once resolved, the final address.
  uint64_t value;
};

static_assert(offsetof(asm_symbol, flags) == 0 && offsetof(asm_local_symbol, flags) == 0,
              "both symbol records begin with the flag word");

// What the variable part of a fragment is.
enum frag_kind : uint32_t {
  FRAG_DUMMY = 0,
  FRAG_FILL = 1,
  FRAG_ALIGN = 2,
  FRAG_ALIGN_CODE = 3,
  FRAG_ALIGN_TEST = 4,
  FRAG_ORG = 5,
  FRAG_BROKEN_WORD = 6,
  FRAG_MACHINE_DEPENDENT = 7,
  FRAG_SPACE = 8,
  FRAG_LEB128 = 9,
  FRAG_CFA = 10,
  FRAG_DWARF2DBG = 11,
};

// A fragment header; its bytes (the fixed part, then the unit of the
// variable part) follow it directly in the same allocation.
struct asm_frag {
  uint64_t address;
  uint64_t last_address;
  int64_t fix;
  int64_t var;
  // By kind: fill repeat count, alignment power, org offset, LEB128 size,
  // or the constant of a space, call-frame or line-program part.
  int64_t offset;
  asm_symbol* symbol;
  char* opcode;
  asm_frag* next;
  const char* file;
  uint32_t line;
  listing_line* list_entry;
  unsigned has_code : 1;
  unsigned insn_addr : 6;
  frag_kind kind;
  // By kind: the most an alignment may skip (0: any), the signed flag of a
  // LEB128, or the call-frame and line layers' own data.
  uint32_t subtype;
  char literal[];
};
// The header size the chunk rule of frag_grow counts with.
constexpr uint64_t frag_header_size = 100;
static_assert(offsetof(asm_frag, literal) == frag_header_size,
              "a fragment's bytes start 100 bytes after its header");

struct asm_frchain {
  asm_frag* root;
  asm_frag* last;
  // The section's next chain, in ascending subsection order.
  asm_frchain* next;
  int subsection;
  asm_fixup* fix_root;
  asm_fixup* fix_tail;
  struct obstack storage;
  // The chain's open fragment, saved while another chain is current.
  asm_frag* frag_now;
  void* cfi_data;
};

struct asm_section_info {
  asm_frchain* frchain;
  unsigned stab_done : 1;
  // No contents even when the section has fragments (.bss).
  unsigned bss : 1;
  asm_fixup* fix_root;
  asm_fixup* fix_tail;
  obx_section* obxsec;
  asm_symbol* sym;
  // A stabs string section's size, or a stabs section's first bytes.
  union {
    uint64_t size;
    char* bytes;
  } stab;
};
