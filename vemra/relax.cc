// The relaxation engine.
//
// Sizes and addresses depend on each other: an alignment gap depends on
// where it starts, a LEB128 distance on where its labels end up. A first
// estimate gives every variable part its smallest size; then passes add up
// the growth of the fragments seen so far ("stretch") and carry it to every
// later address, until a pass changes nothing. LEB128 numbers only ever
// grow, which keeps the passes from undoing each other, except where a
// LEB128 and an alignment behind it trade bytes for ever; a counter spots
// that and inserts a fill that settles the LEB128 at its larger size.

#include "vemra/relax.h"

#include <cstddef>
#include <cstring>

#include "obx/obx.h"
#include "obx/section.h"
#include "vemra/cfi.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/dwarf2dbg.h"
#include "vemra/frags.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

namespace {

[[noreturn]] void bad_case(int64_t value, int line) {
  korvo_fatal(_("Case value %ld unexpected at line %d of file \"%s\"\n"), static_cast<long>(value),
              line, VEMRA_SOURCE_ROOT "write");
}

uint64_t align_gap(uint64_t address, const asm_frag* frag) {
  const uint64_t gap = relax_align(address, static_cast<int>(frag->offset));
  return frag->subtype != 0 && gap > frag->subtype ? 0 : gap;
}

// The fill that ends a LEB128 oscillation: a copy of the alignment's header
// and pattern, covering 2^offset bytes, right after it.
asm_frag* insert_leb128_break(obx_section* section, asm_frag* align, uint64_t new_address,
                              uint64_t new_gap) {
  // Header and pattern in one object, so that the bytes follow the header
  // whatever room the chunk had left. The chain's last fragment may still
  // be the growing object: it is finished first, so that the new one
  // cannot move it.
  struct obstack* ob = &asm_section_info_of(section)->frchain->storage;
  obstack_finish(ob);
  // The stack aligns relative to an object's start: the header is put on
  // its 8-byte boundary by hand.
  constexpr uintptr_t header_alignment = 8;
  char* raw = static_cast<char*>(obstack_alloc(
      ob, offsetof(asm_frag, literal) + static_cast<size_t>(align->var) + header_alignment - 1));
  auto* fill = reinterpret_cast<asm_frag*>(
      raw + (-reinterpret_cast<uintptr_t>(raw) & (header_alignment - 1)));
  memcpy(fill, align, offsetof(asm_frag, literal));
  memcpy(fill->literal, align->literal + align->fix, static_cast<size_t>(align->var));
  fill->kind = FRAG_FILL;
  fill->address = new_address + static_cast<uint64_t>(align->fix) + new_gap;
  fill->fix = 0;
  const int64_t span = int64_t{1} << (align->offset & 63);
  fill->offset = span / align->var;
  if (fill->offset * fill->var != span) {
    fill->offset = span;
    fill->var = 1;
  }
  align->next = fill;
  return fill;
}

}  // namespace

uint64_t relax_align(uint64_t address, int power) {
  const unsigned p = static_cast<unsigned>(power) & 63;
  const uint64_t mask = ~(~uint64_t{0} << p);
  const uint64_t aligned = (address + mask) & ~mask;
  return aligned - address;
}

