// The COFF helpers: what every COFF-family back end shares.
//
// A COFF object is a file header, an optional header, a table of section
// headers, the sections' contents, relocations and line numbers, and one
// table of fixed-size entries: each symbol followed by its auxiliary
// entries, then a string table for the names that do not fit an entry.
// Record layouts and a few decisions (which section flags a header means,
// which names live in ".debug") differ between the COFF variants, so the
// helpers see a file only through a back-end record of swap routines,
// external sizes and hooks (coff_backend_record), reached from the vector's
// back-end data.
//
// The reader holds the symbol table in two forms: the raw entries while they
// are needed, and a normalised native table whose names are text and whose
// links between entries (a function's end, a tag, the next file) are
// pointers. Writing renumbers the entries for the output and turns the
// pointers back into indices. The data is untrusted: every count, index and
// offset is checked against the file, the table or the string table before
// it is followed.
//
// No vector registered in this library is COFF. The helpers are here for
// back ends; the reporter's "%A" asks their comdat lookup for the group of a
// section.
#pragma once

#include <cstdint>
#include <cstdio>

#include "obx/dwarf/dwarf2.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

struct obx_link_info;

// File header flags.
constexpr uint16_t F_RELFLG = 0x0001;  // relocations stripped
constexpr uint16_t F_EXEC = 0x0002;    // executable
constexpr uint16_t F_LNNO = 0x0004;    // line numbers stripped
constexpr uint16_t F_LSYMS = 0x0008;   // local symbols stripped

// The descriptor flag of a file that keeps its line numbers.
constexpr uint32_t OBX_HAS_LINENO = 0x4;

// Section numbers of symbols that are in no section.
constexpr int16_t N_UNDEF = 0;
constexpr int16_t N_ABS = -1;
constexpr int16_t N_DEBUG = -2;

// Storage classes.
constexpr uint8_t C_NULL = 0;
constexpr uint8_t C_AUTO = 1;
constexpr uint8_t C_EXT = 2;
constexpr uint8_t C_STAT = 3;
constexpr uint8_t C_REG = 4;
constexpr uint8_t C_EXTDEF = 5;
constexpr uint8_t C_LABEL = 6;
constexpr uint8_t C_ULABEL = 7;
constexpr uint8_t C_MOS = 8;
constexpr uint8_t C_ARG = 9;
constexpr uint8_t C_STRTAG = 10;
constexpr uint8_t C_MOU = 11;
constexpr uint8_t C_UNTAG = 12;
constexpr uint8_t C_TPDEF = 13;
constexpr uint8_t C_USTATIC = 14;
constexpr uint8_t C_ENTAG = 15;
constexpr uint8_t C_MOE = 16;
constexpr uint8_t C_REGPARM = 17;
constexpr uint8_t C_FIELD = 18;
constexpr uint8_t C_AUTOARG = 19;
// A static label whose value is a load address.
constexpr uint8_t C_STATLAB = 20;
constexpr uint8_t C_BLOCK = 100;
constexpr uint8_t C_FCN = 101;
constexpr uint8_t C_EOS = 102;
constexpr uint8_t C_FILE = 103;
// A weak external of PE (C_NT_WEAK) and of the other COFF variants.
constexpr uint8_t C_NT_WEAK = 105;
constexpr uint8_t C_HIDDEN = 106;
constexpr uint8_t C_WEAKEXT = 127;
constexpr uint8_t C_EFCN = 0xff;

// Symbol types: a base type in the low bits, derived types above it.
constexpr uint16_t T_NULL = 0;
constexpr uint16_t DT_FCN = 2;
constexpr uint32_t N_TMASK = 0x30;
constexpr uint32_t N_BTSHFT = 4;

// Where a string-table offset starts counting: the table's own 4-byte size.
constexpr uint64_t coff_string_size_size = 4;
// Characters of an inline symbol or section name.
constexpr size_t coff_symbol_name_length = 8;
// The longest file name one auxiliary entry holds in any COFF variant.
constexpr size_t coff_max_file_name_length = 18;

struct coff_internal_filehdr {
  uint16_t f_magic;
  uint32_t f_nscns;
  uint32_t f_timdat;
  file_ptr f_symptr;
  uint64_t f_nsyms;
  uint16_t f_opthdr;
  uint16_t f_flags;
};

struct coff_internal_aouthdr {
  uint16_t magic;
  uint16_t vstamp;
  obx_size_type tsize;
  obx_size_type dsize;
  obx_size_type bsize;
  obx_vma entry;
  obx_vma text_start;
  obx_vma data_start;
};

