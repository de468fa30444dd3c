// The DWARF 2-4 reader that answers "which file, line and function is this
// address" for the address-to-line translator.
//
// It is lazy on every level: .debug_info is gathered once per object, units
// are parsed one after the other only until one of them knows the address,
// and a unit's line program and entry tree are decoded the first time that
// unit is asked. Everything decoded is kept for later questions. Records
// live in the arena of the descriptor that holds the debug data; the heap
// blocks (section buffers, abbreviation attribute arrays, file and directory
// arrays, function and variable file names) are freed by
// _obx_dwarf2_cleanup_debug_info.
//
// The data is untrusted: every reader takes the end of the bytes it may
// look at, and a length or offset that points outside its section makes
// the read fail instead of being followed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "obx/core/hash.h"
#include "obx/obx.h"

struct obx_section;
struct obx_symbol;

// One row of the table of DWARF section names: the name and the name of
// the compressed form (".zdebug" for ".debug").
struct dwarf_debug_section {
  const char* uncompressed_name;
  const char* compressed_name;
};

// 21 rows and a terminating row of two nulls, indexed by
// dwarf_debug_section_row.
extern const dwarf_debug_section dwarf_debug_sections[];

// Nearest source line, function and discriminator of offset in section.
// addr_size is a hint for units without a 64-bit length marker (0 counts
// as 4). *pinfo holds the object's reader state, made at the first call.
bool _obx_dwarf2_find_nearest_line(obx* aobx, const dwarf_debug_section* debug_sections,
                                   obx_section* section, obx_symbol** symbols, obx_vma offset,
                                   const char** filename_ptr, const char** functionname_ptr,
                                   unsigned* linenumber_ptr, unsigned* discriminator_ptr,
                                   unsigned addr_size, void** pinfo);
// Source file and line of a symbol; the discriminator is only cleared.
bool _obx_dwarf2_find_line(obx* aobx, obx_symbol** symbols, obx_symbol* symbol,
                           const char** filename_ptr, unsigned* linenumber_ptr,
                           unsigned* discriminator_ptr, unsigned addr_size, void** pinfo);
// After a nearest-line answer inside inlined code: the call site and the
// function that inlined the current level; each call moves one level out.
bool _obx_dwarf2_find_inliner_info(obx* aobx, const char** filename_ptr,
                                   const char** functionname_ptr, unsigned* linenumber_ptr,
                                   void** pinfo);
// Frees the heap memory of the state in *pinfo and clears the slot.
void _obx_dwarf2_cleanup_debug_info(obx* aobx, void** pinfo);
bool _obx_dwarf2_slurp_debug_info(obx* aobx, obx* debug_obx,
                                  const dwarf_debug_section* debug_sections, obx_symbol** symbols,
                                  void** pinfo);

// Rows of dwarf_debug_sections that the reader uses.
enum dwarf_debug_section_row : unsigned {
  debug_abbrev = 0,
  debug_aranges = 1,
  debug_frame = 2,
  debug_info = 3,
  debug_line = 4,
  debug_loc = 5,
  debug_macinfo = 6,
  debug_macro = 7,
  debug_pubnames = 8,
  debug_pubtypes = 9,
  debug_ranges = 10,
  debug_static_func = 11,
  debug_static_vars = 12,
  debug_str = 13,
  debug_types = 14,
  debug_sfnames = 15,
  debug_srcinfo = 16,
  debug_funcnames = 17,
  debug_typenames = 18,
  debug_varnames = 19,
  debug_weaknames = 20,
  debug_max = 21,
};

// Tags, attributes, forms and line-program opcodes the reader acts on.
constexpr uint32_t DW_TAG_entry_point = 0x03;
constexpr uint32_t DW_TAG_compile_unit = 0x11;
constexpr uint32_t DW_TAG_inlined_subroutine = 0x1d;
constexpr uint32_t DW_TAG_subprogram = 0x2e;
constexpr uint32_t DW_TAG_variable = 0x34;