int relax_segment(asm_frag* first, obx_section* section, int pass) {
  subseg_change(section, 0);

  uint64_t address = 0;
  uint64_t frag_count = 0;
  for (asm_frag* f = first; f != nullptr; f = f->next, frag_count++) {
    f->address = address;
    address += static_cast<uint64_t>(f->fix);
    switch (f->kind) {
      case FRAG_FILL:
        address += static_cast<uint64_t>(f->offset) * static_cast<uint64_t>(f->var);
        break;
      case FRAG_ALIGN:
      case FRAG_ALIGN_CODE:
      case FRAG_ALIGN_TEST: {
        uint64_t gap = align_gap(address, f);
        const uint64_t unit = f->var > 0 ? static_cast<uint64_t>(f->var) : 1;
        if (gap % unit != 0) {
          korvo_bad_where(f->file, f->line, _("alignment padding (%lu bytes) not a multiple of %ld"),
                          static_cast<unsigned long>(gap), static_cast<long>(f->var));
          gap -= gap % unit;
        }
        address += gap;
        break;
      }
      case FRAG_ORG:
      case FRAG_SPACE:
        break;
      case FRAG_MACHINE_DEPENDENT:
        if (f->symbol != nullptr) resolve_symbol_value(f->symbol);
        address += static_cast<uint64_t>(md_estimate_size_before_relax(f, section));
        break;
      case FRAG_LEB128:
        // Always one byte at first, so that the passes only ever grow it.
        f->offset = 1;
        address += 1;
        break;
      case FRAG_CFA:
        address += static_cast<uint64_t>(eh_frame_estimate_size_before_relax(f));
        break;
      case FRAG_DWARF2DBG:
        address += static_cast<uint64_t>(dwarf2dbg_estimate_size_before_relax(f));
        break;
      default:
        bad_case(f->kind, __LINE__);
    }
  }

  int ret = 0;
  uint64_t limit = frag_count * frag_count;
  if (frag_count != 0 && limit / frag_count != frag_count) limit = frag_count;
  unsigned leb128_counter = 0;
  bool stretched;
  do {
    int64_t stretch = 0;
    stretched = false;
    for (asm_frag* f = first; f != nullptr; f = f->next) {
      const uint64_t was_address = f->address;
      f->address += static_cast<uint64_t>(stretch);
      const uint64_t new_address = f->address;
      int64_t growth = 0;
      switch (f->kind) {
        case FRAG_FILL:
        case FRAG_MACHINE_DEPENDENT:
          break;
        case FRAG_ALIGN:
        case FRAG_ALIGN_CODE:
        case FRAG_ALIGN_TEST: {
          const uint64_t old_gap = align_gap(was_address + static_cast<uint64_t>(f->fix), f);
          const uint64_t new_gap = align_gap(new_address + static_cast<uint64_t>(f->fix), f);
          growth = static_cast<int64_t>(new_gap - old_gap);
          if (growth < 0 && (leb128_counter & 16) != 0 && (leb128_counter & 15) >= 2 && f->var > 0) {
            asm_frag* fill = insert_leb128_break(section, f, new_address, new_gap);
            growth += fill->offset * fill->var;
            // The pass visits the fill next and adds these back.
            fill->address -= static_cast<uint64_t>(stretch + growth);
          }
          break;
        }
        case FRAG_ORG: {
          uint64_t target = static_cast<uint64_t>(f->offset);
          if (f->symbol != nullptr) target += S_GET_VALUE(f->symbol);
          const uint64_t after = f->next->address + static_cast<uint64_t>(stretch);
          growth = static_cast<int64_t>(target - after);
          // A shrinking org is fine as long as it still ends at or after
          // its own fixed part; only a target before that moves backwards.
          const uint64_t fixed_end = new_address + static_cast<uint64_t>(f->fix);
          if (static_cast<int64_t>(target - fixed_end) < 0) {
            growth = 0;
            if (pass < 2) {
              ret = 1;
              break;
            }
            korvo_bad_where(f->file, f->line, _("attempt to move .org backwards"));
            // The org keeps the room it had, as a fill of its one-byte
            // unit, so that nothing else moves and no message repeats; its
            // fixed part keeps the bytes it really holds.
            const int64_t room = static_cast<int64_t>(f->next->address - was_address) - f->fix;
            f->kind = FRAG_FILL;
            f->var = 1;
            f->offset = room > 0 ? room : 0;
          }
          break;
        }
        case FRAG_SPACE:
          if (f->symbol != nullptr) {
            const int64_t amount = static_cast<int64_t>(S_GET_VALUE(f->symbol));
            if (S_GET_SEGMENT(f->symbol) != obx_abs_section_ptr || S_IS_COMMON(f->symbol) ||
                !S_IS_DEFINED(f->symbol)) {
              korvo_bad_where(f->file, f->line, _(".space specifies non-absolute value"));
              f->symbol = nullptr;
            } else if (amount < 0) {
              if (pass < 2) {
                ret = 1;
                break;
              }
              korvo_warn_where(f->file, f->line, _(".space or .fill with negative value, ignored"));
              f->symbol = nullptr;
            } else {
              growth = static_cast<int64_t>(was_address + static_cast<uint64_t>(f->fix) +
                                            static_cast<uint64_t>(amount) - f->next->address);
            }
          }
          break;
        case FRAG_LEB128: {
          const uint64_t value = resolve_symbol_value(f->symbol);
          const int64_t size = sizeof_leb128(value, f->subtype != 0 ? 1 : 0);
          growth = size - f->offset;
          f->offset = size;
          break;
        }
        case FRAG_CFA:
          growth = eh_frame_relax_frag(f);
          break;
        case FRAG_DWARF2DBG:
          growth = dwarf2dbg_relax_frag(f);
          break;
        default:
          bad_case(f->kind, __LINE__);
      }
      if (growth != 0) {
        stretch += growth;
        stretched = true;
        if (f->kind == FRAG_LEB128)
          leb128_counter += 16;
        else if (f->kind == FRAG_ALIGN && (leb128_counter & 16) != 0 && stretch == 0)
          leb128_counter += 16;
        else
          leb128_counter = 0;
      }
    }
    if (stretch == 0 && (leb128_counter & 16) == 0 && leb128_counter >= 16)
      leb128_counter++;
    else
      leb128_counter = 0;
  } while (stretched && --limit != 0);
  if (stretched)
    korvo_fatal(_("Infinite loop encountered whilst attempting to compute the addresses of "
                  "symbols in section %s"),
                section->name);

  for (asm_frag* f = first; f != nullptr; f = f->next)
    if (f->last_address != f->address) {
      f->last_address = f->address;
      ret = 1;
    }
  return ret;
}

void number_to_chars_bigendian(char* buf, uint64_t value, int n) {
  if (n <= 0) _obx_abort(VEMRA_SOURCE_ROOT "write", __LINE__, __func__);
  while (n-- > 0) {
    buf[n] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
}

void number_to_chars_littleendian(char* buf, uint64_t value, int n) {
  if (n <= 0) _obx_abort(VEMRA_SOURCE_ROOT "write", __LINE__, __func__);
  while (n-- > 0) {
    *buf++ = static_cast<char>(value & 0xff);
    value >>= 8;
  }
}
