// Parsing input .eh_frame sections, marking through their FDEs, merging
// CIEs and choosing the entries that stay, and mapping input offsets to
// the edited section.
#include "obx/link/eh-frame.h"

#include <libiberty/hashtab.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf.h"
#include "obx/link/elf-symbol-finish.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

// The relocation the cursor stands on when it lies exactly at offset.
elf_internal_reloc* reloc_at(elf_reloc_cursor* cursor, uint64_t offset) {
  // The cursor's relocations must be in ascending r_offset order. This test looks at the current
  // one alone, so callers first step over whatever lies below offset.
  if (cursor->current < cursor->end && cursor->current->r_offset == offset)
    return cursor->current;
  return nullptr;
}

// Steps over the relocations below offset.
void skip_relocs(elf_reloc_cursor* cursor, uint64_t offset) {
  while (cursor->current < cursor->end && cursor->current->r_offset < offset) ++cursor->current;
}

// Steps over the relocations below offset, which must all be empty ones.
bool no_relocs_below(elf_reloc_cursor* cursor, uint64_t offset) {
  while (cursor->current < cursor->end && cursor->current->r_offset < offset) {
    // An r_info of zero is what counts as empty here. On a real relocation the cursor stays where
    // it is and the caller gives up on the section.
    if (cursor->current->r_info != 0) return false;
    ++cursor->current;
  }
  return true;
}

// Whether sec is the last input section, in input order, that goes to its
// output section: only that one keeps its terminator.
bool last_input_of_output(obx_link_info* info, obx_section* sec) {
  // With no output section there is nothing to compare against, so the section counts as the last
  // one.
  if (sec->output_section == nullptr) return true;
  obx_section* last = nullptr;
  for (obx* in = info->input_obxs; in != nullptr; in = in->link_next)
    for (obx_section* s = in->sections; s != nullptr; s = s->next)
      if (s->output_section == sec->output_section) last = s;
  // The walk overwrites last on each match, so it ends on the final input in link order. With
  // inputs a, b and c going to the same .eh_frame, the answer is true for c alone.
  return last == nullptr || last == sec;
}

}  // namespace

// Reads one byte and advances. At the end it returns false and leaves both the position and
// *result untouched.
bool read_byte(const uint8_t** iter, const uint8_t* end, uint8_t* result) {
  if (*iter >= end) return false;
  *result = *(*iter)++;
  return true;
}

// Compares the length with the bytes that remain instead of adding it to the pointer, so a huge
// length read from the input cannot run past end. On failure the position is moved to end.
bool skip_bytes(const uint8_t** iter, const uint8_t* end, uint64_t length) {
  if (*iter > end || static_cast<uint64_t>(end - *iter) < length) {
    *iter = end;
    return false;
  }
  *iter += length;
  return true;
}

// A set top bit means another byte follows: 0x80 0x01 is one two-byte number. Running out of bytes
// before one with a clear top bit fails.
bool skip_leb128(const uint8_t** iter, const uint8_t* end) {
  uint8_t byte;
  do {
    if (!read_byte(iter, end, &byte)) return false;
  } while ((byte & 0x80) != 0);
  return true;
}

// Finds the extent of the number with skip_leb128, then adds up seven bits per byte, lowest first.
// For 0x90 0x01 that is 0x10 + (1 << 7) = 144. On failure *value is not written.
bool read_uleb128(const uint8_t** iter, const uint8_t* end, uint64_t* value) {
  const uint8_t* start = *iter;
  if (!skip_leb128(iter, end)) return false;
  uint64_t v = 0;
  uint32_t shift = 0;
  for (const uint8_t* p = start; p < *iter; ++p) {
    // Bits from position 64 upwards are dropped. The shift must stay below 64 to be defined in
    // C++, and overlong encodings are still consumed in full.
    if (shift < 64) v |= static_cast<uint64_t>(*p & 0x7f) << shift;
    shift += 7;
  }
  *value = v;
  return true;
}

// Like read_uleb128, with the sign taken from bit 0x40 of the last byte. The single byte 0x7c
// gives 124, has that bit set, and becomes 124 - 128 = -4.
bool read_sleb128(const uint8_t** iter, const uint8_t* end, int64_t* value) {
  const uint8_t* start = *iter;
  if (!skip_leb128(iter, end)) return false;
  uint64_t v = 0;
  uint32_t shift = 0;
  uint8_t byte = 0;
  for (const uint8_t* p = start; p < *iter; ++p) {
    byte = *p;
    if (shift < 64) v |= static_cast<uint64_t>(byte & 0x7f) << shift;
    shift += 7;
  }
  // Fills the bits above the last group with ones for a negative number. A ten-byte number has
  // shift 70 by now and needs no filling.
  if (shift < 64 && (byte & 0x40) != 0) v |= ~uint64_t{0} << shift;
  *value = static_cast<int64_t>(v);
  return true;
}

// Gives the byte width of a pointer from the low three bits, so signed and unsigned forms share a
// case: 0x1b & 7 is 3, which is four bytes. Zero means no fixed width, as for LEB128 forms, and
// the parser refuses a section whose CIE uses such an encoding.
uint32_t get_DW_EH_PE_width(uint32_t encoding, uint32_t ptr_size) {
  // An encoding with both the text- and data-relative bits set (0x60, 0x70)
  // has no width.
  if ((encoding & 0x60) == 0x60) return 0;
  switch (encoding & 7) {
    case DW_EH_PE_udata2:
      return 2;
    case DW_EH_PE_udata4:
      return 4;
    case DW_EH_PE_udata8:
      return 8;
    case DW_EH_PE_absptr:
      return ptr_size;
    default:
      return 0;
  }
}

// Reads a field in the target's byte order. With is_signed the value is sign-extended to the full
// obx_vma, so a four-byte 0xfffffffc becomes -4 modulo 2^64. Widths other than 2, 4 and 8 are an
// internal error.
obx_vma read_value(obx* aobx, const uint8_t* buf, uint32_t width, bool is_signed) {
  switch (width) {
    case 2:
      return is_signed ? static_cast<obx_vma>(aobx->target->data_get_signed16(buf))
                       : aobx->target->data_get16(buf);
    case 4:
      return is_signed ? static_cast<obx_vma>(aobx->target->data_get_signed32(buf))
                       : aobx->target->data_get32(buf);
    case 8:
      return is_signed ? static_cast<obx_vma>(aobx->target->data_get_signed64(buf))
                       : aobx->target->data_get64(buf);
    default:
      OBX_FAIL();
      return 0;
  }
}