constexpr uint32_t DW_AT_location = 0x02;
constexpr uint32_t DW_AT_name = 0x03;
constexpr uint32_t DW_AT_stmt_list = 0x10;
constexpr uint32_t DW_AT_low_pc = 0x11;
constexpr uint32_t DW_AT_high_pc = 0x12;
constexpr uint32_t DW_AT_comp_dir = 0x1b;
constexpr uint32_t DW_AT_abstract_origin = 0x31;
constexpr uint32_t DW_AT_decl_file = 0x3a;
constexpr uint32_t DW_AT_decl_line = 0x3b;
constexpr uint32_t DW_AT_external = 0x3f;
constexpr uint32_t DW_AT_specification = 0x47;
constexpr uint32_t DW_AT_ranges = 0x55;
constexpr uint32_t DW_AT_call_file = 0x58;
constexpr uint32_t DW_AT_call_line = 0x59;
constexpr uint32_t DW_AT_linkage_name = 0x6e;
constexpr uint32_t DW_AT_MIPS_linkage_name = 0x2007;

constexpr uint32_t DW_FORM_addr = 0x01;
constexpr uint32_t DW_FORM_block2 = 0x03;
constexpr uint32_t DW_FORM_block4 = 0x04;
constexpr uint32_t DW_FORM_data2 = 0x05;
constexpr uint32_t DW_FORM_data4 = 0x06;
constexpr uint32_t DW_FORM_data8 = 0x07;
constexpr uint32_t DW_FORM_string = 0x08;
constexpr uint32_t DW_FORM_block = 0x09;
constexpr uint32_t DW_FORM_block1 = 0x0a;
constexpr uint32_t DW_FORM_data1 = 0x0b;
constexpr uint32_t DW_FORM_flag = 0x0c;
constexpr uint32_t DW_FORM_sdata = 0x0d;
constexpr uint32_t DW_FORM_strp = 0x0e;
constexpr uint32_t DW_FORM_udata = 0x0f;
constexpr uint32_t DW_FORM_ref_addr = 0x10;
constexpr uint32_t DW_FORM_ref1 = 0x11;
constexpr uint32_t DW_FORM_ref2 = 0x12;
constexpr uint32_t DW_FORM_ref4 = 0x13;
constexpr uint32_t DW_FORM_ref8 = 0x14;
constexpr uint32_t DW_FORM_ref_udata = 0x15;
constexpr uint32_t DW_FORM_indirect = 0x16;
constexpr uint32_t DW_FORM_sec_offset = 0x17;
constexpr uint32_t DW_FORM_exprloc = 0x18;
constexpr uint32_t DW_FORM_flag_present = 0x19;
constexpr uint32_t DW_FORM_ref_sig8 = 0x20;

constexpr uint8_t DW_OP_addr = 0x03;

constexpr uint8_t DW_LNS_extended_op = 0;
constexpr uint8_t DW_LNS_copy = 1;
constexpr uint8_t DW_LNS_advance_pc = 2;
constexpr uint8_t DW_LNS_advance_line = 3;
constexpr uint8_t DW_LNS_set_file = 4;
constexpr uint8_t DW_LNS_set_column = 5;
constexpr uint8_t DW_LNS_negate_stmt = 6;
constexpr uint8_t DW_LNS_set_basic_block = 7;
constexpr uint8_t DW_LNS_const_add_pc = 8;
constexpr uint8_t DW_LNS_fixed_advance_pc = 9;
constexpr uint8_t DW_LNE_end_sequence = 1;
constexpr uint8_t DW_LNE_set_address = 2;
constexpr uint8_t DW_LNE_define_file = 3;
constexpr uint8_t DW_LNE_set_discriminator = 4;
constexpr uint8_t DW_LNE_lo_user = 0x80;

constexpr unsigned ABBREV_HASH_SIZE = 121;

struct dwarf2_attr_spec {
  uint32_t name;
  uint32_t form;
};

struct dwarf2_abbrev {
  uint32_t number;
  uint32_t tag;
  uint32_t has_children;
  uint32_t attr_count;
  dwarf2_attr_spec* attrs;
  dwarf2_abbrev* next;
};

// The bytes are not copied: data points into the section buffer.
struct dwarf2_block {
  uint32_t size;
  const uint8_t* data;
};

