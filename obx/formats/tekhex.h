// Tektronix extended hex: the "tekhex" vector.
#pragma once

#include <cstdint>

#include "obx/obx.h"
#include "obx/symbol.h"
#include "obx/target.h"

// One 8 KiB piece of the sparse memory image, at a multiple of its size,
// with a flag per byte that says whether the file gave that byte.
constexpr obx_vma tekhex_chunk_size = 8192;
constexpr obx_vma tekhex_chunk_mask = tekhex_chunk_size - 1;
struct tekhex_chunk {
  uint8_t chunk_data[tekhex_chunk_size];
  uint8_t chunk_init[tekhex_chunk_size];
  obx_vma vma;
  tekhex_chunk* next;
};

// A symbol read, with the one read before it.
struct tekhex_symbol {
  obx_symbol symbol;
  tekhex_symbol* prev;
};

// private_data of a Tektronix descriptor.
struct tekhex_data {
  tekhex_symbol* symbols;  // the last read first
  tekhex_chunk* data;      // the last made first
  tekhex_chunk* last_used;
};

void tekhex_init();
bool tekhex_mkobject(obx* aobx);
const obx_target* tekhex_object_p(obx* aobx);
bool tekhex_get_section_contents(obx* aobx, obx_section* section, void* location, file_ptr offset,
                                 obx_size_type count);
bool tekhex_set_section_contents(obx* aobx, obx_section* section, const void* location,
                                 file_ptr offset, obx_size_type count);
bool tekhex_write_object_contents(obx* aobx);
int64_t tekhex_get_symtab_upper_bound(obx* aobx);
int64_t tekhex_canonicalize_symtab(obx* aobx, obx_symbol** table);
obx_symbol* tekhex_make_empty_symbol(obx* aobx);
void tekhex_print_symbol(obx* aobx, void* afile, obx_symbol* symbol, obx_print_symbol_type how);

// The pieces of the reader and writer, by their short names.
namespace tekhex {
// A count digit (0 standing for 16) and that many hexadecimal digits, or
// that many characters; false when they are not there before end.
bool getvalue(const char** srcp, const char* end, obx_vma* valuep);
bool getsym(const char** srcp, const char* end, const char** namep, unsigned* lenp);
tekhex_chunk* find_chunk(obx* aobx, obx_vma vma, bool create);
bool first_phase(obx* aobx, int type, const char* src, const char* end);
bool pass_over(obx* aobx, bool (*func)(obx*, int, const char*, const char*));
// The number with all its significant digits; the name cut to 16
// characters, "$" when there is none.
void writevalue(char** dst, obx_vma value);
void writesym(char** dst, const char* sym);
bool out(obx* aobx, int type, const char* start, const char* end);
}  // namespace tekhex
