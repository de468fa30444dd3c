// Fragments on their chain's object stack.
//
// A fragment's header is allocated with the stack's alignment switched off,
// so that the bytes written after it (a growing object of the same stack)
// follow the header directly. The growing object must never move to another
// chunk while it holds bytes, so room is always made before bytes are
// written: frag_grow closes fragments until the current chunk has the room,
// after raising the chunk size so that a fresh chunk will.

#include "vemra/frags.h"

#include <libiberty/libiberty.h>

#include <cstring>

#include "obx/section.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/object-stack.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

asm_frag* frag_now;
int64_t abs_section_offset;
asm_frag zero_address_frag;
asm_frag predefined_address_frag;

namespace {

constexpr const char* source_name = VEMRA_SOURCE_ROOT "frags";
constexpr uintptr_t frag_alignment = alignof(asm_frag);

struct obstack* chain_storage() { return &frchain_now->storage; }

uint64_t room_of(const struct obstack* ob) {
  return static_cast<uint64_t>(ob->chunk_limit - ob->next_free);
}

// Bytes written after frag_now's header so far.
uint64_t bytes_after_header() {
  return static_cast<uint64_t>(obstack_next_free(chain_storage()) - frag_now->literal);
}

// Reserves n bytes at the end of frag_now; the room must be there.
char* take_bytes(uint64_t n) {
  struct obstack* ob = chain_storage();
  vemra_assert(room_of(ob) >= n, source_name);
  char* p = ob->next_free;
  ob->next_free += n;
  return p;
}

// Data cannot go into an MRI common block: report it and end the block.
void check_mri_common() {
  if (mri_common_symbol != nullptr) {
    korvo_bad(_("attempt to allocate data in common section"));
    mri_common_symbol = nullptr;
  }
}

}  // namespace

void frag_init() {
  zero_address_frag.kind = FRAG_FILL;
  predefined_address_frag.kind = FRAG_FILL;
}

asm_frag* frag_alloc(struct obstack* ob) {
  // The header goes on an 8-byte boundary in memory: the object before it
  // (a fragment's bytes) may end anywhere, and the stack aligns relative to
  // an object's start. The stack's own alignment is off for the header, so
  // that the fragment's bytes follow it directly.
  (void)obstack_alloc(ob, 0);
  const int mask = obstack_alignment_mask(ob);
  obstack_alignment_mask(ob) = 0;
  obstack_blank(ob, frag_header_size + frag_alignment - 1);
  char* base = static_cast<char*>(obstack_base(ob));
  char* header = base + (-reinterpret_cast<uintptr_t>(base) & (frag_alignment - 1));
  obstack_blank_fast(ob, header + frag_header_size - static_cast<char*>(obstack_next_free(ob)));
  (void)obstack_finish(ob);
  obstack_alignment_mask(ob) = mask;
  auto* frag = reinterpret_cast<asm_frag*>(header);
  memset(static_cast<void*>(frag), 0, frag_header_size);
  return frag;
}

void frag_new(uint64_t old_frags_var_max_size) {
  vemra_assert(frchain_now->last == frag_now, source_name);
  frag_now->fix = static_cast<int64_t>(bytes_after_header() - old_frags_var_max_size);
  vemra_assert(frag_now->kind != FRAG_DUMMY, source_name);

  // The next header starts aligned.
  obstack_finish(chain_storage());
  asm_frag* former = frag_now;
  frag_now = frag_alloc(chain_storage());
  korvo_where(&frag_now->file, &frag_now->line);
  former->next = frag_now;
  frchain_now->last = frag_now;
  frag_now->list_entry = listing_tail;
  frag_now->next = nullptr;
}

char* frag_more(uint64_t nchars) {
  check_mri_common();
  frag_grow(nchars);
  return take_bytes(nchars);
}

void frag_append_1_char(int datum) {
  check_mri_common();
  if (frag_room() <= 1) {
    frag_wane(frag_now);
    frag_new(0);
  }
  // A fresh header can itself end a chunk; the byte must not start another.
  frag_grow(1);
  *take_bytes(1) = static_cast<char>(datum);
}