struct dwarf2_attribute {
  uint32_t name;
  // The real form, also after DW_FORM_indirect.
  uint32_t form;
  union {
    const char* str;
    dwarf2_block* blk;
    uint64_t val;
    int64_t sval;
  } u;
};

// The string of an attribute, none unless its form holds one.
inline const char* dwarf2_attr_string(const dwarf2_attribute* attr) {
  return attr->form == DW_FORM_string || attr->form == DW_FORM_strp ? attr->u.str : nullptr;
}

struct dwarf2_file_entry {
  const char* name;
  uint32_t dir;
  uint32_t mtime;
  uint32_t length;
};

struct dwarf2_line_row {
  dwarf2_line_row* prev;
  uint64_t address;
  char* file_name;
  uint32_t line;
  uint32_t column;
  uint32_t discriminator;
  uint8_t op_index;
  uint8_t end_sequence;
};

struct dwarf2_line_sequence {
  uint64_t low_address;
  dwarf2_line_sequence* prev_sequence;
  dwarf2_line_row* last_row;
  // After sorting: the rows lowest first, and their addresses side by side,
  // so that a lookup inside one sequence is a binary search over adjacent
  // words rather than a walk down the list.
  dwarf2_line_row** rows;
  uint64_t* row_addresses;
  uint32_t row_count;
};

struct dwarf2_line_table {
  obx* owner;
  uint32_t file_count;
  uint32_t dir_count;
  uint32_t sequence_count;
  const char* comp_dir;
  const char** dirs;
  dwarf2_file_entry* files;
  dwarf2_line_sequence* sequences;
  dwarf2_line_row* local_head;
  // The arena copy of the last file name recorded; rows of one file share it.
  char* last_file_name;
};

// [low, high); a list's first node is embedded in its owner.
struct dwarf2_range {
  dwarf2_range* next;
  uint64_t low;
  uint64_t high;
};

struct dwarf2_function {
  dwarf2_function* next;
  dwarf2_function* caller;
  char* caller_file;
  int32_t caller_line;
  char* file;
  int32_t line;
  int32_t tag;
  const char* name;
  dwarf2_range ranges;
  obx_section* section;
};

struct dwarf2_variable {
  dwarf2_variable* next;
  char* file;
  int32_t line;
  int32_t tag;
  const char* name;
  uint64_t address;
  obx_section* section;
  unsigned on_stack : 1;
};

struct obx_dwarf2_state;

// The innermost function of every address of a unit, worked out once: the
// function ranges cut at every range boundary, and for each piece the
// function that the choice of dwarf2_innermost makes there. An address
// lookup is then one binary search.
struct dwarf2_function_index {
  uint32_t bound_count;
  // Sorted; piece i is [bounds[i], bounds[i + 1]).
  uint64_t* bounds;
  // One per piece; none where no range covers the piece.
  dwarf2_function** winners;
};

// The choice of the innermost function that holds an address, among
// functions offered in the order of a unit's list: a function wins when
// one of its ranges holds the address and is strictly shorter than the
// range that made the current winner win; the first to hold the address
// wins while there is none. Inlined code may be split in pieces, so the
// measure is the winner's range that holds the address, whichever of its
// ranges that is.
struct dwarf2_innermost {
  uint64_t addr;
  dwarf2_function* best;
  uint64_t best_length;
};
void consider_function(dwarf2_innermost* choice, dwarf2_function* each);

struct dwarf2_comp_unit {
  dwarf2_comp_unit* next_unit;
  dwarf2_comp_unit* prev_unit;
  obx* owner;
  dwarf2_range ranges;
  const char* name;
  dwarf2_abbrev** abbrevs;
  int32_t error;
  const char* comp_dir;
  int32_t has_line_info;
  const uint8_t* unit_start;
  const uint8_t* section_start;
  uint64_t line_offset;
  const uint8_t* first_child;
  const uint8_t* end;
  dwarf2_line_table* line_table;
  dwarf2_function* functions;
  dwarf2_variable* variables;
  obx_dwarf2_state* state;
  int32_t version;
  uint8_t address_size;
  uint8_t offset_size;
  uint64_t base_address;
  int32_t cached;
  // Built at the first address lookup; 0 not yet, 1 built, 2 none (no
  // function has a range, or memory ran out: the list is walked).
  int32_t function_index_state;
  dwarf2_function_index* function_index;
};

