// Making fix-ups and the list each one joins.
//
// Until the writer joins the fragment chains a fix-up belongs to the chain
// of its subsection, so that subsections stay in order however the source
// interleaves them; once joined, to its section.

#include "vemra/fixups.h"

#include <cstring>

#include "obx/obx.h"
#include "obx/section.h"
#include "vemra/expr.h"
#include "vemra/frags.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

// Builds fix-up records, puts each on the list current at the time, and keeps the highest
// alignment asked of a section. The makers end in fix_new_internal, which fills the record from
// its arguments, dot_value and the source position, then links it; fix_new_exp first reduces an
// expression to symbols and an offset. frags_chained chooses between the lists of now_seg and
// frchain_now, so whichever is used must be set before the call.
bool frags_chained;
int n_fixups;

asm_fixup* fix_new_internal(asm_frag* frag, int64_t where, int size, asm_symbol* add_symbol,
                            asm_symbol* sub_symbol, uint64_t offset, int pcrel,
                            obx_reloc_code_real reloc_type, int at_beginning) {
  n_fixups++;
  auto* fixp = static_cast<asm_fixup*>(obstack_alloc(&notes, sizeof(asm_fixup)));
  // obstack_alloc does not clear the memory, so fields not set below, such as done, bit_fix and
  // addnumber, get their zero here.
  memset(fixp, 0, sizeof *fixp);
  fixp->frag = frag;
  fixp->where = where;
  fixp->size = static_cast<uint8_t>(size);
  // Storing into uint8_t drops the high bits, so comparing back catches a size above 255: 300
  // would be kept as 44.
  if (size < 0 || fixp->size != size) {
    korvo_bad(_("field fx_size too small to hold %d"), size);
    _obx_abort(VEMRA_SOURCE_ROOT "fixups", __LINE__, __func__);
  }
  fixp->add_symbol = add_symbol;
  fixp->sub_symbol = sub_symbol;
  fixp->offset = offset;
  fixp->dot_value = dot_value;
  fixp->pcrel = pcrel != 0;
  fixp->reloc_type = reloc_type;
  korvo_where(&fixp->file, &fixp->line);

  asm_fixup** root;
  asm_fixup** tail;
  if (frags_chained) {
    asm_section_info* info = asm_section_info_of(now_seg);
    root = &info->fix_root;
    tail = &info->fix_tail;
  } else {
    root = &frchain_now->fix_root;
    tail = &frchain_now->fix_tail;
  }
  if (at_beginning) {
    fixp->next = *root;
    *root = fixp;
    // A null next here means the list was empty, so the new record is also the last, where later
    // appends start.
    if (fixp->next == nullptr) *tail = fixp;
  } else {
    fixp->next = nullptr;
    if (*tail != nullptr)
      (*tail)->next = fixp;
    else
      *root = fixp;
    *tail = fixp;
  }
  return fixp;
}

asm_fixup* fix_new(asm_frag* frag, int64_t where, int size, asm_symbol* add_symbol,
                   uint64_t offset, int pcrel, obx_reloc_code_real reloc_type) {
  return fix_new_internal(frag, where, size, add_symbol, nullptr, offset, pcrel, reloc_type, 0);
}

asm_fixup* fix_at_start(asm_frag* frag, int size, asm_symbol* add_symbol, uint64_t offset,
                        int pcrel, obx_reloc_code_real reloc_type) {
  return fix_new_internal(frag, 0, size, add_symbol, nullptr, offset, pcrel, reloc_type, 1);
}

asm_fixup* fix_new_exp(asm_frag* frag, int64_t where, int size, asm_expr* exp, int pcrel,
                       obx_reloc_code_real reloc_type) {
  asm_symbol* add = nullptr;
  asm_symbol* sub = nullptr;
  uint64_t offset = 0;
  switch (exp->op) {
    case OP_ABSENT:
      break;
    case OP_REGISTER:
      korvo_bad(_("register value used as expression"));
      break;
    case OP_ADD: {
      // Two symbols make one fix-up against a symbol for their sum.
      asm_expr sum{};
      sum.op = OP_SYMBOL;
      sum.add_symbol = make_expr_symbol(exp);
      sum.add_number = 0;
      *exp = sum;
      // The caller's expression has been overwritten; the second call sees OP_SYMBOL and is the
      // one that makes the record.
      return fix_new_exp(frag, where, size, exp, pcrel, reloc_type);
    }
    case OP_SYMBOL_RVA:
      add = exp->add_symbol;
      offset = static_cast<uint64_t>(exp->add_number);
      reloc_type = OBX_RELOC_RVA;
      break;
    case OP_UMINUS:
      sub = exp->add_symbol;
      offset = static_cast<uint64_t>(exp->add_number);
      break;
    // Falls through twice to gather all three parts: a-b+3 gives sub b, add a and offset 3.
    case OP_SUBTRACT:
      sub = exp->op_symbol;
      [[fallthrough]];
    case OP_SYMBOL:
      add = exp->add_symbol;
      [[fallthrough]];
    case OP_CONSTANT:
      offset = static_cast<uint64_t>(exp->add_number);
      break;
    default:
      add = make_expr_symbol(exp);
      break;
  }
  return fix_new_internal(frag, where, size, add, sub, offset, pcrel, reloc_type, 0);
}

int generic_force_reloc(asm_fixup* fixp) {
  if (fixp->reloc_type == OBX_RELOC_VTABLE_INHERIT || fixp->reloc_type == OBX_RELOC_VTABLE_ENTRY)
    return 1;
  if (fixp->add_symbol == nullptr) return 0;
  // A lone symbol passes 1 as the second argument, a difference 0. Test the result for non-zero,
  // not for 1.
  return S_FORCE_RELOC(fixp->add_symbol, fixp->sub_symbol == nullptr);
}

void record_alignment(obx_section* section, int power) {
  if (section == obx_abs_section_ptr || power < 0) return;
  // Negative powers have returned above; cast to unsigned, they would win this comparison.
  if (static_cast<uint32_t>(power) > section->alignment_power)
    section->alignment_power = static_cast<uint32_t>(power);
}

int get_recorded_alignment(obx_section* section) {
  if (section == obx_abs_section_ptr) return 0;
  return static_cast<int>(section->alignment_power);
}

void append(char** cursor, const char* source, uint64_t length) {
  memcpy(*cursor, source, length);
  *cursor += length;
}