struct coff_internal_scnhdr {
  // NUL-padded; a name of eight characters fills it.
  char s_name[coff_symbol_name_length];
  obx_vma s_paddr;
  obx_vma s_vaddr;
  obx_size_type s_size;
  file_ptr s_scnptr;
  file_ptr s_relptr;
  file_ptr s_lnnoptr;
  uint32_t s_nreloc;
  uint32_t s_nlnno;
  uint32_t s_flags;
};

struct coff_internal_reloc {
  obx_vma r_vaddr;
  uint64_t r_symndx;
  uint16_t r_type;
};

struct coff_internal_lineno {
  // The function's symbol index when l_lnno is 0, else the line's address.
  uint64_t l_addr;
  uint32_t l_lnno;
};

struct coff_native_entry;

struct coff_internal_syment {
  // The name as the entry holds it: inline (at most eight characters,
  // NUL-terminated here), or at n_offset of the string table or ".debug"
  // when n_long is set. Normalising the table points n_ptr at the text.
  char n_name[coff_symbol_name_length + 1];
  bool n_long;
  uint64_t n_offset;
  const char* n_ptr;
  obx_vma n_value;
  // What n_value stands for while the entry's fix_value is set.
  coff_native_entry* n_value_entry;
  int16_t n_scnum;
  uint16_t n_type;
  uint8_t n_sclass;
  uint8_t n_numaux;
  // Kept for the printed symbol line; no entry of a file holds it.
  uint8_t n_flags;
};

// A link from an auxiliary entry to another entry: the index the file holds,
// or, while the owning entry's fix flag says so, the entry itself.
struct coff_entry_link {
  uint64_t index;
  coff_native_entry* entry;
};

// The three layouts of an auxiliary entry. The swap routines fill every
// reading of the bytes they read; which one counts depends on the symbol.
struct coff_internal_auxent {
  // Functions, blocks, structure tags and arrays.
  struct {
    coff_entry_link tagndx;
    uint32_t lnno;
    uint32_t size;
    obx_size_type fsize;  // the bytes of lnno and size, for a function
    file_ptr lnnoptr;
    coff_entry_link endndx;
    uint16_t dimen[4];  // the bytes of lnnoptr and endndx, for an array
    uint16_t tvndx;
  } x_sym;
  // File entries: an inline name, or a string-table offset when x_long is set.
  struct {
    char x_fname[coff_max_file_name_length + 1];
    bool x_long;
    uint64_t x_offset;
  } x_file;
  // Section definitions.
  struct {
    obx_size_type x_scnlen;
    coff_native_entry* x_scnlen_entry;  // while fix_scnlen is set
    uint32_t x_nreloc;
    uint32_t x_nlinno;
    uint32_t x_checksum;
    uint16_t x_associated;
    uint8_t x_comdat;
  } x_scn;
};

// One entry of the normalised table: a symbol or one of its auxiliary
// entries.
struct coff_native_entry {
  // Fields that hold a pointer into the table (fix_line: a line-number
  // index) which writing turns back into an output index (a file position).
  unsigned fix_value : 1;
  unsigned fix_tag : 1;
  unsigned fix_end : 1;
  unsigned fix_scnlen : 1;
  unsigned fix_line : 1;
  unsigned is_sym : 1;
  // The entry's index in the output table.
  uint64_t offset;
  union {
    coff_internal_syment syment;
    coff_internal_auxent auxent;
  } u;
};

// One canonical line number. The line numbers of a function are a run that
// begins with an entry of line 0 naming the function and ends before the
// next entry of line 0; the list of a section ends with an entry of line 0
// and no function.
struct coff_line_entry {
  obx_symbol* sym;  // entries of line 0
  // Other entries: the section offset of the line. For the first entry of a
  // run, the function's output index once its symbol is written.
  obx_vma offset;
  uint32_t line_number;
};

struct coff_symbol_record {
  obx_symbol symbol;
  coff_native_entry* native;  // none for a symbol made for another format
  coff_line_entry* lineno;
  bool done_lineno;  // its line numbers were placed in the output
};

// The comdat key of a COMDAT section and the symbol it comes from.
struct coff_comdat_info {
  const char* name;
  int64_t symbol;
};

// Per-section data of a COFF descriptor (the section's format_data).
struct coff_section_data {
  coff_internal_reloc* relocs;  // cached by _obx_coff_read_internal_relocs
  coff_comdat_info* comdat;
  // The last nearest-line lookup in the section, resumed by the next one
  // at or past the same offset.
  bool line_cached;
  obx_vma line_offset;
  uint32_t line_index;
  const char* line_function;
  obx_vma line_function_value;
  uint32_t line_base;
};