// The counterpart of read_value. It needs no signed form, because storing the low bytes is the
// same for both.
void write_value(obx* aobx, uint8_t* buf, obx_vma value, uint32_t width) {
  switch (width) {
    case 2:
      aobx->target->data_put16(value, buf);
      break;
    case 4:
      aobx->target->data_put32(value, buf);
      break;
    case 8:
      aobx->target->data_put64(value, buf);
      break;
    default:
      OBX_FAIL();
  }
}

// Advances past one call frame instruction and its operands without interpreting them. False means
// an unknown opcode or operands that run past end; the position may then be inside the
// instruction.
bool skip_cfa_op(const uint8_t** iter, const uint8_t* end, uint32_t encoded_ptr_width) {
  uint8_t op;
  if (!read_byte(iter, end, &op)) return false;
  // Opcodes with either of the top two bits set carry an operand in the low six bits, so those are
  // masked off first. 0x85 becomes 0x80, DW_CFA_offset, with one LEB128 operand to follow; 0x0c
  // has neither bit and is matched whole.
  switch (op & 0xc0 ? op & 0xc0 : op) {
    case DW_CFA_nop:
    case DW_CFA_advance_loc:
    case DW_CFA_restore:
    case DW_CFA_remember_state:
    case DW_CFA_restore_state:
    case DW_CFA_GNU_window_save:
      return true;

    case DW_CFA_offset:
    case DW_CFA_restore_extended:
    case DW_CFA_undefined:
    case DW_CFA_same_value:
    case DW_CFA_def_cfa_register:
    case DW_CFA_def_cfa_offset:
    case DW_CFA_def_cfa_offset_sf:
    case DW_CFA_GNU_args_size:
      return skip_leb128(iter, end);

    case DW_CFA_val_offset:
    case DW_CFA_val_offset_sf:
    case DW_CFA_offset_extended:
    case DW_CFA_register:
    case DW_CFA_def_cfa:
    case DW_CFA_offset_extended_sf:
    case DW_CFA_GNU_negative_offset_extended:
    case DW_CFA_def_cfa_sf:
      return skip_leb128(iter, end) && skip_leb128(iter, end);

    // The operand is a block: a LEB128 length and then that many bytes of expression, which are
    // not looked into.
    case DW_CFA_def_cfa_expression: {
      uint64_t length;
      return read_uleb128(iter, end, &length) && skip_bytes(iter, end, length);
    }

    case DW_CFA_expression:
    case DW_CFA_val_expression: {
      uint64_t length;
      return skip_leb128(iter, end) && read_uleb128(iter, end, &length) &&
             skip_bytes(iter, end, length);
    }

    // The one instruction whose operand is a pointer in the CIE's FDE encoding, which is why
    // callers must pass that width.
    case DW_CFA_set_loc:
      return skip_bytes(iter, end, encoded_ptr_width);

    case DW_CFA_advance_loc1:
      return skip_bytes(iter, end, 1);
    case DW_CFA_advance_loc2:
      return skip_bytes(iter, end, 2);
    case DW_CFA_advance_loc4:
      return skip_bytes(iter, end, 4);
    case DW_CFA_MIPS_advance_loc8:
      return skip_bytes(iter, end, 8);

    // The length of an unknown instruction cannot be known, so nothing after it could be found.
    // The parser then leaves the whole section unedited.
    default:
      return false;
  }
}

// Returns the end of the last instruction that is not a nop, or null if one cannot be skipped, and
// adds the set_loc instructions to *set_loc_count. For 0c 01 00 00 00 it returns buf + 3: the
// first zero is an operand of def_cfa, the other two are nops. Scanning back from the end could
// not tell them apart.
const uint8_t* skip_non_nops(const uint8_t* buf, const uint8_t* end,
                             uint32_t encoded_ptr_width, uint32_t* set_loc_count) {
  const uint8_t* last = buf;
  while (buf < end) {
    if (*buf == DW_CFA_nop) {
      ++buf;
    } else {
      if (*buf == DW_CFA_set_loc) ++*set_loc_count;
      if (!skip_cfa_op(&buf, end, encoded_ptr_width)) return nullptr;
      // Nops between instructions stay, since last moves past them as soon as another instruction
      // follows.
      last = buf;
    }
  }
  return last;
}

// Bytes the output entry gains in its augmentation string: one for the added size and one for the
// added FDE encoding. An FDE has no string, so it gains none here.
uint32_t extra_augmentation_string_bytes(const eh_frame_entry* entry) {
  uint32_t size = 0;
  if (entry->is_cie) {
    if (entry->add_augmentation_size) ++size;
    if (entry->u.cie.add_fde_encoding) ++size;
  }
  return size;
}

// Bytes gained in the augmentation data. An FDE can gain the size byte too, because it takes
// add_augmentation_size over from its CIE, while the encoding byte belongs to the CIE alone.
uint32_t extra_augmentation_data_bytes(const eh_frame_entry* entry) {
  uint32_t size = 0;
  if (entry->add_augmentation_size) ++size;
  if (entry->is_cie && entry->u.cie.add_fde_encoding) ++size;
  return size;
}

// The space an entry takes in the output, length field included. Parsing cut the trailing nops, so
// the size is rounded up to the address size again: 17 bytes plus 2 added ones make 19, which
// takes 20 with four-byte addresses and 24 with eight-byte ones.
uint32_t size_of_output_cie_fde(const eh_frame_entry* entry, uint32_t ptr_size) {
  if (entry->removed) return 0;
  // A size of 4 is a bare length field, the terminator. It must not be padded to 8 on a 64-bit
  // target.
  if (entry->size == 4) return 4;
  const uint64_t size = uint64_t{entry->size} + extra_augmentation_string_bytes(entry) +
                        extra_augmentation_data_bytes(entry);
  const uint64_t align = ptr_size != 0 ? ptr_size : 1;
  return static_cast<uint32_t>((size + align - 1) / align * align);
}

uint32_t _obx_elf_eh_frame_address_size(obx* aobx, const obx_section*) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  if (bed != nullptr && bed->class_info != nullptr && bed->class_info->address_bits == 64)
    return 8;
  return 4;
}

bool _obx_elf_can_make_relative(obx*, obx_link_info*, obx_section*) { return true; }

// CIE merging.