struct dwarf2_adjusted_section {
  obx_section* section;
  obx_vma address;
};

struct dwarf2_section_buffer {
  uint8_t* buffer;
  uint64_t size;
};

struct dwarf2_info_node {
  void* info;
  dwarf2_info_node* next;
};

struct dwarf2_info_hash_entry {
  obx_hash_entry root;
  dwarf2_info_node* head;
};

struct dwarf2_info_hash_table {
  obx_hash_table base;
};

struct obx_dwarf2_state {
  dwarf2_comp_unit* all_units;
  dwarf2_comp_unit* last_unit;
  const dwarf_debug_section* sections;
  const uint8_t* info_ptr;
  const uint8_t* info_end;
  obx* debug_owner;
  obx_section* info_section;
  const uint8_t* info_section_start;
  uint8_t* info_memory;
  obx_symbol** symbols;
  dwarf2_section_buffer abbrev;
  dwarf2_section_buffer line;
  dwarf2_section_buffer str;
  dwarf2_section_buffer ranges;
  dwarf2_function* inliner_chain;
  int32_t adjusted_count;
  dwarf2_adjusted_section* adjusted_sections;
  int32_t hash_lookups;
  dwarf2_info_hash_table* function_hash;
  dwarf2_info_hash_table* variable_hash;
  dwarf2_comp_unit* hashed_units;
  int32_t hash_status;
  // The name of a separate debug file while it is open (its descriptor
  // keeps the pointer).
  char* debug_filename;
};

// Section loading and primitive readers. The readers of fixed-size values
// return 0 when the value would end past `end`; callers that must tell a
// short read from a zero check the room first with dwarf2_has_room.
inline bool dwarf2_has_room(const uint8_t* p, const uint8_t* end, uint64_t n) {
  return p <= end && n <= static_cast<uint64_t>(end - p);
}
// Reads a ULEB128 number at *p and moves past it; false when the number
// runs past end.
bool dwarf2_take_uleb(obx* aobx, const uint8_t** p, const uint8_t* end, uint64_t* value);
bool read_section(obx* aobx, const dwarf_debug_section* section_row, obx_symbol** symbols,
                  uint64_t offset, uint8_t** section_buffer, uint64_t* section_size);
uint64_t read_1_byte(obx* aobx, const uint8_t* buf, const uint8_t* end);
int64_t read_1_signed_byte(obx* aobx, const uint8_t* buf, const uint8_t* end);
uint64_t read_2_bytes(obx* aobx, const uint8_t* buf, const uint8_t* end);
uint64_t read_4_bytes(obx* aobx, const uint8_t* buf, const uint8_t* end);
uint64_t read_8_bytes(obx* aobx, const uint8_t* buf, const uint8_t* end);
// None when fewer than count bytes are left.
const uint8_t* read_n_bytes(obx* aobx, const uint8_t* buf, const uint8_t* end, unsigned count);
// The NUL-terminated string at buf, none when it is empty. *bytes_read is
// its length + 1; 0 (and none) when no NUL comes before end.
const char* read_string(obx* aobx, const uint8_t* buf, const uint8_t* end, unsigned* bytes_read);
// *bytes_read is 0 when the offset itself does not fit before end.
const char* read_indirect_string(dwarf2_comp_unit* unit, const uint8_t* buf, const uint8_t* end,
                                 unsigned* bytes_read);
uint64_t read_address(dwarf2_comp_unit* unit, const uint8_t* buf, const uint8_t* end);

// Abbreviations and attributes.
dwarf2_abbrev** read_abbrevs(obx* aobx, uint64_t offset, obx_dwarf2_state* state);
dwarf2_abbrev* lookup_abbrev(uint32_t number, dwarf2_abbrev** abbrevs);
void free_abbrevs(dwarf2_abbrev** abbrevs);
const uint8_t* read_attribute_value(dwarf2_attribute* attr, uint32_t form, dwarf2_comp_unit* unit,
                                    const uint8_t* info_ptr, const uint8_t* end);
