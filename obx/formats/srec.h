// Motorola S-records: the "srec" and "symbolsrec" vectors.
#pragma once

#include <cstdint>

#include "obx/formats/plain-io.h"
#include "obx/obx.h"
#include "obx/target.h"

// One block of section contents to write.
using srec_data_list = obx_plain_block;

// One symbol read from a symbol line.
struct srec_symbol {
  srec_symbol* next;
  const char* name;
  obx_vma value;
};

// private_data of an S-record descriptor.
struct srec_data {
  srec_data_list* data_head;
  srec_data_list* data_tail;
  unsigned record_type;  // of the data records written: 1, 2 or 3
  srec_symbol* symbol_head;
  srec_symbol* symbol_tail;
  obx_symbol* canonical_symbols;
};

// Data bytes per written record, lowered for good when a record type leaves
// no room for them; and whether every data record is written as type 3.
extern unsigned int Chunk;
extern bool S3Forced;

void srec_init();
bool srec_mkobject(obx* aobx);
const obx_target* srec_object_p(obx* aobx);
const obx_target* symbolsrec_object_p(obx* aobx);
bool srec_scan(obx* aobx);
bool srec_read_section(obx* aobx, obx_section* section, uint8_t* contents);
bool srec_get_section_contents(obx* aobx, obx_section* section, void* location, file_ptr offset,
                               obx_size_type count);
bool srec_set_section_contents(obx* aobx, obx_section* section, const void* location,
                               file_ptr offset, obx_size_type count);
bool srec_set_arch_mach(obx* aobx, uint32_t arch, uint64_t machine);
bool srec_write_record(obx* aobx, unsigned type, obx_vma address, const uint8_t* data,
                       const uint8_t* end);
bool srec_write_object_contents(obx* aobx);
bool symbolsrec_write_object_contents(obx* aobx);
int64_t srec_get_symtab_upper_bound(obx* aobx);
int64_t srec_canonicalize_symtab(obx* aobx, obx_symbol** alocation);
void srec_print_symbol(obx* aobx, void* afile, obx_symbol* symbol, obx_print_symbol_type how);
