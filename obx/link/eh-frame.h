// Editing of input .eh_frame sections in an ELF link.
//
// Each input .eh_frame is parsed once into a table of its CIEs and FDEs.
// Garbage collection marks through the FDEs of kept code; the discarding
// pass drops the FDEs of discarded code, keeps only the CIEs that a kept
// FDE uses, merges CIEs that are alike across inputs, and gives every kept
// entry its offset in the edited section. The writer (eh-frame-hdr.h) then
// moves the entries, and relocations find their new places through the
// offset mapping. A section that cannot be understood is left as it is.
#pragma once

#include <cstdint>

#include "obx/elf/elf-backend.h"
#include "obx/link.h"
#include "obx/link/elf-gc.h"
#include "obx/link/elf-link.h"
#include "obx/link/reloc-cursors.h"
#include "obx/obx.h"

// The call-frame operations whose operands the parser skips.
constexpr uint8_t DW_CFA_nop = 0x00;
constexpr uint8_t DW_CFA_set_loc = 0x01;
constexpr uint8_t DW_CFA_advance_loc1 = 0x02;
constexpr uint8_t DW_CFA_advance_loc2 = 0x03;
constexpr uint8_t DW_CFA_advance_loc4 = 0x04;
constexpr uint8_t DW_CFA_offset_extended = 0x05;
constexpr uint8_t DW_CFA_restore_extended = 0x06;
constexpr uint8_t DW_CFA_undefined = 0x07;
constexpr uint8_t DW_CFA_same_value = 0x08;
constexpr uint8_t DW_CFA_register = 0x09;
constexpr uint8_t DW_CFA_remember_state = 0x0a;
constexpr uint8_t DW_CFA_restore_state = 0x0b;
constexpr uint8_t DW_CFA_def_cfa = 0x0c;
constexpr uint8_t DW_CFA_def_cfa_register = 0x0d;
constexpr uint8_t DW_CFA_def_cfa_offset = 0x0e;
constexpr uint8_t DW_CFA_def_cfa_expression = 0x0f;
constexpr uint8_t DW_CFA_expression = 0x10;
constexpr uint8_t DW_CFA_offset_extended_sf = 0x11;
constexpr uint8_t DW_CFA_def_cfa_sf = 0x12;
constexpr uint8_t DW_CFA_def_cfa_offset_sf = 0x13;
constexpr uint8_t DW_CFA_val_offset = 0x14;
constexpr uint8_t DW_CFA_val_offset_sf = 0x15;
constexpr uint8_t DW_CFA_val_expression = 0x16;
constexpr uint8_t DW_CFA_MIPS_advance_loc8 = 0x1d;
constexpr uint8_t DW_CFA_GNU_window_save = 0x2d;
constexpr uint8_t DW_CFA_GNU_args_size = 0x2e;
constexpr uint8_t DW_CFA_GNU_negative_offset_extended = 0x2f;
constexpr uint8_t DW_CFA_advance_loc = 0x40;
constexpr uint8_t DW_CFA_offset = 0x80;
constexpr uint8_t DW_CFA_restore = 0xc0;

// Pointer encodings of the exception headers.
constexpr uint8_t DW_EH_PE_absptr = 0x00;
constexpr uint8_t DW_EH_PE_udata2 = 0x02;
constexpr uint8_t DW_EH_PE_udata4 = 0x03;
constexpr uint8_t DW_EH_PE_udata8 = 0x04;
constexpr uint8_t DW_EH_PE_signed = 0x08;
constexpr uint8_t DW_EH_PE_sdata4 = 0x0b;
constexpr uint8_t DW_EH_PE_pcrel = 0x10;
constexpr uint8_t DW_EH_PE_textrel = 0x20;
constexpr uint8_t DW_EH_PE_datarel = 0x30;
constexpr uint8_t DW_EH_PE_aligned = 0x50;
constexpr uint8_t DW_EH_PE_omit = 0xff;

// The longest augmentation string a CIE may have, with its terminator.
constexpr uint32_t eh_augmentation_room = 20;
// Initial instructions up to this length are kept in the CIE record.
constexpr uint32_t eh_initial_instructions_room = 50;

struct eh_cie_record;

// One CIE or FDE of an input .eh_frame section.
struct eh_frame_entry {
  union {
    struct {
      // Its own CIE after parsing; after the discarding pass the kept or
      // merged CIE, possibly of another section.
      eh_frame_entry* fde_cie;
      // The next FDE that describes the same code section.
      eh_frame_entry* next_for_section;
    } fde;
    struct {
      union {
        // Removed and not merged: the parsed CIE while CIEs are merged,
        // else null.
        eh_cie_record* record;
        // Merged: the CIE that stands for it.
        eh_frame_entry* merged_into;
        // Kept: the input section that holds it.
        obx_section* section;
      } cie_link;
      // Of the personality pointer, from the start of the CIE body.
      uint8_t personality_offset;
      unsigned gc_mark : 1;
      unsigned make_lsda_relative : 1;
      unsigned make_per_encoding_relative : 1;
      unsigned per_encoding_relative : 1;
      unsigned add_fde_encoding : 1;
      unsigned merged : 1;
    } cie;
  } u;
  // The first relocation at or after the entry.
  uint32_t reloc_index;
  // Bytes in the input, length field included, less dropped trailing nops.
  uint32_t size;
  uint32_t offset;
  uint32_t new_offset;
  uint8_t fde_encoding;
  uint8_t lsda_encoding;
  // From the start of the FDE's initial location.
  uint8_t lsda_offset;
  unsigned is_cie : 1;
  unsigned removed : 1;
  unsigned add_augmentation_size : 1;
  unsigned make_relative : 1;
  // Null, or the number of DW_CFA_set_loc operands to adjust followed by
  // the offset of each from the start of the initial location.
  uint32_t* set_loc;
};