const uint8_t* read_attribute(dwarf2_attribute* attr, const dwarf2_attr_spec* spec,
                              dwarf2_comp_unit* unit, const uint8_t* info_ptr, const uint8_t* end);

// Line programs.
dwarf2_line_table* decode_line_info(dwarf2_comp_unit* unit, obx_dwarf2_state* state);
bool add_line_info(dwarf2_line_table* table, uint64_t address, uint8_t op_index,
                   const char* file_name, uint32_t line, uint32_t column, uint32_t discriminator,
                   int end_sequence);
bool new_line_sorts_after(const dwarf2_line_row* new_row, const dwarf2_line_row* row);
bool sort_line_sequences(dwarf2_line_table* table);
int compare_sequences(const void* a, const void* b);
// A heap string the caller frees.
char* concat_filename(dwarf2_line_table* table, uint32_t file);
bool lookup_address_in_line_info_table(dwarf2_line_table* table, uint64_t addr,
                                       const char** filename_ptr, unsigned* linenumber_ptr,
                                       unsigned* discriminator_ptr);
void free_line_table(dwarf2_line_table* table);

// Ranges.
bool arange_add(dwarf2_comp_unit* unit, dwarf2_range* first, uint64_t low, uint64_t high);
bool read_debug_ranges(dwarf2_comp_unit* unit);
bool read_rangelist(dwarf2_comp_unit* unit, dwarf2_range* first, uint64_t offset);

// Function and variable tables.
bool lookup_address_in_function_table(dwarf2_comp_unit* unit, uint64_t addr,
                                      dwarf2_function** function_ptr,
                                      const char** functionname_ptr);
bool lookup_symbol_in_function_table(dwarf2_comp_unit* unit, obx_symbol* sym, uint64_t addr,
                                     const char** filename_ptr, unsigned* linenumber_ptr);
bool lookup_symbol_in_variable_table(dwarf2_comp_unit* unit, obx_symbol* sym, uint64_t addr,
                                     const char** filename_ptr, unsigned* linenumber_ptr);
const char* find_abstract_instance_name(dwarf2_comp_unit* unit, const dwarf2_attribute* attr);

// Info hash tables: names to lists of functions or variables.
obx_hash_entry* info_hash_table_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                        const char* string);
dwarf2_info_hash_table* create_info_hash_table(obx* aobx);
bool insert_info_hash_table(dwarf2_info_hash_table* table, const char* key, void* info,
                            bool copy_p);
dwarf2_info_node* lookup_info_hash_table(dwarf2_info_hash_table* table, const char* key);

// Reports a damaged section through the error handler and sets error 16.
void dwarf2_report_truncated(const char* section_name);
// Whether size bytes of a section read from the descriptor's file fit in
// that file. A header that claims more is damaged, and is refused before
// a buffer of the claimed size is made. Sections held in memory, and
// compressed ones (whose size is that of their data once expanded), are
// not measured against the file; neither is a file of unknown size.
bool _obx_debug_section_fits_file(obx* aobx, const obx_section* sec, uint64_t size);

// Units and lookups (dwarf2-units.cc).
dwarf2_comp_unit* parse_comp_unit(obx_dwarf2_state* state, uint64_t unit_length,
                                  const uint8_t* unit_start, unsigned offset_size);
bool scan_unit_for_symbols(dwarf2_comp_unit* unit);
bool comp_unit_contains_address(const dwarf2_comp_unit* unit, uint64_t addr);
bool comp_unit_find_nearest_line(dwarf2_comp_unit* unit, uint64_t addr, const char** filename_ptr,
                                 const char** functionname_ptr, unsigned* linenumber_ptr,
                                 unsigned* discriminator_ptr, obx_dwarf2_state* state);
bool comp_unit_maybe_decode_line_info(dwarf2_comp_unit* unit, obx_dwarf2_state* state);
bool comp_unit_find_line(dwarf2_comp_unit* unit, obx_symbol* sym, uint64_t addr,
                         const char** filename_ptr, unsigned* linenumber_ptr,
                         obx_dwarf2_state* state);
bool stash_verify_info_hash_table(obx_dwarf2_state* state);