int cie_eq(const void* e1, const void* e2) {
  const auto* c1 = static_cast<const eh_cie_record*>(e1);
  const auto* c2 = static_cast<const eh_cie_record*>(e2);
  uint64_t p1, p2;
  // The personality is compared as eight raw bytes, whether it holds an address or a symbol
  // pointer. local_personality is compared as well, so that an address cannot match a pointer with
  // the same bits.
  std::memcpy(&p1, &c1->personality, sizeof p1);
  std::memcpy(&p2, &c2->personality, sizeof p2);
  return c1->hash == c2->hash && c1->length == c2->length && c1->version == c2->version &&
         c1->local_personality == c2->local_personality &&
         std::strcmp(c1->augmentation, c2->augmentation) == 0 &&
         std::strcmp(c1->augmentation, "eh") != 0 && c1->code_align == c2->code_align &&
         c1->data_align == c2->data_align && c1->ra_column == c2->ra_column &&
         c1->augmentation_size == c2->augmentation_size && p1 == p2 &&
         c1->output_sec == c2->output_sec && c1->per_encoding == c2->per_encoding &&
         c1->lsda_encoding == c2->lsda_encoding && c1->fde_encoding == c2->fde_encoding &&
         c1->initial_insn_length == c2->initial_insn_length &&
         c1->initial_insn_length <= eh_initial_instructions_room &&
         std::memcmp(c1->initial_instructions, c2->initial_instructions,
                     c1->initial_insn_length) == 0 &&
         c1->long_instruction_length == c2->long_instruction_length &&
         (c1->long_instruction_length == 0 ||
          std::memcmp(c1->long_instructions, c2->long_instructions,
                      c1->long_instruction_length) == 0);
}

uint32_t cie_hash(const void* e) { return static_cast<const eh_cie_record*>(e)->hash; }

// Computes and stores the hash that cie_hash hands to the table. Whatever goes in here must also
// be compared by cie_eq; otherwise equal CIEs could land in different slots and stay unmerged.
uint32_t cie_compute_hash(eh_cie_record* c) {
  hashval_t h = 0;
  const uint64_t code_align = c->code_align;
  const int64_t data_align = c->data_align;
  const uint64_t ra_column = c->ra_column;
  const uint64_t augmentation_size = c->augmentation_size;
  uint64_t personality;
  std::memcpy(&personality, &c->personality, sizeof personality);
  // The output section enters by address. CIEs bound for different output sections must not merge,
  // since an FDE reaches its CIE by a distance within its own section.
  const uint64_t output_sec = reinterpret_cast<uintptr_t>(c->output_sec);
  h = iterative_hash(&c->length, 4, h);
  h = iterative_hash(&c->version, 1, h);
  h = iterative_hash(c->augmentation, std::strlen(c->augmentation) + 1, h);
  h = iterative_hash(&code_align, 8, h);
  h = iterative_hash(&data_align, 8, h);
  h = iterative_hash(&ra_column, 8, h);
  h = iterative_hash(&augmentation_size, 8, h);
  h = iterative_hash(&personality, 8, h);
  h = iterative_hash(&output_sec, 8, h);
  h = iterative_hash(&c->per_encoding, 1, h);
  h = iterative_hash(&c->lsda_encoding, 1, h);
  h = iterative_hash(&c->fde_encoding, 1, h);
  h = iterative_hash(&c->initial_insn_length, 1, h);
  // Just the used part of the buffer is hashed, matching the memcmp in cie_eq. Parsing has already
  // taken the trailing nops off the length, so CIEs that differ in padding alone can merge.
  h = iterative_hash(c->initial_instructions, c->initial_insn_length, h);
  if (c->long_instruction_length != 0)
    h = iterative_hash(c->long_instructions, c->long_instruction_length, h);
  c->hash = h;
  return h;
}

// Releases the CIE table, whose copies are freed through its delete function, and the array. The
// pointers are cleared, so a second call does no harm.
void _obx_elf_eh_frame_hdr_state_free(eh_frame_hdr_state* hdr_info) {
  if (hdr_info->cies != nullptr) {
    htab_delete(hdr_info->cies);
    hdr_info->cies = nullptr;
  }
  std::free(hdr_info->array);
  hdr_info->array = nullptr;
  hdr_info->array_count = 0;
}

// Parsing.

void _obx_elf_begin_eh_frame_parsing(obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return;
  // A relocatable link keeps its CIEs apart. Parsing then leaves cie_link.record unset, which
  // makes find_merged_cie return early.
  htab->eh_info.merge_cies = !info->relocatable;
}

void _obx_elf_end_eh_frame_parsing(obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return;
  // From here on _obx_elf_parse_eh_frame returns at once, so every section has to be parsed
  // between the begin and end calls.
  htab->eh_info.parsed = 1;
}

// Splits a section into entries, checks them against the relocations, and puts each FDE on the
// list of the code section it covers. The cursor must start at the section's first relocation, and
// it moves forward in step with the bytes. On a malformed section the input stays as it was,
// without a record, and is passed through unedited.
void _obx_elf_parse_eh_frame(obx* input, obx_link_info* info, obx_section* sec,
                             elf_reloc_cursor* cursor) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr || !is_elf_descriptor(input) || sec->format_data == nullptr) return;
  eh_frame_hdr_state* hdr_info = &htab->eh_info;
  // A nonzero info_kind means the section already has a record of some kind, this function's own
  // included, so parsing twice has no effect.
  if (hdr_info->parsed || sec->size == 0 || sec->info_kind != 0 ||
      (sec->output_section != nullptr && obx_is_abs_section(sec->output_section)))
    return;

  const elf_backend_record* bed = elf_backend_of(input);
  uint8_t* ehbuf = nullptr;
  eh_frame_section_info* sec_info = nullptr;
  // The FDEs this parse put on code sections' lists, to take them off
  // again when the section turns out unusable.
  std::vector<std::pair<obx_section*, eh_frame_entry*>> listed;
  uint32_t ptr_size = 0;
  uint32_t num_cies = 0, num_entries = 0;
  uint32_t cie_count = 0;
  uint64_t size = sec->size;
  const uint8_t* buf;
  const uint8_t* sec_end;

  auto fail = [&]() {
    // Undone in reverse order, because entries were pushed at the head of the lists: the newest is
    // at the head when its turn comes, and popping it restores the previous head.
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
      elf_section_info* esi = elf_section_info_of(it->first);
      if (esi->fde_list == it->second) esi->fde_list = it->second->u.fde.next_for_section;
    }
    info->callbacks->einfo(
        _obx_msg("%P: error in %B(%A); no .eh_frame_hdr table will be created.\n"), input, sec);
    // One unusable section gives up the lookup table for the whole output, as its FDEs could not
    // be listed there.
    hdr_info->table = 0;
    std::free(ehbuf);
  };
