// Verilog hex ("verilog"): memory images in the text form that Verilog
// memory-initialisation tasks read, an "@" line with the address of each
// block followed by lines of up to 16 bytes. The vector only writes; it
// never recognises a file.
#include "obx/formats/verilog.h"

#include <cstdio>
#include <cstring>

// glibc declares basename itself; stop libiberty from declaring it again.
#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

#include "obx/formats/plain-target.h"

namespace {

// Turns section contents into Verilog hex text in two stages. While contents are being set,
// loadable bytes are copied into blocks and queued on the verilog_data that verilog_mkobject hung
// on private_data; nothing reaches the file yet. Writing the object then range-checks the whole
// queue and prints each block as an address line plus hex records. The mkobject step must come
// first, since the later ones use private_data without testing it.
constexpr obx_size_type bytes_per_line = 16;

verilog_data* verilog_tdata(obx* aobx) { return static_cast<verilog_data*>(aobx->private_data); }

// The line takes 11 characters plus the terminator, so it fits buf: 0x100 gives "@00000100" and CR
// LF. The mask keeps the low 32 bits; verilog_write_object_contents has already range-checked the
// block.
bool verilog_write_address(obx* aobx, obx_vma address) {
  char buf[16];
  const int n = snprintf(buf, sizeof buf, "@%08X\r\n", static_cast<unsigned>(address & 0xffffffff));
  return _obx_plain_write(aobx, buf, static_cast<size_t>(n));
}

// Callers must pass at most bytes_per_line bytes: buf holds exactly 16 groups of two digits and a
// space, plus CR LF. The space also follows the last byte.
bool verilog_write_record(obx* aobx, const uint8_t* data, const uint8_t* end) {
  char buf[3 * bytes_per_line + 2];
  char* p = buf;
  for (; data < end; ++data) {
    *p++ = obx_plain_digits[*data >> 4];
    *p++ = obx_plain_digits[*data & 0xf];
    *p++ = ' ';
  }
  *p++ = '\r';
  *p++ = '\n';
  return _obx_plain_write(aobx, buf, static_cast<size_t>(p - buf));
}

bool verilog_write_section(obx* aobx, const obx_plain_block* list) {
  if (!verilog_write_address(aobx, list->where)) return false;
  for (obx_size_type done = 0; done < list->size;) {
    // A block of 20 bytes becomes records of 16 and 4.
    const obx_size_type n = list->size - done < bytes_per_line ? list->size - done : bytes_per_line;
    if (!verilog_write_record(aobx, list->bytes + done, list->bytes + done + n)) return false;
    done += n;
  }
  return true;
}

}  // namespace

void verilog_init() {
  static bool inited = false;
  if (!inited) {
    inited = true;
    hex_init();
  }
}

bool verilog_mkobject(obx* aobx) {
  verilog_init();
  auto* tdata = static_cast<verilog_data*>(obx_zalloc(aobx, sizeof(verilog_data)));
  if (tdata == nullptr) return false;
  aobx->private_data = tdata;
  return true;
}

bool verilog_set_section_contents(obx* aobx, obx_section* section, const void* location,
                                  file_ptr offset, obx_size_type count) {
  auto* block = static_cast<obx_plain_block*>(obx_alloc(aobx, sizeof(obx_plain_block)));
  if (block == nullptr) return false;
  // Contents that are empty or not both allocated and loaded are accepted but dropped, so the
  // caller sees success.
  if (count == 0 || (section->flags & SEC_ALLOC) == 0 || (section->flags & SEC_LOAD) == 0)
    return true;
  if (!_obx_plain_block_address(section, offset, count, &block->where) ||
      !_obx_plain_copy_bytes(aobx, block, location, count))
    return false;
  verilog_data* tdata = verilog_tdata(aobx);
  // Writing follows the list as it stands, so output order is settled here.
  _obx_plain_queue_block(&tdata->head, &tdata->tail, block);
  return true;
}

bool verilog_write_object_contents(obx* aobx) {
  const verilog_data* tdata = verilog_tdata(aobx);
  const char* const range_message = _obx_msg("%s: address 0x%s out of range for Verilog hex file");
  // All blocks are checked before the first write, so an out-of-range one leaves no partial dump.
  for (const obx_plain_block* l = tdata->head; l != nullptr; l = l->next)
    if (!_obx_plain_check_range(aobx, range_message, l->where, l->size)) return false;
  for (const obx_plain_block* l = tdata->head; l != nullptr; l = l->next)
    if (!verilog_write_section(aobx, l)) return false;
  return true;
}

// An unknown architecture is accepted whatever the machine number, and selects the default entry.
bool verilog_set_arch_mach(obx* aobx, uint32_t arch, uint64_t machine) {
  if (arch != obx_arch_unknown) return obx_default_set_arch_mach(aobx, arch, machine);
  aobx->arch_info = &obx_default_arch_struct;
  return true;
}

// Verilog hex images are only written: the link operations stay stubs.
constexpr obx_target verilog_vec = [] {
  obx_target t = obx_plain_vector("verilog", obx_target_verilog_flavour, 0x1bf, 0x177, 0, false,
                                  {
                                      .mkobject = verilog_mkobject,
                                      .write_object_contents = verilog_write_object_contents,
                                      .set_arch_mach = verilog_set_arch_mach,
                                      .set_section_contents = verilog_set_section_contents,
                                  });
  // These overrides must follow obx_plain_vector, whose result they modify.
  t.get_relocated_section_contents = obx_nullvoidptr;
  t.relax_section = obx_false;
  t.link_hash_table_create = obx_nullvoidptr;
  t.link_hash_table_free = obx_void;
  t.link_add_symbols = obx_false;
  t.link_just_syms = obx_void;
  t.copy_link_hash_symbol_type = obx_void;
  t.gc_sections = obx_true;
  t.lookup_section_flags = obx_true;
  t.merge_sections = obx_true;
  return t;
}();
