// Switching between sections and subsections, and the section symbol.

#include "vemra/subsegs.h"

#include <cstring>

#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "vemra/frags.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/object-stack.h"
#include "vemra/read.h"
#include "vemra/symbols.h"

// Keeps the assembler's current output position, a section plus a subsection number, and moves it.
// Each section's record holds a list of chains in ascending subsection order, and each chain owns
// the fragments written under its number. The globals mirror the chain being filled: a switch
// stores frag_now back into the old chain, finds or makes the new chain and loads its fragment.
// subsegs_begin must run before the first switch, since records and chains are allocated from the
// obstack it sets up. subsegs_finish later revisits every chain to align and close it.
obx_section* now_seg;
int now_subseg;
asm_frchain* frchain_now;
struct obstack frchains;
asm_frag dummy_frag;

namespace {

constexpr const char* source_name = VEMRA_SOURCE_ROOT "subsegs";
constexpr int chain_alignment = 8;

// Kept with the chains: a section's record outlives the library's section
// table, which is freed when the output is closed.
asm_section_info* new_section_info(obx_section* section) {
  auto* info = static_cast<asm_section_info*>(obstack_alloc(&frchains, sizeof(asm_section_info)));
  // The zeroed fields carry meaning: a null frchain is an empty list to subseg_set_rest, and a
  // null sym tells section_symbol that nothing is cached yet.
  memset(static_cast<void*>(info), 0, sizeof *info);
  info->obxsec = section;
  section->user_data = info;
  return info;
}

// Each chain gets an obstack of its own, so its last fragment can stay open and keep growing after
// other chains have been current. The chain starts with one fragment that is root, last and
// current at once, so no chain is ever without a fragment.
asm_frchain* new_frchain(int subsection) {
  auto* chain = static_cast<asm_frchain*>(obstack_alloc(&frchains, sizeof(asm_frchain)));
  memset(static_cast<void*>(chain), 0, sizeof *chain);
  chain->subsection = subsection;
  obstack_begin(&chain->storage, chunksize);
  obstack_alignment_mask(&chain->storage) = chain_alignment - 1;
  asm_frag* frag = frag_alloc(&chain->storage);
  frag->kind = FRAG_FILL;
  chain->frag_now = chain->root = chain->last = frag;
  return chain;
}

}  // namespace

asm_section_info* asm_section_info_of(obx_section* section) {
  return static_cast<asm_section_info*>(section->user_data);
}

void subsegs_begin() {
  obstack_begin(&frchains, chunksize);
  obstack_alignment_mask(&frchains) = chain_alignment - 1;
  frchain_now = nullptr;
  frag_now = &dummy_frag;
}

// Sets the section and number only. frchain_now and frag_now still belong to the previous chain
// until subseg_set_rest, which calls this, loads the new ones.
void subseg_change(obx_section* section, int subsection) {
  now_seg = section;
  now_subseg = subsection;
  if (asm_section_info_of(section) == nullptr) new_section_info(section);
}

void subseg_set_rest(obx_section* section, int subsection) {
  mri_common_symbol = nullptr;
  // Before the first switch there is no chain to save into, and frag_now is only the dummy.
  // Afterwards this must happen before frag_now is overwritten below, or the old chain would lose
  // its place.
  if (frchain_now != nullptr) {
    frchain_now->frag_now = frag_now;
    vemra_assert(frchain_now->last == frag_now, source_name);
  }
  subseg_change(section, subsection);

  // The first chain whose number is not below the wanted one; a new chain
  // goes in front of it, which keeps the list ascending.
  asm_frchain** link = &asm_section_info_of(section)->frchain;
  while (*link != nullptr && (*link)->subsection < subsection) link = &(*link)->next;
  // With chains 0 and 2 and 1 wanted, link stops at the pointer to 2, and the new chain goes
  // between them. With 2 wanted, the existing chain is reused.
  if (*link == nullptr || (*link)->subsection != subsection) {
    asm_frchain* chain = new_frchain(subsection);
    chain->next = *link;
    *link = chain;
  }

  frchain_now = *link;
  frag_now = frchain_now->frag_now;
  vemra_assert(frchain_now->last == frag_now, source_name);
}

// Finds or makes the section without switching to it. Where several sections share the name, the
// current one wins unless force_new is set.
obx_section* subseg_get(const char* name, int force_new) {
  if (!force_new && now_seg != nullptr &&
      (now_seg->name == name || strcmp(now_seg->name, name) == 0))
    return now_seg;

  obx_section* section = force_new ? obx_make_section_anyway(stdoutput, name)
                                   : obx_make_section_old_way(stdoutput, name);
  // Only a descriptor already being written refuses a section.
  if (section == nullptr) korvo_abort(source_name, __LINE__, __func__);
  if (asm_section_info_of(section) == nullptr) {
    section->output_section = section;
    new_section_info(section);
  }
  return section;
}