#define REQUIRE(cond) \
  do {                \
    if (!(cond)) {    \
      fail();         \
      return;         \
    }                 \
  } while (0)

  REQUIRE(obx_malloc_and_get_section(input, sec, &ehbuf) && ehbuf != nullptr);

  // A section that holds just a terminator is left alone.
  if (size >= 4 && input->target->data_get32(ehbuf) == 0 && sec->reloc_count == 0) {
    std::free(ehbuf);
    return;
  }

  // Offsets and sizes of entries are kept in 32 bits.
  REQUIRE(size <= 0xffffffffu);
  ptr_size = bed != nullptr && bed->eh_frame_address_size != nullptr
                 ? bed->eh_frame_address_size(input, sec)
                 : 0;
  REQUIRE(ptr_size != 0);

  sec_end = ehbuf + size;
  // Count the entries and CIEs.
  buf = ehbuf;
  // A first pass over the length fields alone sizes the two arrays. They must not move later,
  // because FDEs, CIE records and the code sections' lists hold pointers into them.
  while (buf < sec_end) {
    ++num_entries;
    REQUIRE(sec_end - buf >= 4);
    const uint64_t hdr_length = input->target->data_get32(buf);
    // This length announces the 64-bit format, which is not handled.
    REQUIRE(hdr_length != 0xffffffffu);
    buf += 4;
    // Counting stops at a terminator. The second pass then refuses the section if bytes follow it.
    if (hdr_length == 0) break;
    // At least 4, for the id field that is read next.
    REQUIRE(hdr_length >= 4 && static_cast<uint64_t>(sec_end - buf) >= hdr_length);
    if (input->target->data_get32(buf) == 0) ++num_cies;
    buf += hdr_length;
  }

  sec_info = static_cast<eh_frame_section_info*>(obx_zalloc(input, sizeof(eh_frame_section_info)));
  REQUIRE(sec_info != nullptr);
  sec_info->entries = static_cast<eh_frame_entry*>(
      obx_zalloc2(input, num_entries != 0 ? num_entries : 1, sizeof(eh_frame_entry)));
  REQUIRE(sec_info->entries != nullptr);
  sec_info->cies = static_cast<eh_cie_record*>(
      obx_zalloc2(input, num_cies != 0 ? num_cies : 1, sizeof(eh_cie_record)));
  REQUIRE(sec_info->cies != nullptr);

  buf = ehbuf;
  while (static_cast<uint64_t>(buf - ehbuf) != size) {
    REQUIRE(sec_info->count < num_entries);
    eh_frame_entry* this_inf = &sec_info->entries[sec_info->count];
    this_inf->offset = static_cast<uint32_t>(buf - ehbuf);
    REQUIRE(sec_end - buf >= 4);
    const uint64_t hdr_length = input->target->data_get32(buf);
    buf += 4;
    // The length field does not count itself, hence the 4. A terminator gets size 4, and other
    // entries stay above that since they hold an id as well; later code tells a terminator by
    // this.
    this_inf->size = static_cast<uint32_t>(hdr_length + 4);
    // The first relocation not yet passed, which is the entry's first one if it has any. Marking
    // and discarding restart the cursor from this index.
    this_inf->reloc_index = static_cast<uint32_t>(cursor->current - cursor->relocs);
    REQUIRE(static_cast<uint64_t>(sec_end - buf) >= hdr_length);
    const uint8_t* end = buf + hdr_length;

    if (hdr_length == 0) {
      // The terminator: the last bytes, and nothing relocated in it.
      REQUIRE(end == sec_end);
      REQUIRE(no_relocs_below(cursor, size));
      // Dropped for now. _obx_elf_discard_section_eh_frame brings it back if this is the last
      // input of its output section.
      this_inf->removed = 1;
      ++sec_info->count;
      break;
    }

    REQUIRE(end - buf >= 4);
    const uint64_t id = input->target->data_get32(buf);
    buf += 4;
    eh_cie_record* cie;
    const uint8_t* initial_loc = nullptr;
    uint32_t set_loc_count = 0;

    // In .eh_frame an id of zero marks a CIE; in an FDE the field is the distance back to its CIE.
    if (id == 0) {
      this_inf->is_cie = 1;
      REQUIRE(cie_count < num_cies);
      cie = &sec_info->cies[cie_count++];
      cie->cie_inf = this_inf;
      cie->length = static_cast<uint32_t>(hdr_length);
      cie->output_sec = sec->output_section;
      const uint8_t* body = buf;

      REQUIRE(read_byte(&buf, end, &cie->version));
      REQUIRE(cie->version == 1 || cie->version == 3 || cie->version == 4);
      const void* nul = std::memchr(buf, 0, end - buf);
      REQUIRE(nul != nullptr);
      const size_t aug_len = static_cast<const uint8_t*>(nul) - buf;
      // The string and its NUL must both fit the record's fixed buffer.
      REQUIRE(aug_len < eh_augmentation_room);
      std::memcpy(cie->augmentation, buf, aug_len + 1);
      buf += aug_len + 1;
      // A relocation in the version or the string would mean the bytes just read are not final, so
      // it makes the section unusable. The same check follows the other fields that are
      // interpreted here.
      REQUIRE(no_relocs_below(cursor, buf - ehbuf));
      const bool eh_form = std::strcmp(cie->augmentation, "eh") == 0;
      if (eh_form) {
        // The oldest form: one pointer follows.
        REQUIRE(skip_bytes(&buf, end, ptr_size));
        skip_relocs(cursor, buf - ehbuf);
      }
      if (cie->version >= 4) {
        uint8_t address_size, segment_size;
        REQUIRE(read_byte(&buf, end, &address_size) && address_size == ptr_size);
        REQUIRE(read_byte(&buf, end, &segment_size) && segment_size == 0);
      }
      REQUIRE(read_uleb128(&buf, end, &cie->code_align));
      REQUIRE(read_sleb128(&buf, end, &cie->data_align));
      // Version 1 stores the return address column as a plain byte, later versions as a LEB128
      // number.
      if (cie->version == 1) {
        uint8_t column;
        REQUIRE(read_byte(&buf, end, &column));
        cie->ra_column = column;
      } else {
        REQUIRE(read_uleb128(&buf, end, &cie->ra_column));
      }
      REQUIRE(no_relocs_below(cursor, buf - ehbuf));
      // Omit stands for "not given" until the string has been read. The relative conversion
      // further down depends on telling that apart from an explicit absptr, which is zero.
      cie->lsda_encoding = DW_EH_PE_omit;
      cie->fde_encoding = DW_EH_PE_omit;
      cie->per_encoding = DW_EH_PE_omit;
      const char* aug = cie->augmentation;
      if (!eh_form) {
        if (*aug == 'z') {
          ++aug;
          REQUIRE(read_uleb128(&buf, end, &cie->augmentation_size));
          REQUIRE(no_relocs_below(cursor, buf - ehbuf));
        }
        while (*aug != '\0') {
          switch (*aug++) {
            case 'L':
              REQUIRE(read_byte(&buf, end, &cie->lsda_encoding));
              REQUIRE(no_relocs_below(cursor, buf - ehbuf));
              REQUIRE(get_DW_EH_PE_width(cie->lsda_encoding, ptr_size) != 0);
              break;
            case 'R':
              REQUIRE(read_byte(&buf, end, &cie->fde_encoding));
              REQUIRE(no_relocs_below(cursor, buf - ehbuf));
              REQUIRE(get_DW_EH_PE_width(cie->fde_encoding, ptr_size) != 0);
              break;
            case 'S':
              break;
            case 'P': {
              REQUIRE(read_byte(&buf, end, &cie->per_encoding));
              const uint32_t per_width = get_DW_EH_PE_width(cie->per_encoding, ptr_size);
              REQUIRE(per_width != 0);
              // An aligned pointer starts at the next multiple of its width, counted from the
              // section start. With width 4, position 18 needs (4 - 2) % 4 = 2 bytes of padding,
              // and position 20 needs none.
              if ((cie->per_encoding & 0x70) == DW_EH_PE_aligned) {
                const uint64_t at = buf - ehbuf;
                const uint64_t padding = (per_width - at % per_width) % per_width;
                REQUIRE(skip_bytes(&buf, end, padding));
              }
              // Counted from the byte after the id, eight bytes into the entry, and stored in one
              // byte. _obx_elf_eh_frame_section_offset adds the same eight bytes back.
              REQUIRE(buf - body <= 0xff);
              this_inf->u.cie.personality_offset = static_cast<uint8_t>(buf - body);
              REQUIRE(no_relocs_below(cursor, buf - ehbuf));
              // The personality is known by its relocation, not by the bytes in the section, so a
              // CIE without one there cannot be used.
              elf_internal_reloc* rel = reloc_at(cursor, buf - ehbuf);
              REQUIRE(rel != nullptr);
              cie->personality.reloc_index = static_cast<uint32_t>(rel - cursor->relocs);
              while (reloc_at(cursor, buf - ehbuf) != nullptr) ++cursor->current;
              REQUIRE(skip_bytes(&buf, end, per_width));
              break;
            }
            default:
              // Without knowing the letter, the data after it cannot be located. A 'z' anywhere
              // but first ends up here too.
              REQUIRE(false);
          }
        }
      }

      // In a shared object absolute pointers would need dynamic
      // relocations: make them pc-relative where that is allowed.
      if (info->output_shared && bed->can_make_relative != nullptr &&
          bed->can_make_relative(input, info, sec)) {
        if (cie->fde_encoding != DW_EH_PE_omit && (cie->fde_encoding & 0x70) == DW_EH_PE_absptr)
          this_inf->make_relative = 1;
        else if (cie->fde_encoding == DW_EH_PE_omit &&
                 (cie->per_encoding & 0x70) != DW_EH_PE_aligned) {
          // The CIE names no encoding, so one is added, at the cost of a byte in the string and
          // one in the data. An aligned personality rules this out above, since its padding
          // depends on where it lies. With an empty string a size byte is needed as well.
          this_inf->u.cie.add_fde_encoding = 1;
          this_inf->make_relative = 1;
          if (cie->augmentation[0] == '\0') this_inf->add_augmentation_size = 1;
        }
        if (cie->lsda_encoding != DW_EH_PE_omit && (cie->lsda_encoding & 0x70) == DW_EH_PE_absptr)
          cie->can_make_lsda_relative = 1;
      }
      // Done after the tests above, which need to see the omission. From here on the FDEs'
      // pointers have a usable width.
      if (cie->fde_encoding == DW_EH_PE_omit) cie->fde_encoding = DW_EH_PE_absptr;

      const uint64_t insn_length = end - buf;
      if (insn_length <= eh_initial_instructions_room) {
        cie->initial_insn_length = static_cast<uint8_t>(insn_length);
        std::memcpy(cie->initial_instructions, buf, insn_length);
      } else if (hdr_info->merge_cies) {
        // Too long for the record: kept in the input's memory, so that
        // only byte-identical instructions merge.
        auto* copy = static_cast<uint8_t*>(obx_alloc(input, insn_length));
        REQUIRE(copy != nullptr);
        std::memcpy(copy, buf, insn_length);
        cie->long_instructions = copy;
        cie->long_instruction_length = static_cast<uint32_t>(insn_length);
      }
      // The link to the record is set just when merging is on; find_merged_cie keeps a CIE without
      // one as it is.
      if (hdr_info->merge_cies) this_inf->u.cie.cie_link.record = cie;
      this_inf->u.cie.per_encoding_relative = (cie->per_encoding & 0x70) == DW_EH_PE_pcrel;
    } else {
      // The CIE is id bytes before the id field, in this section.
      const uint64_t id_offset = this_inf->offset + 4;
      // Keeps the subtraction from wrapping. An FDE at offset 20 has its id field at 24; an id of
      // 24 puts the CIE at offset 0, and an id of 28 would point before the section.
      REQUIRE(id <= id_offset);
      const uint64_t cie_offset = id_offset - id;
      eh_cie_record* first = sec_info->cies;
      eh_cie_record* last = sec_info->cies + cie_count;
      // Records are added in file order, so they are sorted by offset and can be searched by
      // halves. Just the CIEs read so far are searched, which means a CIE has to come before its
      // FDEs and the id must hit its start exactly.
      eh_cie_record* found = std::lower_bound(
          first, last, cie_offset,
          [](const eh_cie_record& c, uint64_t off) { return c.cie_inf->offset < off; });
      REQUIRE(found != last && found->cie_inf->offset == cie_offset);
      cie = found;
      eh_frame_entry* cie_entry = cie->cie_inf;
      this_inf->u.fde.fde_cie = cie_entry;
      // An FDE follows its CIE's format, so changes decided for the CIE change the FDE's pointers
      // and size too.
      this_inf->make_relative = cie_entry->make_relative;
      this_inf->add_augmentation_size = cie_entry->add_augmentation_size;

      // A section made by the linker may have no relocations. Elsewhere the initial location must
      // have one, for it is the sole way to learn which code the FDE covers.
      if (!((sec->flags & SEC_LINKER_CREATED) != 0 && cursor->relocs == cursor->end)) {
        REQUIRE(reloc_at(cursor, buf - ehbuf) != nullptr);
        obx_section* rsec = bed->gc_mark_hook != nullptr
                                ? _obx_elf_gc_mark_rsec(info, sec, bed->gc_mark_hook, cursor)
                                : nullptr;
        if (rsec != nullptr) {
          REQUIRE(rsec->owner == input && rsec->format_data != nullptr);
          elf_section_info* esi = elf_section_info_of(rsec);
          // Pushed at the head of the code section's list, which _obx_elf_gc_mark_fdes walks once
          // that section is kept.
          this_inf->u.fde.next_for_section = static_cast<eh_frame_entry*>(esi->fde_list);
          esi->fde_list = this_inf;
          listed.emplace_back(rsec, this_inf);
        }
      }

      initial_loc = buf;
      const uint32_t width = get_DW_EH_PE_width(cie->fde_encoding, ptr_size);
      REQUIRE(width != 0);
      // The initial location and the address range have the same width.
      REQUIRE(skip_bytes(&buf, end, 2 * uint64_t{width}));
      uint64_t aug_size = 0;
      if (cie->augmentation[0] == 'z') REQUIRE(read_uleb128(&buf, end, &aug_size));
      if (cie->lsda_encoding != DW_EH_PE_omit) {
        // Steps over relocations on the location and range, so that the cursor can be tested at
        // the LSDA pointer.
        skip_relocs(cursor, buf - ehbuf);
        if (cie->can_make_lsda_relative && reloc_at(cursor, buf - ehbuf) != nullptr)
          cie_entry->u.cie.make_lsda_relative = 1;
        REQUIRE(buf - initial_loc <= 0xff);
        // Counted from the initial location, which lies eight bytes into the entry, and limited to
        // one byte.
        this_inf->lsda_offset = static_cast<uint8_t>(buf - initial_loc);
        // Without 'z' there is no length to tell where the LSDA pointer ends and the instructions
        // begin. The rest of the FDE is skipped as data, so no nops are trimmed from it.
        if (cie->augmentation[0] != 'z') aug_size = end - buf;
      }
      REQUIRE(skip_bytes(&buf, end, aug_size));
    }

    // The instructions: trailing nops go.
    const uint32_t ptr_width = get_DW_EH_PE_width(cie->fde_encoding, ptr_size);
    const uint8_t* insns = buf;
    const uint8_t* insns_end = skip_non_nops(insns, end, ptr_width, &set_loc_count);
    REQUIRE(insns_end != nullptr);
    // A set_loc names an address, which has no meaning in a CIE shared by many FDEs.
    REQUIRE(!this_inf->is_cie || set_loc_count == 0);
    const uint32_t nops = static_cast<uint32_t>(end - insns_end);
    // Only the recorded size shrinks; the bytes are untouched. size_of_output_cie_fde pads the
    // entry again to the alignment the output needs.
    this_inf->size -= nops;
    if (this_inf->is_cie) {
      cie->length -= nops;
      if (cie->initial_insn_length != 0) cie->initial_insn_length -= static_cast<uint8_t>(nops);
      if (cie->long_instruction_length != 0) cie->long_instruction_length -= nops;
    }
    if (!this_inf->is_cie && set_loc_count != 0 &&
        ((cie->fde_encoding & 0x70) == DW_EH_PE_pcrel || this_inf->make_relative)) {
      auto* set_loc = static_cast<uint32_t*>(
          obx_zalloc2(input, uint64_t{set_loc_count} + 1, sizeof(uint32_t)));
      REQUIRE(set_loc != nullptr);
      // Element 0 holds the count and the positions follow from 1, hence the extra element
      // allocated. They are recorded only where the operands are or become pc-relative.
      set_loc[0] = set_loc_count;
      uint32_t n = 0;
      const uint8_t* p = insns;
      while (p < insns_end) {
        // The operand starts one byte after the opcode: a set_loc 12 bytes past the initial
        // location is recorded as 13.
        if (*p == DW_CFA_set_loc) set_loc[++n] = static_cast<uint32_t>(p + 1 - initial_loc);
        REQUIRE(skip_cfa_op(&p, end, ptr_width));
      }
      this_inf->set_loc = set_loc;
    }
    // Leaves the cursor at the first relocation of the next entry, which becomes that entry's
    // reloc_index.
    skip_relocs(cursor, end - ehbuf);

    // Entries start out dropped. Discarding brings back the FDEs of surviving code and, through
    // them, the CIEs they use.
    this_inf->removed = 1;
    this_inf->fde_encoding = cie->fde_encoding;
    this_inf->lsda_encoding = cie->lsda_encoding;
    ++sec_info->count;
    buf = end;
  }

  OBX_ASSERT(sec_info->count == num_entries);
  OBX_ASSERT(cie_count == num_cies);
  sec_info->original_size = size;
  if (sec->raw_size == 0) sec->raw_size = size;
  elf_section_info_of(sec)->sec_info = sec_info;
  // Kind 3 is what the discard and offset functions look for. It is set last, so a section that
  // failed on the way is not taken for a parsed one.
  sec->info_kind = 3;
  if (!hdr_info->merge_cies) sec_info->cies = nullptr;
  std::free(ehbuf);
