// Complex relocation symbols: local symbols of type STT_RELC or STT_SRELC
// whose name is an expression in a small prefix language over symbols,
// section addresses and the place being relocated. The final link
// evaluates such a name for every relocation against it and turns the
// symbol into an absolute one holding the result, so that the back end's
// relocation routine sees an ordinary symbol. Also the self-describing
// relocation whose addend gives the geometry of the field it fills.
#pragma once

#include <cstddef>
#include <cstdint>

#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-final-link.h"
#include "obx/obx.h"
#include "obx/reloc.h"

// Evaluates the expression at *symp and leaves *symp after it. dot is the
// address of the place being relocated; the local symbols are those of the
// input (all of its symbols when its table mixes locals and globals).
// signed_p: signed arithmetic throughout (STT_SRELC).
bool eval_symbol(obx_vma* result, const char** symp, obx* input, final_link_context* flinfo,
                 obx_vma dot, elf_internal_symbol* isymbuf, size_t locsymcount, bool signed_p);
// A local symbol of the input with that name, else a defined link symbol:
// its address in the output.
bool resolve_symbol(const char* name, obx* input, final_link_context* flinfo, obx_vma* result,
                    elf_internal_symbol* isymbuf, size_t locsymcount);
// The address of the output section of that name, or the end of the
// section whose name followed by ".end" it is.
bool resolve_section(const char* name, obx_section* sections, obx_vma* result);
// reftype is "section" or "symbol".
void undefined_reference(const char* reftype, const char* name);
// Makes symbol symidx of the input absolute with the value.
void set_symbol_value(obx* input, elf_internal_symbol* isymbuf, size_t locsymcount,
                      size_t symidx, obx_vma val);

// The fields of a complex addend, from bit 0 up.
struct complex_addend {
  uint32_t bit_start;       // 0-5
  uint32_t bit_length;      // 6-11
  uint32_t operand_length;  // 12-17
  uint32_t word_size;       // 18-21, bytes
  uint32_t chunk_size;      // 22-25, bytes
  bool lsb_first;           // 27
  bool signed_check;        // 28
  bool no_check;            // 29
};

void decode_complex_addend(complex_addend* out, uint64_t encoded);
// size bytes as units of chunksz bytes, each in the input's byte order, the
// first unit most significant. chunksz must be 1, 2, 4 or 8 and divide
// size; callers check that first.
obx_vma get_value(obx_vma size, uint32_t chunksz, obx* input, const uint8_t* location);
void put_value(obx_vma size, uint32_t chunksz, obx* input, obx_vma x, uint8_t* location);
// Puts relocation (the value) into the field the entry's addend describes,
// at contents + the entry's offset. A geometry that does not fit the word
// or the section gives obx_reloc_other and writes nothing.
obx_reloc_status obx_elf_perform_complex_relocation(obx* input, obx_section* input_section,
                                                    uint8_t* contents, elf_internal_reloc* rel,
                                                    obx_vma relocation);