obx_section* subseg_new(const char* name, int subsection) {
  obx_section* section = subseg_get(name, 0);
  subseg_set_rest(section, subsection);
  return section;
}

obx_section* subseg_force_new(const char* name, int subsection) {
  obx_section* section = subseg_get(name, 1);
  subseg_set_rest(section, subsection);
  return section;
}

void subseg_set(obx_section* section, int subsection) {
  if (section != now_seg || subsection != now_subseg || frchain_now == nullptr)
    subseg_set_rest(section, subsection);
  // Cleared even when the position is unchanged and subseg_set_rest was skipped.
  mri_common_symbol = nullptr;
}

// The symbol is made on first request and cached in the section's record, so later calls return
// the same one.
asm_symbol* section_symbol(obx_section* section) {
  asm_section_info* info = asm_section_info_of(section);
  if (info == nullptr) korvo_abort(source_name, __LINE__, __func__);
  if (info->sym != nullptr) return info->sym;

  const char* name = section->symbol->name;
  asm_symbol* s;
  if (symbol_table_frozen) {
    // Too late for the symbol table: a symbol no chain will hold.
    s = symbol_create(name, section, 0, &zero_address_frag);
  } else {
    s = symbol_find(name);
    // Several sections may share a name; a symbol of another section is
    // not this one's.
    obx_section* seg = s != nullptr ? S_GET_SEGMENT(s) : nullptr;
    if (s == nullptr || (seg != section && seg != obx_und_section_ptr)) {
      s = symbol_new(name, section, 0, &zero_address_frag);
    } else if (seg == obx_und_section_ptr) {
      // An undefined symbol of this name is defined in place, so references already made to it now
      // mean the section.
      S_SET_SEGMENT(s, section);
      symbol_set_frag(s, &zero_address_frag);
    }
  }
  S_CLEAR_EXTERNAL(s);

  if (section->owner != nullptr)
    symbol_set_obxsym(s, section->symbol);
  else
    symbol_get_obxsym(s)->flags |= SYM_SECTION_SYM;
  info->sym = s;
  return s;
}

int subseg_text_p(obx_section* section) { return (section->flags & SEC_CODE) != 0; }

int seg_not_empty_p(obx_section* section) {
  asm_section_info* info = asm_section_info_of(section);
  if (info == nullptr) return 0;
  for (asm_frchain* chain = info->frchain; chain != nullptr; chain = chain->next) {
    for (asm_frag* frag = chain->root; frag != nullptr; frag = frag->next)
      if (frag->fix != 0) return 1;
    // Bytes in the open fragment are not in its fix yet; they show only as the obstack having
    // grown past the start of literal.
    if (obstack_next_free(&chain->storage) != chain->last->literal) return 1;
  }
  return 0;
}

void subsegs_finish() {
  for (obx_section* section = stdoutput->sections; section != nullptr; section = section->next) {
    asm_section_info* info = asm_section_info_of(section);
    if (info == nullptr) continue;
    for (asm_frchain* chain = info->frchain; chain != nullptr; chain = chain->next) {
      // The alignment and closing calls below act on the current fragment, so each chain is made
      // current first.
      subseg_set(section, chain->subsection);

      // After errors an alignment means nothing and would only look odd
      // in a listing.
      int alignment = 0;
      // The zero test also keeps the loop below finite, as zero never turns odd.
      if (!had_errors() && (section->flags & SEC_MERGE) != 0 && section->entry_size != 0) {
        // Counts how often two divides the entry size: 8 gives 3, 12 gives 2 and 1 gives 0.
        for (uint32_t size = section->entry_size; (size & 1) == 0; size >>= 1) ++alignment;
      }
      if (subseg_text_p(section))
        frag_align_code(alignment, 0);
      else
        frag_align(alignment, 0, 0);

      // No fragment is left being filled: the last one is an empty fill.
      frag_wane(frag_now);
      frag_now->fix = 0;
    }
  }
}

void subsegs_print_statistics(FILE* file) {
  fprintf(file, "frag chains:\n");
  for (obx_section* section = stdoutput->sections; section != nullptr; section = section->next) {
    asm_section_info* info = asm_section_info_of(section);
    if (info == nullptr || section->name[0] == '*') continue;
    for (asm_frchain* chain = info->frchain; chain != nullptr; chain = chain->next) {
      int count = 0;
      for (asm_frag* frag = chain->root; frag != nullptr; frag = frag->next) ++count;
      fprintf(file, "\n");
      fprintf(file, "\t%p %-10s\t%10d frags\n", static_cast<void*>(chain), section->name, count);
    }
  }
}