#undef REQUIRE
}

// Marking.

bool mark_entry(obx_link_info* info, obx_section* sec, eh_frame_entry* entry,
                elf_gc_mark_hook_fn gc_mark_hook, elf_reloc_cursor* cursor) {
  const uint64_t count = cursor->end - cursor->relocs;
  // The saved index is clamped to the number of relocations, so an entry past the last one yields
  // an empty walk.
  cursor->current = cursor->relocs + std::min<uint64_t>(entry->reloc_index, count);
  const uint64_t limit = uint64_t{entry->offset} + entry->size;
  while (cursor->current < cursor->end && cursor->current->r_offset < limit) {
    if (!_obx_elf_gc_mark_reloc(info, sec, gc_mark_hook, cursor)) return false;
    ++cursor->current;
  }
  return true;
}

// Keeps what the FDEs of a kept code section refer to, such as their LSDAs, and what their CIEs
// refer to, such as personality routines. The cursor must be over the relocations of eh_frame, not
// of code_section.
bool _obx_elf_gc_mark_fdes(obx_link_info* info, obx_section* code_section,
                           obx_section* eh_frame, elf_gc_mark_hook_fn gc_mark_hook,
                           elf_reloc_cursor* cursor) {
  if (code_section->format_data == nullptr) return true;
  for (auto* fde = static_cast<eh_frame_entry*>(elf_section_info_of(code_section)->fde_list);
       fde != nullptr; fde = fde->u.fde.next_for_section) {
    if (!mark_entry(info, eh_frame, fde, gc_mark_hook, cursor)) return false;
    eh_frame_entry* cie = fde->u.fde.fde_cie;
    if (cie != nullptr && !cie->u.cie.gc_mark) {
      // Set before marking. Many FDEs share one CIE, and its relocations need to be followed once.
      cie->u.cie.gc_mark = 1;
      if (!mark_entry(info, eh_frame, cie, gc_mark_hook, cursor)) return false;
    }
  }
  return true;
}