// The descriptor's private_data. Back ends may put it at the head of a
// larger record of their own.
struct coff_file_data {
  file_ptr sym_filepos;
  uint64_t raw_syment_count;
  uint8_t* raw_syments;  // host memory
  bool keep_syms;
  // The whole string table, its size field included, and a NUL after it;
  // host memory.
  char* strings;
  uint64_t strings_size;
  bool keep_strings;
  coff_native_entry* raw_native;  // the normalised table
  coff_symbol_record* symbols;    // the canonical symbols
  // A type is a function when (type & type_mask) == DT_FCN << type_shift.
  uint32_t type_mask;
  uint32_t type_shift;
  // PE files: symbol values are not offset by section addresses, and weak
  // symbols are PE's weak externals.
  bool pe;
  void* line_info;  // stabs lookup state
  void* dwarf2_find_line_info;
  // ".debug" as read for the names kept there, with a NUL after it.
  uint8_t* debug_names;
  obx_size_type debug_names_size;
  // The sections by header number, 1 up; sections_by_index[0] is unused.
  obx_section** sections_by_index;
  uint32_t section_index_count;
};

enum coff_symbol_classification : uint32_t {
  coff_symbol_global = 0,
  coff_symbol_common = 1,
  coff_symbol_undefined = 2,
  coff_symbol_local = 3,
  coff_symbol_pe_section = 4,
};

// What a COFF back end supplies. Every hook is filled; one with nothing to
// do points at a named operation of the back end that does nothing.
struct coff_backend_record {
  void (*swap_filehdr_in)(obx* aobx, const void* ext, coff_internal_filehdr* in);
  void (*swap_aouthdr_in)(obx* aobx, const void* ext, coff_internal_aouthdr* in);
  void (*swap_scnhdr_in)(obx* aobx, const void* ext, coff_internal_scnhdr* in);
  void (*swap_sym_in)(obx* aobx, const void* ext, coff_internal_syment* in);
  void (*swap_aux_in)(obx* aobx, const void* ext, uint16_t type, uint8_t sclass, unsigned indaux,
                      unsigned numaux, coff_internal_auxent* in);
  void (*swap_reloc_in)(obx* aobx, const void* ext, coff_internal_reloc* in);
  // Each returns the bytes it wrote.
  unsigned (*swap_sym_out)(obx* aobx, const coff_internal_syment* in, void* ext);
  unsigned (*swap_aux_out)(obx* aobx, const coff_internal_auxent* in, uint16_t type, uint8_t sclass,
                           unsigned indaux, unsigned numaux, void* ext);
  unsigned (*swap_lineno_out)(obx* aobx, const coff_internal_lineno* in, void* ext);

  // External sizes.
  uint32_t filehdr_size;
  uint32_t aouthdr_size;
  uint32_t scnhdr_size;
  uint32_t syment_size;
  uint32_t auxent_size;
  uint32_t reloc_size;
  uint32_t lineno_size;
  // Characters of a file name inside an auxiliary entry.
  uint32_t filename_length;
  // Longer file names go to the string table instead of being cut.
  bool long_filenames;
  // Section names of "/" and a decimal string-table offset.
  bool long_section_names;
  // Bytes of the length before each name kept in ".debug": 2 or 4.
  uint32_t debug_name_prefix_length;
  bool (*set_long_section_names)(obx* aobx, bool enable);

  // False refuses the file.
  bool (*bad_format_hook)(obx* aobx, const coff_internal_filehdr* filehdr);
  // The per-file data for the headers (a coff_file_data or a record that
  // begins with one), or none on failure.
  void* (*make_file_data_hook)(obx* aobx, const coff_internal_filehdr* filehdr,
                               const coff_internal_aouthdr* aouthdr);
  bool (*section_flags_hook)(obx* aobx, const coff_internal_scnhdr* hdr, const char* name,
                             obx_section* section, uint32_t* flags);
  void (*section_alignment_hook)(obx* aobx, obx_section* section, const coff_internal_scnhdr* hdr);
  // Makes the canonical symbols (coff_file_data::symbols, the descriptor's
  // symbol_count) once.
  bool (*read_symbol_table_hook)(obx* aobx);
  // Whether the entry's long name is kept in ".debug".
  bool (*name_in_debug_hook)(obx* aobx, const coff_internal_syment* sym);
  // True when the back end fixed the auxiliary entry itself.
  bool (*pointerize_aux_hook)(obx* aobx, coff_native_entry* table, coff_native_entry* symbol,
                              unsigned indaux, coff_native_entry* aux);
  // True when the back end printed the auxiliary entry itself.
  bool (*print_aux_hook)(obx* aobx, FILE* file, coff_native_entry* table, coff_native_entry* symbol,
                         coff_native_entry* aux, unsigned indaux);
  coff_symbol_classification (*classify_symbol_hook)(obx* aobx, coff_internal_syment* sym);
};