// A parsed CIE: what decides whether two CIEs can be one.
struct eh_cie_record {
  uint32_t length;
  uint32_t hash;
  uint8_t version;
  uint8_t local_personality;
  char augmentation[eh_augmentation_room];
  uint64_t code_align;
  int64_t data_align;
  uint64_t ra_column;
  uint64_t augmentation_size;
  union {
    elf_link_hash_symbol* h;
    obx_vma val;
    uint32_t reloc_index;
  } personality;
  obx_section* output_sec;
  eh_frame_entry* cie_inf;
  uint8_t per_encoding;
  uint8_t lsda_encoding;
  uint8_t fde_encoding;
  uint8_t initial_insn_length;
  uint8_t can_make_lsda_relative;
  uint8_t initial_instructions[eh_initial_instructions_room];
  // Instructions too long for the room above: their bytes, kept in the
  // input's memory, and their length; compared byte for byte.
  const uint8_t* long_instructions;
  uint32_t long_instruction_length;
};

// The parse of one input .eh_frame section (its section-information slot),
// from the input's memory.
struct eh_frame_section_info {
  uint32_t count;
  // The section's CIEs while CIEs are merged; dropped by the discarding
  // pass.
  eh_cie_record* cies;
  // The section's size when it was parsed.
  uint64_t original_size;
  // count entries, in section order.
  eh_frame_entry* entries;
};

// Parsing: merge_cies on for every link that is not relocatable; after the
// end no section is parsed any more.
void _obx_elf_begin_eh_frame_parsing(obx_link_info* info);
void _obx_elf_end_eh_frame_parsing(obx_link_info* info);
void _obx_elf_parse_eh_frame(obx* input, obx_link_info* info, obx_section* sec,
                             elf_reloc_cursor* cursor);

// Marks through the FDEs that describe code_section, and through each of
// their CIEs once.
bool _obx_elf_gc_mark_fdes(obx_link_info* info, obx_section* code_section,
                           obx_section* eh_frame, elf_gc_mark_hook_fn gc_mark_hook,
                           elf_reloc_cursor* cursor);
bool mark_entry(obx_link_info* info, obx_section* sec, eh_frame_entry* entry,
                elf_gc_mark_hook_fn gc_mark_hook, elf_reloc_cursor* cursor);

// Chooses the entries that stay and their new offsets; true when the
// section's size changed.
bool _obx_elf_discard_section_eh_frame(obx* input, obx_link_info* info, obx_section* sec,
                                       bool (*symbol_deleted)(obx_vma offset, void* cursor),
                                       elf_reloc_cursor* cursor);
// The CIE a kept FDE uses: the CIE itself, or the one it merges with.
eh_frame_entry* find_merged_cie(obx* input, obx_link_info* info, obx_section* sec,
                                eh_frame_hdr_state* hdr_info, elf_reloc_cursor* cursor,
                                eh_frame_entry* cie_inf);

// The CIE table's equality and hash.
int cie_eq(const void* e1, const void* e2);
uint32_t cie_hash(const void* e);
uint32_t cie_compute_hash(eh_cie_record* c);

// Frees what the table's .eh_frame state holds in host memory.
void _obx_elf_eh_frame_hdr_state_free(eh_frame_hdr_state* hdr_info);

// The readers, bounded by end; false when the value does not fit.
bool read_byte(const uint8_t** iter, const uint8_t* end, uint8_t* result);
bool skip_bytes(const uint8_t** iter, const uint8_t* end, uint64_t length);
bool skip_leb128(const uint8_t** iter, const uint8_t* end);
bool read_uleb128(const uint8_t** iter, const uint8_t* end, uint64_t* value);
bool read_sleb128(const uint8_t** iter, const uint8_t* end, int64_t* value);
// Bytes of a pointer of that encoding; 0 for an encoding without a width.
uint32_t get_DW_EH_PE_width(uint32_t encoding, uint32_t ptr_size);
obx_vma read_value(obx* aobx, const uint8_t* buf, uint32_t width, bool is_signed);
void write_value(obx* aobx, uint8_t* buf, obx_vma value, uint32_t width);
// Steps over one call-frame instruction; false when it is unsupported or
// does not fit.
bool skip_cfa_op(const uint8_t** iter, const uint8_t* end, uint32_t encoded_ptr_width);
// The end of the last instruction that is not a nop, or null; counts the
// DW_CFA_set_loc instructions in *set_loc_count.
const uint8_t* skip_non_nops(const uint8_t* buf, const uint8_t* end,
                             uint32_t encoded_ptr_width, uint32_t* set_loc_count);
uint32_t extra_augmentation_string_bytes(const eh_frame_entry* entry);
uint32_t extra_augmentation_data_bytes(const eh_frame_entry* entry);
uint32_t size_of_output_cie_fde(const eh_frame_entry* entry, uint32_t ptr_size);