// Choosing the entries.

eh_frame_entry* find_merged_cie(obx* input, obx_link_info* info, obx_section* sec,
                                eh_frame_hdr_state* hdr_info, elf_reloc_cursor* cursor,
                                eh_frame_entry* cie_inf) {
  // Returns the CIE that an FDE should use in the output: cie_inf itself or an equal one kept
  // earlier. The removed flag is the state here: the first FDE to ask decides, and later ones get
  // the same answer from this line or the next.
  if (!cie_inf->removed) return cie_inf;
  if (cie_inf->u.cie.merged) return cie_inf->u.cie.cie_link.merged_into;

  // The record is fetched before cie_link is reused for the section below.
  eh_cie_record* cie = cie_inf->u.cie.cie_link.record;
  // Kept from this point, so each early return below leaves a valid, merely unmerged CIE. Only a
  // match in the table reverses this.
  cie_inf->removed = 0;
  cie_inf->u.cie.cie_link.section = sec;
  if (cie == nullptr) return cie_inf;

  const elf_backend_record* bed = elf_backend_of(input);
  if (cie->per_encoding != DW_EH_PE_omit) {
    const uint64_t count = cursor->end - cursor->relocs;
    if (cie->personality.reloc_index >= count) return cie_inf;
    const elf_internal_reloc* rel = cursor->relocs + cie->personality.reloc_index;
    // The whole field is cleared once the index has been used, because hashing and comparing take
    // its raw bytes and must not see remains of the index.
    std::memset(&cie->personality, 0, sizeof cie->personality);
    const uint64_t r_symndx = elf_cursor_symbol_index(cursor, rel);
    bool per_binds_local;
    elf_internal_symbol* sym = elf_cursor_local_symbol(cursor, r_symndx);
    if (sym != nullptr) {
      obx_section* sym_sec = obx_section_from_elf_index(input, sym->st_shndx);
      if (sym_sec == nullptr) return cie_inf;
      // If the symbol's section was dropped in favour of another copy, the address is taken in the
      // copy that was kept.
      if (sym_sec->kept_section != nullptr) sym_sec = sym_sec->kept_section;
      if (sym_sec->output_section == nullptr) return cie_inf;
      cie->local_personality = 1;
      // Local symbols from different inputs are compared by their final address: value 0x10 in a
      // section placed 0x40 into an output section at 0x10000 gives 0x10050. Output addresses must
      // therefore be assigned before this runs.
      cie->personality.val =
          sym->st_value + sym_sec->output_offset + sym_sec->output_section->vma;
      per_binds_local = true;
    } else {
      elf_link_hash_symbol* h = elf_cursor_link_symbol(cursor, r_symndx);
      // A symbol the link does not know: the CIE stays unmerged, and the
      // final link reports the relocation.
      if (h == nullptr) return cie_inf;
      // Following indirections first lets two names for one symbol compare equal.
      h = elf_follow_link_symbol(h);
      cie->personality.h = h;
      per_binds_local = _obx_elf_symbol_refs_local_p(h, info, false);
    }
    if (info->output_shared && (cie->per_encoding & 0x70) == DW_EH_PE_absptr &&
        per_binds_local && bed->can_make_relative != nullptr &&
        bed->can_make_relative(input, info, sec)) {
      cie_inf->u.cie.make_per_encoding_relative = 1;
      cie_inf->u.cie.per_encoding_relative = 1;
    }
  }

  // Taken again here, as the section may have been assigned to an output section since parsing.
  cie->output_sec = sec->output_section;
  cie_compute_hash(cie);
  if (hdr_info->cies == nullptr) {
    hdr_info->cies = htab_try_create(1, cie_hash, cie_eq, std::free);
    if (hdr_info->cies == nullptr) return cie_inf;
  }
  // The table holds its own heap copy, released through the free given to htab_try_create. If this
  // or the slot lookup fails, the link goes on with an unmerged CIE.
  auto* copy = static_cast<eh_cie_record*>(std::malloc(sizeof(eh_cie_record)));
  if (copy == nullptr) return cie_inf;
  std::memcpy(copy, cie, sizeof *copy);
  void** slot = htab_find_slot_with_hash(hdr_info->cies, copy, cie->hash, INSERT);
  if (slot == nullptr) {
    std::free(copy);
    return cie_inf;
  }
  // An empty slot means no equal CIE so far. This one becomes the one that later equals merge
  // into.
  if (*slot == HTAB_EMPTY_ENTRY) {
    *slot = copy;
    return cie_inf;
  }
  std::free(copy);
  auto* existing = static_cast<eh_cie_record*>(*slot);
  // The kept CIE may belong to another input section, as long as both go to the same output
  // section.
  eh_frame_entry* into = existing->cie_inf;
  cie_inf->removed = 1;
  cie_inf->u.cie.merged = 1;
  cie_inf->u.cie.cie_link.merged_into = into;
  // The kept CIE now also serves this one's FDEs, so their need for a relative LSDA pointer passes
  // on to it.
  if (cie_inf->u.cie.make_lsda_relative) into->u.cie.make_lsda_relative = 1;
  return into;
}

