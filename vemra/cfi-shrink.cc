// Frame-advance shrinking: data directives that write .eh_frame or
// .debug_frame by hand are followed through each record, and an FDE's
// DW_CFA_advance_loc4 with its 4-byte operand is rewritten into the
// shortest advance, now or through a FRAG_CFA part sized on relaxation.

#include <cstring>

#include "obx/section.h"
#include "vemra/cfi.h"
#include "vemra/expr.h"
#include "vemra/fixups.h"
#include "vemra/frags.h"
#include "vemra/korvo.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

namespace {

// Each state names the last item seen, so the item being checked is the one after it. The order
// matters: the test for the record's end uses >= EH_SAW_LENGTH to cover every state but EH_IDLE,
// including EH_GIVEN_UP.
enum frame_scan_state {
  EH_IDLE = 0,
  EH_SAW_LENGTH = 1,
  EH_SAW_CIE_POINTER = 2,
  EH_SAW_START = 3,
  EH_READING_AUG_LENGTH = 4,
  EH_SKIPPING_AUG = 5,
  EH_WAIT_ADVANCE = 6,
  EH_SAW_ADVANCE = 7,
  EH_GIVEN_UP = 8,
};

// This opcode carries the advance in its low six bits; the other three are followed by an operand
// of 1, 2 or 4 bytes.
constexpr int DW_CFA_advance_loc = 0x40;
constexpr int DW_CFA_advance_loc1 = 0x02;
constexpr int DW_CFA_advance_loc2 = 0x03;
constexpr int DW_CFA_advance_loc4 = 0x04;
// Stands in for a byte count when the item is a LEB128, whose size isn't known here.
constexpr unsigned leb128_size = ~0u;

struct frame_data {
  frame_scan_state state;
  // Once set, code_align and has_z are kept for all later records and the CIE isn't read again.
  bool cie_known;
  // 0 when the factor takes more than one LEB128 byte. Label differences are then left alone,
  // since neither the == 1 nor the > 1 branch accepts it.
  uint64_t code_align;
  bool has_z;
  // The label that the length expression counts up to; its definition marks the end of the record.
  asm_symbol* length_end_symbol;
  // With advance_offset, locates the opcode byte already written, so that it can be changed once
  // its operand is known.
  asm_frag* advance_frag;
  uint64_t advance_offset;
  int64_t aug_remaining;
  unsigned aug_bits;
};

// Zero-initialised, so both start in EH_IDLE with no CIE known. Keeping two lets a source switch
// between the two sections without mixing their progress.
frame_data eh_frame_data;
frame_data debug_frame_data;

// Bytes of a section's first chain, walked by the fragments' fixed parts.
struct cie_cursor {
  asm_frchain* chain;
  asm_frag* frag;
  uint64_t offset;

  uint64_t fixed_size(const asm_frag* f) const {
    // The last fragment is still being filled, so its size comes from the obstack's next free byte
    // instead of fix.
    if (f == chain->last)
      return static_cast<uint64_t>(static_cast<char*>(obstack_next_free(&chain->storage)) - f->literal);
    return static_cast<uint64_t>(f->fix);
  }
  // Moves onto the fragment holding offset; false past the last one.
  bool settle() {
    // A loop, because fragments with no fixed bytes must be passed over too.
    while (frag != nullptr && offset >= fixed_size(frag)) {
      offset -= fixed_size(frag);
      frag = frag->next;
    }
    return frag != nullptr;
  }
  bool next_byte(unsigned char* byte) {
    if (!settle()) return false;
    *byte = static_cast<unsigned char>(frag->literal[offset++]);
    return true;
  }
};

// Reads the code alignment and the 'z' flag from the CIE at the start of the section, using bytes
// already assembled. Returns false when they don't have the expected layout or end too early.
bool get_cie_info(frame_data* d, bool eh_frame) {
  asm_frchain* chain = asm_section_info_of(now_seg)->frchain;
  if (chain == nullptr) return false;
  // Offset 4 skips the length word.
  cie_cursor c = {chain, chain->root, 4};
  // The CIE id, in one fragment.
  if (!c.settle() || c.offset + 4 > c.fixed_size(c.frag)) return false;
  // The CIE id is four equal bytes, 0 in .eh_frame and 0xffffffff in .debug_frame, so byte order
  // doesn't matter.
  const unsigned char id = eh_frame ? 0x00 : 0xff;
  for (int i = 0; i < 4; i++)
    if (static_cast<unsigned char>(c.frag->literal[c.offset + static_cast<uint64_t>(i)]) != id) return false;
  c.offset += 4;
  unsigned char byte;
  if (!c.next_byte(&byte) || byte != 1) return false;
  char augmentation[10] = {};
  size_t length = 0;
  for (;;) {
    if (!c.next_byte(&byte)) return false;
    if (byte == 0) break;
    // Longer strings are cut at nine characters, which keeps the terminating zero; the read still
    // runs to the string's end so the cursor stays aligned.
    if (length < 9) augmentation[length++] = static_cast<char>(byte);
  }
  if (strcmp(augmentation, "eh") == 0) {
    // A pointer: as long as the fix-up found exactly there, else 4 bytes.
    if (!c.settle()) return false;
    uint64_t skip = 4;
    for (asm_fixup* fix = chain->fix_root; fix != nullptr; fix = fix->next)
      if (fix->frag == c.frag && static_cast<uint64_t>(fix->where) == c.offset) {
        skip = fix->size;
        break;
      }
    c.offset += skip;
  } else if (augmentation[0] != '\0' && augmentation[0] != 'z') {
    return false;
  }
  if (!c.next_byte(&byte)) return false;
  // Only a one-byte LEB128 is decoded; a set high bit means more bytes follow.
  d->code_align = (byte & 0x80) != 0 ? 0 : byte;
  d->has_z = augmentation[0] == 'z';
  return true;
}

bool is_full_symbol(asm_symbol* s) { return s != nullptr && !s->flags.local_symbol; }

// Empty augmentation data must be passed over at once. Otherwise the next item, perhaps an advance
// opcode, would be counted as data.
void set_state(frame_data* d, frame_scan_state state) {
  d->state = state;
  if (state == EH_SKIPPING_AUG && d->aug_remaining == 0) d->state = EH_WAIT_ADVANCE;
}

}  // namespace