constexpr bool coff_backend_filled(const coff_backend_record& r) {
  return r.swap_filehdr_in != nullptr && r.swap_aouthdr_in != nullptr &&
         r.swap_scnhdr_in != nullptr && r.swap_sym_in != nullptr && r.swap_aux_in != nullptr &&
         r.swap_reloc_in != nullptr && r.swap_sym_out != nullptr && r.swap_aux_out != nullptr &&
         r.swap_lineno_out != nullptr && r.set_long_section_names != nullptr &&
         r.bad_format_hook != nullptr && r.make_file_data_hook != nullptr &&
         r.section_flags_hook != nullptr && r.section_alignment_hook != nullptr &&
         r.read_symbol_table_hook != nullptr && r.name_in_debug_hook != nullptr &&
         r.pointerize_aux_hook != nullptr && r.print_aux_hook != nullptr &&
         r.classify_symbol_hook != nullptr && r.syment_size != 0 &&
         r.auxent_size == r.syment_size &&
         (r.debug_name_prefix_length == 2 || r.debug_name_prefix_length == 4) &&
         r.filename_length <= coff_max_file_name_length;
}

// Access to the records of a COFF descriptor.
inline const coff_backend_record* coff_backend_of(const obx* aobx) {
  return static_cast<const coff_backend_record*>(aobx->target->backend_data);
}
// The per-file data of a COFF-flavoured object, else none.
coff_file_data* coff_file_data_of(const obx* aobx);
// The per-section data, made when missing and make is set; none for a
// section of another flavour or when memory is exhausted.
coff_section_data* coff_section_data_of(obx_section* section, bool make);
// The COFF record of a symbol of a COFF descriptor, else none.
coff_symbol_record* coff_symbol_of(obx_symbol* symbol);
// Whether size bytes at pos lie inside what the descriptor can read (its
// member of an archive, else the file).
bool coff_fits_in_file(obx* aobx, file_ptr pos, uint64_t size);
// Whether a symbol type is a function's, by the file's type mask and shift.
bool coff_is_function_type(const obx* aobx, uint16_t type);

// Recognition and sections.
const obx_target* coff_object_p(obx* aobx);
const obx_target* coff_real_object_p(obx* aobx, uint32_t nscns,
                                     const coff_internal_filehdr* filehdr,
                                     const coff_internal_aouthdr* aouthdr);
bool make_a_section_from_file(obx* aobx, const coff_internal_scnhdr* hdr, uint32_t target_index);
// A zero-filled coff_file_data of the given size (at least the record's)
// with the symbol table's place and count from the file header; for the
// back end's make-file-data hook.
coff_file_data* coff_new_file_data(obx* aobx, const coff_internal_filehdr* filehdr, size_t size);
// The set_format slot for objects: empty per-file data for an output.
bool coff_set_object_format(obx* aobx);
obx_section* coff_section_from_obx_index(obx* aobx, int index);

// Reading symbols.
int64_t coff_get_symtab_upper_bound(obx* aobx);
int64_t coff_canonicalize_symtab(obx* aobx, obx_symbol** location);
bool _obx_coff_get_external_symbols(obx* aobx);
const char* _obx_coff_read_string_table(obx* aobx);
bool _obx_coff_free_symbols(obx* aobx);
coff_native_entry* coff_get_normalized_symtab(obx* aobx);
bool coff_pointerize_aux(obx* aobx, coff_native_entry* table, coff_native_entry* symbol,
                         unsigned indaux, coff_native_entry* aux);
// A NUL-terminated copy, in the descriptor's arena, of at most maxlen
// characters of name.
char* copy_name(obx* aobx, const char* name, size_t maxlen);
// The contents of ".debug" with a NUL after them; error 15 when the file
// has no such section.
uint8_t* build_debug_section(obx* aobx, obx_section** sect_return);
// An inline name is copied into buf, which holds nine characters.
const char* _obx_coff_internal_syment_name(obx* aobx, const coff_internal_syment* sym, char* buf);
// The section's relocations, swapped in. cache keeps them on the section;
// otherwise the caller frees a result it did not supply. The external
// buffer, when given, holds reloc_count entries.
coff_internal_reloc* _obx_coff_read_internal_relocs(obx* aobx, obx_section* section, bool cache,
                                                    uint8_t* external_relocs, bool require_internal,
                                                    coff_internal_reloc* internal_relocs);