// Decides which entries stay, then packs them. symbol_deleted answers whether the code at an FDE's
// initial location is gone. Returns true if the section's size changed, and false for sections
// that were not parsed.
bool _obx_elf_discard_section_eh_frame(obx* input, obx_link_info* info, obx_section* sec,
                                       bool (*symbol_deleted)(obx_vma offset, void* cursor),
                                       elf_reloc_cursor* cursor) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr || sec->info_kind != 3 || sec->format_data == nullptr) return false;
  auto* sec_info = static_cast<eh_frame_section_info*>(elf_section_info_of(sec)->sec_info);
  if (sec_info == nullptr) return false;
  eh_frame_hdr_state* hdr_info = &htab->eh_info;
  const elf_backend_record* bed = elf_backend_of(input);
  const uint32_t ptr_size = bed->eh_frame_address_size(input, sec);
  const bool last_input = last_input_of_output(info, sec);
  const uint64_t reloc_count = cursor->end - cursor->relocs;

  for (uint32_t i = 0; i < sec_info->count; ++i) {
    eh_frame_entry* ent = &sec_info->entries[i];
    if (ent->size == 4) {
      ent->removed = last_input ? 0 : 1;
      continue;
    }
    // CIEs are not judged by themselves; find_merged_cie brings back those that a kept FDE uses,
    // and the others stay dropped.
    if (ent->is_cie || ent->u.fde.fde_cie == nullptr) continue;
    bool keep;
    if ((sec->flags & SEC_LINKER_CREATED) != 0 && cursor->relocs == cursor->end) {
      // Made by the linker: an FDE that covers no code is dead. Its
      // address range tells, not its initial location, which the back end
      // writes only when it finishes the dynamic sections (.glink's).
      const uint32_t width = get_DW_EH_PE_width(ent->fde_encoding, ptr_size);
      keep = true;
      if (sec->contents != nullptr && width != 0 &&
          uint64_t{ent->offset} + 8 + 2 * uint64_t{width} <= sec_info->original_size)
        keep = read_value(input, sec->contents + ent->offset + 8 + width, width, false) != 0;
    } else {
      cursor->current = cursor->relocs + std::min<uint64_t>(ent->reloc_index, reloc_count);
      OBX_ASSERT(cursor->current < cursor->end &&
                 cursor->current->r_offset == uint64_t{ent->offset} + 8);
      keep = !symbol_deleted(uint64_t{ent->offset} + 8, cursor);
    }
    if (!keep) continue;
    // Pointers that stay absolute, or are aligned, in a shared object prevent the lookup table.
    // The FDE itself is still kept.
    if (info->output_shared &&
        (((ent->fde_encoding & 0x70) == DW_EH_PE_absptr && !ent->make_relative) ||
         (ent->fde_encoding & 0x70) == DW_EH_PE_aligned)) {
      hdr_info->table = 0;
      info->callbacks->einfo(
          _obx_msg("%P: fde encoding in %B(%A) prevents .eh_frame_hdr table being created.\n"),
          input, sec);
    }
    ent->removed = 0;
    ++hdr_info->fde_count;
    // From now on fde_cie is the CIE in the output, possibly from another section, and no longer
    // the one named by the FDE's id.
    ent->u.fde.fde_cie = find_merged_cie(input, info, sec, hdr_info, cursor, ent->u.fde.fde_cie);
  }

  sec_info->cies = nullptr;

  uint64_t offset = 0;
  // A second pass is needed because a CIE comes before its FDEs and its fate is known only after
  // they were judged. If entries of 20 bytes each are a kept CIE, a dropped FDE and a kept FDE,
  // the new offsets are 0 and 20 and the size is 40.
  for (uint32_t i = 0; i < sec_info->count; ++i) {
    eh_frame_entry* ent = &sec_info->entries[i];
    if (!ent->removed) {
      ent->new_offset = static_cast<uint32_t>(offset);
      offset += size_of_output_cie_fde(ent, ptr_size);
    }
  }
  const obx_size_type old_size = sec->size;
  sec->size = offset;
  return offset != old_size;
}