// Called for each data item before it is written. Returns 1 when the item has been dealt with here
// and the caller must not write it; on 0 the caller writes it, with the size in *pnbytes, which
// may have been reduced.
int check_eh_frame(asm_expr* exp, unsigned* pnbytes) {
  if (flag_traditional_format) return 0;
  const char* name = now_seg->name;
  // The test on the tenth character leaves out names such as .eh_frame_hdr, while suffixed names
  // such as .eh_frame.x still match.
  const bool eh_frame = strncmp(name, ".eh_frame", 9) == 0 && name[9] != '_';
  frame_data* d = eh_frame ? &eh_frame_data
                  : strncmp(name, ".debug_frame", 12) == 0 ? &debug_frame_data
                                                           : nullptr;
  if (d == nullptr) return 0;

  // Checked before the switch, so the first item after the end label is taken as a possible new
  // length. This also ends EH_GIVEN_UP, which therefore lasts for one record only.
  if (d->state >= EH_SAW_LENGTH && S_IS_DEFINED(d->length_end_symbol)) d->state = EH_IDLE;

  switch (d->state) {
    case EH_IDLE:
      // A record is followed only if its 4-byte length refers to a label not yet defined; a
      // constant length leaves the state idle.
      if (*pnbytes == 4 && (exp->op == OP_SYMBOL || exp->op == OP_SUBTRACT) &&
          !S_IS_DEFINED(exp->add_symbol)) {
        d->state = EH_SAW_LENGTH;
        d->length_end_symbol = exp->add_symbol;
      }
      break;
    case EH_SAW_LENGTH:
      d->state = EH_SAW_CIE_POINTER;
      break;
    case EH_SAW_CIE_POINTER:
      d->state = EH_SAW_START;
      break;
    case EH_SAW_START:
      // The current item is the address range. The CIE is read only now, when the record has got
      // far enough to need it.
      if (!d->cie_known) {
        if (!get_cie_info(d, eh_frame)) {
          d->state = EH_GIVEN_UP;
          break;
        }
        d->cie_known = true;
      }
      if (d->has_z) {
        d->state = EH_READING_AUG_LENGTH;
        d->aug_remaining = 0;
        d->aug_bits = 0;
      } else {
        d->state = EH_WAIT_ADVANCE;
      }
      break;
    case EH_READING_AUG_LENGTH:
      if (exp->op == OP_CONSTANT && *pnbytes == leb128_size) {
        d->aug_remaining = exp->add_number;
        set_state(d, EH_SKIPPING_AUG);
      } else if (exp->op == OP_CONSTANT && *pnbytes == 1) {
        // Length written byte by byte: seven bits each, lowest first, until a byte with the high
        // bit clear. The bytes 0x82 0x01 give 2 + (1 << 7) = 130.
        const uint64_t byte = static_cast<uint64_t>(exp->add_number);
        // Bits that would land at bit 64 or above are dropped.
        if (d->aug_bits < 64)
          d->aug_remaining = static_cast<int64_t>(static_cast<uint64_t>(d->aug_remaining) |
                                                  (byte & 0x7f) << d->aug_bits);
        d->aug_bits += 7;
        if ((byte & 0x80) == 0) set_state(d, EH_SKIPPING_AUG);
      } else {
        d->state = EH_GIVEN_UP;
      }
      break;
    case EH_SKIPPING_AUG:
      if (*pnbytes == leb128_size) {
        d->state = EH_GIVEN_UP;
      } else {
        // Must reach exactly 0. An item that crosses the end, such as four bytes with two left,
        // goes negative and stops the tracking, because the next opcode's position is uncertain.
        d->aug_remaining -= static_cast<int64_t>(*pnbytes);
        if (d->aug_remaining == 0)
          d->state = EH_WAIT_ADVANCE;
        else if (d->aug_remaining < 0)
          d->state = EH_GIVEN_UP;
      }
      break;
    case EH_WAIT_ADVANCE:
      if (*pnbytes == 1 && exp->op == OP_CONSTANT && exp->add_number == DW_CFA_advance_loc4) {
        // The caller puts the byte here.
        frag_grow(1);
        // Taken after frag_grow, which may start a new fragment; read earlier, the position could
        // be in the old one.
        d->advance_frag = frag_now;
        d->advance_offset = frag_now_fix();
        d->state = EH_SAW_ADVANCE;
      }
      break;
    case EH_SAW_ADVANCE:
      d->state = EH_WAIT_ADVANCE;
      if (*pnbytes != 4) break;
      if (exp->op == OP_CONSTANT) {
        // Compared unsigned: a negative advance keeps its four bytes.
        const uint64_t value = static_cast<uint64_t>(exp->add_number);
        char* opcode = d->advance_frag->literal + d->advance_offset;
        // The advance fits in the opcode itself: 7 turns 0x04 into 0x47 and the operand vanishes.
        if (value < 0x40) {
          *opcode = static_cast<char>(DW_CFA_advance_loc | value);
          return 1;
        }
        // Here the opcode is patched and the caller still writes the operand, only shorter: 200
        // gives 02 c8, and 300 gives 03 01 2c. From 0x10000 up nothing changes.
        if (value < 0x100) {
          *opcode = DW_CFA_advance_loc1;
          *pnbytes = 1;
        } else if (value < 0x10000) {
          *opcode = DW_CFA_advance_loc2;
          *pnbytes = 2;
        }
      } else if (exp->op == OP_SUBTRACT && d->code_align == 1) {
        // The distance may still change with relaxation, so the choice of form is deferred. The
        // offset and the cast fragment pointer together tell the later step where the opcode is;
        // the subtype holds the code alignment shifted left by three.
        frag_var(FRAG_CFA, 4, 0, 1 << 3, make_expr_symbol(exp), static_cast<int64_t>(d->advance_offset),
                 reinterpret_cast<char*>(d->advance_frag));
        return 1;
      } else if ((exp->op == OP_DIVIDE || exp->op == OP_RSHIFT) && d->code_align > 1) {
        asm_symbol* difference = exp->add_symbol;
        asm_symbol* divisor = exp->op_symbol;
        // Both operands must be full symbols before their value expressions are looked at: a label
        // difference over a constant.
        if (is_full_symbol(difference) && symbol_get_value_expression(difference)->op == OP_SUBTRACT &&
            is_full_symbol(divisor) && symbol_get_value_expression(divisor)->op == OP_CONSTANT) {
          const uint64_t k = static_cast<uint64_t>(symbol_get_value_expression(divisor)->add_number);
          // The divisor must equal the code alignment: for 4, both /4 and >>2 match. The bound on
          // k keeps the shift defined.
          const bool matches = exp->op == OP_DIVIDE ? k == d->code_align
                                                    : k < 64 && (uint64_t{1} << k) == d->code_align;
          if (matches) {
            // Passes on the undivided difference and puts the alignment in the subtype: 56 bytes
            // with alignment 4 end up as an advance of 14, opcode 0x4e.
            frag_var(FRAG_CFA, 4, 0, static_cast<uint32_t>(d->code_align << 3),
                     make_expr_symbol(symbol_get_value_expression(difference)),
                     static_cast<int64_t>(d->advance_offset), reinterpret_cast<char*>(d->advance_frag));
            return 1;
          }
        }
      }
      break;
    case EH_GIVEN_UP:
      break;
  }
  return 0;
}