// Writing symbols and line numbers. The back end lays the file out first:
// coff_file_data::sym_filepos, each section's line_file_pos, and ".debug"
// sized for the names kept there.
bool coff_renumber_symbols(obx* aobx, uint32_t* first_global);
void fixup_symbol_value(obx* aobx, coff_symbol_record* symbol, coff_internal_syment* syment);
void coff_mangle_symbols(obx* aobx);

// Where the long names of one coff_write_symbols go.
struct coff_name_state {
  uint64_t string_size;  // of the names given string-table offsets so far
  obx_section* debug_section;
  obx_size_type debug_size;
  // The names given string-table offsets, in order; the string table is
  // written from it.
  const char** strtab_names;
  uint64_t strtab_name_count;
  uint64_t strtab_name_capacity;
};

bool coff_fix_symbol_name(obx* aobx, obx_symbol* symbol, coff_native_entry* native,
                          coff_name_state* names);
bool coff_write_symbol(obx* aobx, obx_symbol* symbol, coff_native_entry* native, uint64_t* written,
                       coff_name_state* names);
bool coff_write_alien_symbol(obx* aobx, obx_symbol* symbol, coff_internal_syment* isym,
                             uint64_t* written, coff_name_state* names);
bool coff_write_native_symbol(obx* aobx, coff_symbol_record* symbol, uint64_t* written,
                              coff_name_state* names);
bool coff_write_symbols(obx* aobx);
void null_error_handler(const char* fmt, ...);
uint32_t coff_count_linenumbers(obx* aobx);
bool coff_write_linenumbers(obx* aobx);
// Entries an alien symbol takes in the output: a file symbol gets an
// auxiliary entry for its name.
uint32_t coff_alien_entry_count(const obx_symbol* symbol);

// Symbol accessors.
obx_symbol* coff_make_empty_symbol(obx* aobx);
obx_symbol* coff_obx_make_debug_symbol(obx* aobx, void* ptr, unsigned long size);
void coff_get_symbol_info(obx* aobx, obx_symbol* symbol, obx_symbol_info_record* ret);
bool obx_coff_get_syment(obx* aobx, obx_symbol* symbol, coff_internal_syment* psyment);
bool obx_coff_get_auxent(obx* aobx, obx_symbol* symbol, int indx, coff_internal_auxent* pauxent);
bool obx_coff_set_symbol_class(obx* aobx, obx_symbol* symbol, unsigned symbol_class);
bool _obx_coff_is_local_label_name(obx* aobx, const char* name);
void* coff_get_lineno(obx* aobx, obx_symbol* symbol);
int64_t coff_get_reloc_upper_bound(obx* aobx, obx_section* section);
int coff_sizeof_headers(obx* aobx, obx_link_info* info);
void coff_print_symbol(obx* aobx, void* filep, obx_symbol* symbol, obx_print_symbol_type how);

// Nearest line: stabs, then DWARF 2, then the COFF line numbers.
bool coff_find_nearest_line_with_names(obx* aobx, obx_symbol** symbols, obx_section* section,
                                       obx_vma offset, const char** filename_ptr,
                                       const char** functionname_ptr, unsigned* line_ptr,
                                       const dwarf_debug_section* debug_sections);
bool coff_find_nearest_line(obx* aobx, obx_section* section, obx_symbol** symbols, obx_vma offset,
                            const char** filename_ptr, const char** functionname_ptr,
                            unsigned* line_ptr);
bool coff_find_nearest_line_discriminator(obx* aobx, obx_section* section, obx_symbol** symbols,
                                          obx_vma offset, const char** filename_ptr,
                                          const char** functionname_ptr, unsigned* line_ptr,
                                          unsigned* discriminator_ptr);
bool coff_find_inliner_info(obx* aobx, const char** filename_ptr, const char** functionname_ptr,
                            unsigned* line_ptr);

// Link-once sections.
coff_comdat_info* obx_coff_get_comdat_section(obx* aobx, obx_section* section);
bool _obx_coff_section_already_linked(obx* aobx, obx_section* section, obx_link_info* info);

// Lets go of the host memory of the symbol and string tables and of the
// line lookup state.
bool coff_close_and_cleanup(obx* aobx);
bool coff_free_cached_info(obx* aobx);