// Offsets.

obx_vma _obx_elf_eh_frame_section_offset(obx*, obx_link_info*, obx_section* sec,
                                         obx_vma offset) {
  // Maps an offset in the input section to the edited one. Two values are special: -1 for a place
  // in a dropped entry, and -2 for a pointer that is being made relative. A section that was not
  // parsed keeps its offsets.
  if (sec->info_kind != 3 || sec->format_data == nullptr) return offset;
  auto* sec_info = static_cast<eh_frame_section_info*>(elf_section_info_of(sec)->sec_info);
  if (sec_info == nullptr) return offset;
  // Offsets at or past the end keep their distance from the end: with the size reduced from 100 to
  // 80, offset 100 maps to 80.
  if (offset >= sec_info->original_size) return offset - sec_info->original_size + sec->size;

  eh_frame_entry* first = sec_info->entries;
  eh_frame_entry* last = sec_info->entries + sec_info->count;
  // Finds the first entry that starts after offset; the one before it holds the offset. With
  // entries at 0, 20 and 40, offset 28 stops at 40 and so belongs to the entry at 20.
  eh_frame_entry* it = std::upper_bound(
      first, last, offset, [](obx_vma off, const eh_frame_entry& e) { return off < e.offset; });
  if (it == first) {
    OBX_FAIL();
    return offset;
  }
  const eh_frame_entry* ent = it - 1;
  if (ent->removed) return static_cast<obx_vma>(-1);
  // The entry's contents after the length and id fields. The personality, LSDA and set_loc
  // positions recorded by the parser count from here.
  const obx_vma fields = obx_vma{ent->offset} + 8;
  if (ent->is_cie) {
    if (ent->u.cie.make_per_encoding_relative &&
        offset == fields + ent->u.cie.personality_offset)
      return static_cast<obx_vma>(-2);
  } else {
    if (ent->make_relative && offset == fields) return static_cast<obx_vma>(-2);
    // Asks the CIE the FDE uses after merging, which is why find_merged_cie passes this flag on.
    if (ent->u.fde.fde_cie != nullptr && ent->u.fde.fde_cie->u.cie.make_lsda_relative &&
        offset == fields + ent->lsda_offset)
      return static_cast<obx_vma>(-2);
    if (ent->set_loc != nullptr && ent->make_relative)
      for (uint32_t n = 1; n <= ent->set_loc[0]; ++n)
        if (offset == fields + ent->set_loc[n]) return static_cast<obx_vma>(-2);
  }
  // Moves the offset with its entry and past the added bytes: in an entry moved from 40 to 20 with
  // none added, 48 maps to 28. An FDE's added size byte comes after its initial location, but that
  // case has already returned -2, since the parser adds the byte only together with make_relative.
  return offset - ent->offset + ent->new_offset + extra_augmentation_string_bytes(ent) +
         extra_augmentation_data_bytes(ent);
}