void frag_grow(uint64_t nchars) {
  struct obstack* ob = chain_storage();
  if (room_of(ob) >= nchars) return;

  // Ask for more than needed right now, but not so much that a very large
  // run wastes as much again.
  constexpr uint64_t linear_from = 0x10000;
  const uint64_t limit = static_cast<uint64_t>(INT64_MAX);
  uint64_t wanted;
  if (nchars < linear_from)
    wanted = 2 * nchars;
  else
    wanted = nchars <= limit - linear_from ? nchars + linear_from : limit;
  wanted = wanted <= limit - frag_header_size ? wanted + frag_header_size : limit;

  const long old_chunk_size = obstack_chunk_size(ob);
  if (wanted > static_cast<uint64_t>(old_chunk_size))
    obstack_chunk_size(ob) = static_cast<long>(wanted);
  // A fragment opened in the old chunk may still lack the room; only a
  // fresh chunk is sure to have it.
  while (room_of(ob) < nchars) {
    frag_wane(frag_now);
    frag_new(0);
  }
  obstack_chunk_size(ob) = old_chunk_size;
}

uint64_t frag_room() { return room_of(chain_storage()); }

char* frag_var(frag_kind kind, uint64_t max_chars, uint64_t var, uint32_t subtype,
               asm_symbol* symbol, int64_t offset, char* opcode) {
  frag_grow(max_chars);
  char* reserved = take_bytes(max_chars);
  frag_variant(kind, max_chars, var, subtype, symbol, offset, opcode);
  return reserved;
}

void frag_variant(frag_kind kind, uint64_t max_chars, uint64_t var, uint32_t subtype,
                  asm_symbol* symbol, int64_t offset, char* opcode) {
  frag_now->var = static_cast<int64_t>(var);
  frag_now->kind = kind;
  frag_now->subtype = subtype;
  frag_now->symbol = symbol;
  frag_now->offset = offset;
  frag_now->opcode = opcode;
  korvo_where(&frag_now->file, &frag_now->line);
  frag_new(max_chars);
}

void frag_wane(asm_frag* frag) {
  frag->kind = FRAG_FILL;
  frag->offset = 0;
  frag->var = 0;
}

void frag_align(int alignment, int fill_character, uint32_t max) {
  if (now_seg == obx_abs_section_ptr) {
    const uint64_t offset = static_cast<uint64_t>(abs_section_offset);
    const uint64_t mask = alignment < 64 ? ~uint64_t{0} << alignment : 0;
    const uint64_t new_offset = (offset + ~mask) & mask;
    if (max == 0 || new_offset - offset <= max) abs_section_offset = static_cast<int64_t>(new_offset);
    return;
  }
  char* p = frag_var(FRAG_ALIGN, 1, 1, max, nullptr, alignment, nullptr);
  *p = static_cast<char>(fill_character);
}

void frag_align_pattern(int alignment, const char* fill_pattern, uint64_t n_fill, uint32_t max) {
  char* p = frag_var(FRAG_ALIGN, n_fill, n_fill, max, nullptr, alignment, nullptr);
  memcpy(p, fill_pattern, n_fill);
}

void frag_align_code(int alignment, uint32_t max) {
  // The target writes its no-op filler when the gap is sized.
  char* p = frag_var(FRAG_ALIGN_CODE, 4, 1, max, nullptr, alignment, nullptr);
  *p = 0;
}

uint64_t frag_now_fix_octets() {
  if (now_seg == obx_abs_section_ptr) return static_cast<uint64_t>(abs_section_offset);
  // No section chosen yet: nothing has been written.
  if (frchain_now == nullptr) return 0;
  return bytes_after_header();
}

uint64_t frag_now_fix() { return frag_now_fix_octets(); }

bool frag_offset_fixed_p(const asm_frag* frag1, const asm_frag* frag2, int64_t* offset) {
  // Zero before relaxation.
  const uint64_t start = frag1->address - frag2->address;
  if (frag1 == frag2) {
    *offset = static_cast<int64_t>(start);
    return true;
  }
  auto size_of = [](const asm_frag* f) {
    return static_cast<uint64_t>(f->fix) +
           static_cast<uint64_t>(f->offset) * static_cast<uint64_t>(f->var);
  };

  // Maybe frag2 lies after frag1.
  uint64_t off = start;
  for (const asm_frag* f = frag1; f->kind == FRAG_FILL;) {
    off += size_of(f);
    f = f->next;
    if (f == nullptr) break;
    if (f == frag2) {
      *offset = static_cast<int64_t>(off);
      return true;
    }
  }

  // Maybe frag1 lies after frag2.
  off = start;
  for (const asm_frag* f = frag2; f->kind == FRAG_FILL;) {
    off -= size_of(f);
    f = f->next;
    if (f == nullptr) break;
    if (f == frag1) {
      *offset = static_cast<int64_t>(off);
      return true;
    }
  }
  return false;
}
