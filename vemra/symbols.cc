// The symbol table of the assembler.
//
// Compiler output is mostly local labels, so a label whose name the output
// format calls local starts as a small record in a table of its own, with no
// library symbol and no place in the chain; it becomes a full symbol only
// when something needs one (a flag only full symbols have, the library
// symbol, the register section). Lookups try that table first.
//
// Records and names live on the notes object stack until the process ends;
// nothing here is freed singly.

#include "vemra/symbols.h"

#include <libiberty/libiberty.h>

#include <cinttypes>
#include <cstring>

#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/dwarf2dbg.h"
#include "vemra/frags.h"
#include "vemra/hash.h"
#include "vemra/korvo.h"
#include "vemra/local-labels.h"
#include "vemra/messages.h"
#include "vemra/object-stack.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"

// Root and last are the ends of a doubly linked chain that holds full symbols only, while the two
// hash tables serve lookup by name. Chain and tables are kept apart: a symbol can be on the chain
// without being findable, as temporary symbols are, and a small local record is findable without
// being on the chain.
asm_symbol* symbol_rootP;
asm_symbol* symbol_lastP;
asm_hash_table* sy_hash;
asm_hash_table* local_hash;
unsigned long local_symbol_count;
unsigned long local_symbol_conversion_count;
// This symbol for "." is a static object, so it starts zeroed and counts as a full symbol. It is
// put neither on the chain nor in a table, and symbol_clone refuses it.
asm_symbol dot_symbol;
int symbol_table_frozen;
int finalize_syms;

namespace {

constexpr const char* source_name = VEMRA_SOURCE_ROOT "symbols";

// The flag word is the first member of both records, so it may be read
// through a pointer to either.
asm_symbol_flags& flags_of(asm_symbol* s) { return *reinterpret_cast<asm_symbol_flags*>(s); }
asm_local_symbol* as_local(asm_symbol* s) { return reinterpret_cast<asm_local_symbol*>(s); }

// A small record marks its own conversion by carrying reg_section. This only works because
// S_SET_SEGMENT never stores that section in a small record, so no unconverted one can look
// converted.
bool converted_p(asm_symbol* s) {
  return flags_of(s).local_symbol && as_local(s)->section == reg_section;
}

// A converted small record stands for its full symbol.
asm_symbol* follow(asm_symbol* s) { return converted_p(s) ? as_local(s)->real : s; }

// Whether s (already followed) is a small local symbol still.
bool small_p(asm_symbol* s) { return flags_of(s).local_symbol; }

// The full symbol of s, converting a small local symbol.
asm_symbol* full(asm_symbol* s) {
  s = follow(s);
  return small_p(s) ? local_symbol_convert(s) : s;
}

// The length plus one takes in the closing zero byte, so an empty name still gets one byte. The
// copy lets callers reuse their buffer after making a symbol.
const char* copy_name(const char* name) {
  const size_t len = strlen(name);
  char* copy = static_cast<char*>(obstack_alloc(&notes, len + 1));
  memcpy(copy, name, len + 1);
  return copy;
}

obx_symbol* new_obxsym(obx* owner) {
  obx_symbol* sym = owner->target->make_empty_symbol(owner);
  if (sym == nullptr) korvo_fatal(_("obx_make_empty_symbol: %s"), obx_errmsg(obx_get_error()));
  return sym;
}

// The record now entered under a volatile symbol's name: the latest clone.
asm_symbol* latest_instance(asm_symbol* s) {
  // Only volatile symbols get replaced under their name, so others, and null, are returned as they
  // are. If the name is in neither table, s itself is the best answer.
  if (s == nullptr || !S_IS_VOLATILE(s)) return s;
  asm_symbol* latest = symbol_find_exact(S_GET_NAME(s));
  return latest != nullptr ? latest : s;
}

// Chain operations refuse a small record that has no full symbol yet.
asm_symbol* chain_member(asm_symbol* s, int line, const char* function) {
  // Follow comes first, so a converted small record is accepted and its full symbol goes on the
  // chain. The caller passes its own line and function so that the abort names the chain operation
  // and not this helper.
  s = follow(s);
  if (small_p(s)) korvo_abort(source_name, line, function);
  return s;
}

}  // namespace

// This must run before anything looks up or makes a symbol, since both tables are created here.
// The null last pointer is what makes the first symbol_append start a new chain.
void symbol_begin() {
  symbol_lastP = nullptr;
  symbol_rootP = nullptr;
  sy_hash = hash_new();
  local_hash = hash_new();
  fb_label_init();
}

// The library symbol is made through stdoutput, so the output must be open by now.
void dot_symbol_init() {
  dot_symbol.obxsym = new_obxsym(stdoutput);
  dot_symbol.obxsym->name = ".";
  // Until the reader first sets "." to the current place, it is an
  // undefined symbol rather than one with no section at all.
  dot_symbol.obxsym->section = obx_und_section_ptr;
  dot_symbol.frag = &zero_address_frag;
  // The flag makes symbol_clone_if_forward_ref replace "." in an expression by a temporary symbol
  // at the current place, so the expression does not move along with ".".
  dot_symbol.flags.forward_ref = 1;
  dot_symbol.value.op = OP_CONSTANT;
}

// Makes a full symbol without chaining it, entering it in a table or checking whether the table is
// frozen. symbol_new adds the check and the chaining.
asm_symbol* symbol_create(const char* name, obx_section* section, uint64_t value, asm_frag* frag) {
  const char* copy = copy_name(name);
  auto* s = static_cast<asm_symbol*>(obstack_alloc(&notes, sizeof(asm_symbol)));
  // Zeroing also clears the local_symbol flag, and the setters below rely on that: with stray bits
  // there they would treat this as a small record.
  memset(static_cast<void*>(s), 0, sizeof *s);
  s->obxsym = new_obxsym(stdoutput);
  s->obxsym->name = copy;
  // S_SET_SEGMENT reads the flags of the library symbol and writes its section, so obxsym has to
  // be in place before this call.
  S_SET_SEGMENT(s, section);
  S_SET_VALUE(s, value);
  symbol_clear_list_pointers(s);
  s->frag = frag;
  elf_obj_symbol_new_hook(s);
  return s;
}

asm_symbol* symbol_new(const char* name, obx_section* section, uint64_t value, asm_frag* frag) {
  // Conversion of a small record also ends here, so after freezing, any call that needs the full
  // symbol of an unconverted label aborts.
  if (symbol_table_frozen) korvo_abort(source_name, __LINE__, __func__);
  asm_symbol* s = symbol_create(name, section, value, frag);
  // The symbol is chained but not entered by name; a caller that wants it found must also call
  // symbol_table_insert.
  symbol_append(s, symbol_lastP, &symbol_rootP, &symbol_lastP);
  return s;
}

asm_symbol* local_symbol_make(const char* name, obx_section* section, uint64_t value,
                              asm_frag* frag) {
  const char* copy = copy_name(name);
  auto* l = static_cast<asm_local_symbol*>(obstack_alloc(&notes, sizeof(asm_local_symbol)));
  memset(static_cast<void*>(l), 0, sizeof *l);
  l->flags.local_symbol = 1;
  l->name = copy;
  l->section = section;
  l->frag = frag;
  l->value = value;
  // The key is the copied name, which lives as long as the record. The caller's string may be gone
  // by the next lookup.
  hash_jam(local_hash, copy, l);
  ++local_symbol_count;
  return reinterpret_cast<asm_symbol*>(l);
}

asm_symbol* local_symbol_convert(asm_symbol* symbol) {
  vemra_assert(flags_of(symbol).local_symbol, source_name);
  asm_local_symbol* l = as_local(symbol);
  // Converting twice is harmless: a second call gives back the symbol made by the first, so
  // holders of the old pointer all reach one full symbol.
  if (converted_p(symbol)) return l->real;

  ++local_symbol_conversion_count;
  // symbol_new copies the name, section, value and frag and appends to the end of the chain. A
  // converted label therefore takes its chain place from the time of conversion, not of
  // definition.
  asm_symbol* s = symbol_new(l->name, l->section, l->value, l->frag);
  // symbol_new starts with clear flags, so the resolved bit has to be carried over by hand.
  if (l->flags.resolved) s->flags.resolved = 1;
  // Local symbols are always either defined or used.
  s->flags.used = 1;
  hash_jam(sy_hash, l->name, s);

  // From here on, follow leads from the old record to s. The section must be read by symbol_new
  // before it is overwritten with the mark.
  l->section = reg_section;
  l->real = s;
  // The null entry hides the small record, so a lookup by name falls through to the full symbol
  // just entered in sy_hash.
  hash_jam(local_hash, l->name, nullptr);
  return s;
}

// The kind of record picks the table, and an entry already under the name is replaced.
// symbol_clone depends on this to make the clone the one that lookups find.
void symbol_table_insert(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (small_p(symbol))
    hash_jam(local_hash, as_local(symbol)->name, symbol);
  else
    hash_jam(sy_hash, S_GET_NAME(symbol), symbol);
}

// The target may supply its own symbol for a name before an undefined one is made. The result is
// not entered in the table here, which is what lets symbol_temp_make use this too.
asm_symbol* symbol_make(const char* name) {
  asm_symbol* s = md_undefined_symbol(name);
  if (s == nullptr) s = symbol_new(name, obx_und_section_ptr, 0, &zero_address_frag);
  return s;
}

asm_symbol* symbol_find_or_make(const char* name) {
  asm_symbol* s = symbol_find(name);
  if (s != nullptr) return s;
  // A local-looking name that is not yet known becomes a small undefined record, which colon later
  // fills in when the label is reached. With flag_keep_locals it gets a full symbol at once.
  if (!flag_keep_locals && stdoutput->target->is_local_label_name(stdoutput, name)) {
    s = md_undefined_symbol(name);
    if (s != nullptr) return s;
    return local_symbol_make(name, obx_und_section_ptr, 0, &zero_address_frag);
  }
  s = symbol_make(name);
  symbol_table_insert(s);
  return s;
}

asm_symbol* symbol_find(const char* name) { return symbol_find_noref(name, 0); }

asm_symbol* symbol_find_noref(const char* name, int noref) {
  return symbol_find_exact_noref(name, noref);
}

asm_symbol* symbol_find_exact(const char* name) { return symbol_find_exact_noref(name, 0); }

// A lookup normally counts as a direct reference and so drops the weakrefd mark of a full symbol.
// A nonzero noref only looks and leaves the mark; small records have no such mark.
asm_symbol* symbol_find_exact_noref(const char* name, int noref) {
  // A converted name's local entry is null, so the lookup goes on.
  auto* l = static_cast<asm_symbol*>(hash_find(local_hash, name));
  if (l != nullptr) return l;
  auto* s = static_cast<asm_symbol*>(hash_find(sy_hash, name));
  if (s != nullptr && !noref) S_CLEAR_WEAKREFD(s);
  return s;
}

// Temporary symbols all share one name, which is harmless because they are chained but never
// entered in a table, so one cannot replace another there.
asm_symbol* symbol_temp_new(obx_section* section, uint64_t value, asm_frag* frag) {
  return symbol_new(fake_label_name, section, value, frag);
}

asm_symbol* symbol_temp_new_now() { return symbol_temp_new(now_seg, frag_now_fix(), frag_now); }

asm_symbol* symbol_temp_make() { return symbol_make(fake_label_name); }

// Defines a label at the current place. A known name is filled in, accepted again or reported as a
// duplicate, and an unknown one gets a new record of the kind its name calls for.
asm_symbol* colon(const char* name) {
  // An ordinary label ends the scope of every dollar label.
  if (!stdoutput->target->is_local_label_name(stdoutput, name)) dollar_label_clear();

  asm_symbol* s = symbol_find(name);
  if (s != nullptr) {
    // A name that is now a label of its own no longer stands for the target of a weak reference.
    S_CLEAR_WEAKREFR(s);
    s = follow(s);
    if (small_p(s)) {
      asm_local_symbol* l = as_local(s);
      // A small label may be defined when it is still undefined, or repeated at exactly the same
      // place. If it stands at offset 12 of the current frag, a second definition at 12 passes and
      // one at 16 is an error.
      if (l->section != obx_und_section_ptr &&
          (l->frag != frag_now || l->section != now_seg || l->value != frag_now_fix())) {
        korvo_bad(_("symbol `%s' is already defined"), name);
        return s;
      }
      l->section = now_seg;
      l->frag = frag_now;
      l->value = frag_now_fix();
    } else if (!(S_IS_DEFINED(s) || symbol_equated_p(s)) || S_IS_COMMON(s) || S_IS_VOLATILE(s)) {
      if (S_IS_VOLATILE(s)) {
        // Expressions made earlier keep the old record with its old value, while the clone takes
        // over the name and the chain place. Setting its value to zero sends it into the plain
        // definition branch below.
        s = symbol_clone(s, 1);
        S_SET_VALUE(s, 0);
        S_CLEAR_VOLATILE(s);
      }
      if (S_GET_VALUE(s) == 0) {
        define_sym_at_dot(s);
      } else if (((!S_IS_DEBUG(s) && (!S_IS_DEFINED(s) || S_IS_COMMON(s)) && S_IS_EXTERNAL(s)) ||
                  S_GET_SEGMENT(s) == bss_section) &&
                 (now_seg == data_section || now_seg == bss_section ||
                  now_seg == S_GET_SEGMENT(s))) {
        if (now_seg != data_section) {
          // A later common of a larger size wins; a smaller one is ignored.
          if (S_GET_VALUE(s) < frag_now_fix()) S_SET_VALUE(s, frag_now_fix());
        } else {
          // A common symbol becomes initialised data, keeping its binding.
          s->frag = frag_now;
          S_SET_VALUE(s, frag_now_fix());
          S_SET_SEGMENT(s, now_seg);
        }
      } else {
        korvo_bad(_("symbol `%s' is already defined as \"%s\"/%s%ld"), name,
                  S_GET_SEGMENT(s)->name, "", static_cast<long>(S_GET_VALUE(s)));
      }
    } else if (!(frag_now == s->frag && S_GET_VALUE(s) == frag_now_fix() &&
                 S_GET_SEGMENT(s) == now_seg)) {
      // The first definition stays in the output; the new place gets a
      // detached copy that nothing will find by name.
      korvo_bad(_("symbol `%s' is already defined"), name);
      // With replace at 0 the clone stays off the chain and out of the table, so the caller gets a
      // symbol at the new place and later lookups still reach the first definition.
      s = symbol_clone(s, 0);
      define_sym_at_dot(s);
    }
  } else if (flag_keep_locals) {
    s = symbol_new(name, now_seg, frag_now_fix(), frag_now);
    symbol_table_insert(s);
  } else if (stdoutput->target->is_local_label_name(stdoutput, name)) {
    s = local_symbol_make(name, now_seg, frag_now_fix(), frag_now);
  } else {
    s = symbol_new(name, now_seg, frag_now_fix(), frag_now);
    symbol_table_insert(s);
  }

  if (mri_common_symbol != nullptr) {
    // Defined inside an MRI common block: an offset into the block.
    s = full(s);
    s->value.op = OP_SYMBOL;
    s->value.add_symbol = mri_common_symbol;
    s->value.add_number = static_cast<int64_t>(S_GET_VALUE(mri_common_symbol));
    s->frag = &zero_address_frag;
    S_SET_SEGMENT(s, expr_section);
    s->flags.mri_common = 1;
  }

  dwarf2_emit_label(s);
  return s;
}

void define_sym_at_dot(asm_symbol* symbol) {
  symbol_set_frag(symbol, frag_now);
  S_SET_VALUE(symbol, frag_now_fix());
  S_SET_SEGMENT(symbol, now_seg);
}

void symbol_set_value_now(asm_symbol* symbol) {
  S_SET_SEGMENT(symbol, now_seg);
  S_SET_VALUE(symbol, frag_now_fix());
  symbol_set_frag(symbol, frag_now);
}

// Copies a symbol into a new record with its own library symbol. With replace the copy takes over
// the chain position and name and the original is detached; without it the copy is the detached
// one.
asm_symbol* symbol_clone(asm_symbol* symbol, int replace) {
  vemra_assert(symbol != &dot_symbol, source_name);
  asm_symbol* org = full(symbol);
  obx_symbol* org_obxsym = org->obxsym;
  obx* owner = org_obxsym->owner != nullptr ? org_obxsym->owner : stdoutput;

  auto* s = static_cast<asm_symbol*>(obstack_alloc(&notes, sizeof(asm_symbol)));
  *s = *org;
  obx_symbol* obxsym = new_obxsym(owner);
  s->obxsym = obxsym;
  obxsym->name = org_obxsym->name;
  // The copy must not pass for a section symbol: S_SET_SEGMENT aborts when one of those is given a
  // different section.
  obxsym->flags = org_obxsym->flags & ~SYM_SECTION_SYM;
  obxsym->section = org_obxsym->section;
  owner->target->copy_private_symbol_data(owner, org_obxsym, owner, obxsym);

  // The struct copy already gave s the links of org, so only the neighbours or the chain ends need
  // to be turned to s. This must happen before the links of org are overwritten.
  if (replace) {
    if (symbol_rootP == org)
      symbol_rootP = s;
    else if (org->previous != nullptr)
      org->previous->next = s;
    if (symbol_lastP == org)
      symbol_lastP = s;
    else if (org->next != nullptr)
      org->next->previous = s;
    // Symbols that will not be written cannot be external.
    S_CLEAR_EXTERNAL(org);
    // Links that point back to the symbol itself mark it as detached, and symbol_shadow_p tests
    // for just that. Null links would look like those of a lone chain member.
    org->previous = org->next = org;
    symbol_table_insert(s);
  } else {
    S_CLEAR_EXTERNAL(s);
    s->previous = s->next = s;
  }
  return s;
}

// Takes a snapshot of an expression tree by cloning each forward reference in it and each symbol
// above one. If X adds A and A is a forward reference, A is cloned to A', then X to X' with A' as
// its operand, and X itself keeps A.
asm_symbol* symbol_clone_if_forward_ref(asm_symbol* symbol, int is_forward) {
  if (symbol == nullptr) return symbol;
  symbol = follow(symbol);
  // A small record holds a plain offset and no operands, so there is nothing below it to clone.
  if (small_p(symbol)) return symbol;

  asm_symbol* const orig_add = symbol->value.add_symbol;
  asm_symbol* const orig_op = symbol->value.op_symbol;
  asm_symbol* add = orig_add;
  asm_symbol* op = orig_op;

  // Once a forward reference has been met, everything below it is treated as forward too, because
  // is_forward is passed down the recursion.
  if (symbol->flags.forward_ref) is_forward = 1;
  if (is_forward) {
    // A redefinition cloned the volatile operands; an expression made
    // before it holds the old record but wants the latest value.
    add = latest_instance(add);
    op = latest_instance(op);
  }

  // resolving serves as the recursion guard: this never runs during
  // resolution.
  if ((S_GET_SEGMENT(symbol) == expr_section || symbol->flags.forward_ref) &&
      !symbol->flags.resolving) {
    // An expression that refers back to itself reaches this symbol again with the flag set and
    // does not descend a second time.
    symbol->flags.resolving = 1;
    add = symbol_clone_if_forward_ref(add, is_forward);
    op = symbol_clone_if_forward_ref(op, is_forward);
    symbol->flags.resolving = 0;
  }

  // A changed operand forces a clone even where this symbol is no forward reference, since writing
  // the new operand into the shared record would change other expressions that use it.
  if (symbol->flags.forward_ref || add != orig_add || op != orig_op) {
    if (symbol != &dot_symbol) {
      symbol = symbol_clone(symbol, 0);
      // On a circular expression the inner visit copies a symbol whose resolving flag is set. The
      // clone has to start with it clear or later walks would skip its operands.
      symbol->flags.resolving = 0;
    } else {
      // "." cannot be cloned, so its present place is captured in a new temporary symbol.
      symbol = symbol_temp_new_now();
    }
  }

  // If no clone was made, both operands are the ones read at the start and these stores change
  // nothing.
  symbol->value.add_symbol = add;
  symbol->value.op_symbol = op;
  return symbol;
}

// Puts addme right after target. A null target means an empty chain, and both ends are then set to
// addme, so null must not be passed while the chain has members.
void symbol_append(asm_symbol* addme, asm_symbol* target, asm_symbol** rootPP,
                   asm_symbol** lastPP) {
  addme = chain_member(addme, __LINE__, __func__);
  if (target == nullptr) {
    addme->next = nullptr;
    addme->previous = nullptr;
    *rootPP = addme;
    *lastPP = addme;
    return;
  }
  target = chain_member(target, __LINE__, __func__);
  if (target->next != nullptr)
    target->next->previous = addme;
  else
    *lastPP = addme;
  // The link to the old successor must be taken before target->next is overwritten, or the rest of
  // the chain is lost.
  addme->next = target->next;
  target->next = addme;
  addme->previous = target;
}

// Puts addme right before target, which must not be null. The last pointer goes unused because
// inserting in front of a member can never change the end.
void symbol_insert(asm_symbol* addme, asm_symbol* target, asm_symbol** rootPP, asm_symbol**) {
  addme = chain_member(addme, __LINE__, __func__);
  target = chain_member(target, __LINE__, __func__);
  if (target->previous != nullptr)
    target->previous->next = addme;
  else
    *rootPP = addme;
  addme->previous = target->previous;
  target->previous = addme;
  addme->next = target;
}

// The removed symbol keeps its own links, so a caller that reuses it should not take them as a
// sign of membership. Removing the sole member leaves both ends null.
void symbol_remove(asm_symbol* symbol, asm_symbol** rootPP, asm_symbol** lastPP) {
  symbol = chain_member(symbol, __LINE__, __func__);
  if (symbol == *rootPP) *rootPP = symbol->next;
  if (symbol == *lastPP) *lastPP = symbol->previous;
  if (symbol->next != nullptr) symbol->next->previous = symbol->previous;
  if (symbol->previous != nullptr) symbol->previous->next = symbol->next;
}

void symbol_clear_list_pointers(asm_symbol* symbol) {
  symbol = chain_member(symbol, __LINE__, __func__);
  symbol->next = nullptr;
  symbol->previous = nullptr;
}

// A null result is the end of the chain, but a detached clone returns itself, so a walk must start
// from a true member.
asm_symbol* symbol_next(asm_symbol* symbol) {
  return chain_member(symbol, __LINE__, __func__)->next;
}

asm_symbol* symbol_previous(asm_symbol* symbol) {
  return chain_member(symbol, __LINE__, __func__)->previous;
}

// Checks that each forward link is matched by a backward one and that the walk ends at last. It
// costs a full walk of the chain.
void verify_symbol_chain(asm_symbol* root, asm_symbol* last) {
  if (root == nullptr) return;
  asm_symbol* s = root;
  for (; s->next != nullptr; s = s->next) {
    vemra_assert(!small_p(s), source_name);
    vemra_assert(s->next->previous == s, source_name);
  }
  vemra_assert(last == s, source_name);
}

const char* S_GET_NAME(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (small_p(symbol)) return as_local(symbol)->name;
  return symbol->obxsym->name;
}

// Only the pointer is stored, so the string must outlive the symbol. The tables are not updated:
// the entry stays under its old name until the symbol is inserted again.
void S_SET_NAME(asm_symbol* symbol, const char* name) {
  symbol = follow(symbol);
  if (small_p(symbol))
    as_local(symbol)->name = name;
  else
    symbol->obxsym->name = name;
}

obx_section* S_GET_SEGMENT(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (small_p(symbol)) return as_local(symbol)->section;
  return symbol->obxsym->section;
}

void S_SET_SEGMENT(asm_symbol* symbol, obx_section* section) {
  symbol = follow(symbol);
  if (small_p(symbol)) {
    // reg_section marks a converted record, so a register symbol must be
    // a full one.
    if (section != reg_section) {
      as_local(symbol)->section = section;
      return;
    }
    symbol = local_symbol_convert(symbol);
  }
  // A section symbol stands for one section for good, so setting that same section is allowed and
  // any other aborts.
  if ((symbol->obxsym->flags & SYM_SECTION_SYM) != 0) {
    if (symbol->obxsym->section != section) korvo_abort(source_name, __LINE__, __func__);
  } else {
    symbol->obxsym->section = section;
  }
}

// A full symbol becomes a plain constant here, whatever expression it held, and stops being a weak
// reference. The value is kept as signed, so one with all bits set reads back as -1.
void S_SET_VALUE(asm_symbol* symbol, uint64_t value) {
  symbol = follow(symbol);
  if (small_p(symbol)) {
    as_local(symbol)->value = value;
    return;
  }
  symbol->value.op = OP_CONSTANT;
  symbol->value.add_number = static_cast<int64_t>(value);
  symbol->value.unsigned_flag = 0;
  S_CLEAR_WEAKREFR(symbol);
}

// Asking for the expression converts a small label for good, even if the caller only reads it.
// Where the number alone is needed, symbol_X_add_number avoids that.
asm_expr* symbol_get_value_expression(asm_symbol* symbol) { return &full(symbol)->value; }

void symbol_set_value_expression(asm_symbol* symbol, const asm_expr* expression) {
  symbol = full(symbol);
  symbol->value = *expression;
  // Assigning a value ends a weak reference, so one is set up by storing the expression first and
  // calling S_SET_WEAKREFR after it.
  S_CLEAR_WEAKREFR(symbol);
}

// The pointer leads into the record itself. Conversion copies the value, so a pointer taken from a
// small record before it no longer reaches the value in use.
int64_t* symbol_X_add_number(asm_symbol* symbol) {
  symbol = follow(symbol);
  // The signed view of the small record's unsigned value.
  if (small_p(symbol)) return reinterpret_cast<int64_t*>(&as_local(symbol)->value);
  return &symbol->value.add_number;
}

asm_frag* symbol_get_frag(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (small_p(symbol)) return as_local(symbol)->frag;
  return symbol->frag;
}

void symbol_set_frag(asm_symbol* symbol, asm_frag* frag) {
  symbol = follow(symbol);
  if (small_p(symbol)) {
    as_local(symbol)->frag = frag;
    return;
  }
  symbol->frag = frag;
  S_CLEAR_WEAKREFR(symbol);
}

obx_symbol* symbol_get_obxsym(asm_symbol* symbol) { return full(symbol)->obxsym; }

void symbol_set_obxsym(asm_symbol* symbol, obx_symbol* obxsym) {
  symbol = full(symbol);
  // Several sections may share a name; a symbol that already stands for
  // one of them keeps it.
  if ((symbol->obxsym->flags & SYM_SECTION_SYM) == 0) symbol->obxsym = obxsym;
}

asm_elf_symbol_data* symbol_get_obj(asm_symbol* symbol) { return &full(symbol)->obj; }

void symbol_set_obj(asm_symbol* symbol, const asm_elf_symbol_data* obj) {
  full(symbol)->obj = *obj;
}

// Only the undefined section counts as not defined, so common, absolute and register symbols all
// pass as defined.
int S_IS_DEFINED(asm_symbol* symbol) { return S_GET_SEGMENT(symbol) != obx_und_section_ptr; }

int S_IS_COMMON(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (small_p(symbol)) return 0;
  return obx_is_com_section(symbol->obxsym->section);
}

int S_IS_EXTERNAL(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (small_p(symbol)) return 0;
  const uint32_t flags = symbol->obxsym->flags;
  if ((flags & SYM_LOCAL) != 0 && (flags & SYM_GLOBAL) != 0)
    korvo_abort(source_name, __LINE__, __func__);
  return (flags & SYM_GLOBAL) != 0;
}

int S_IS_WEAK(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (small_p(symbol)) return 0;
  // A weak reference is as weak as its target.
  if (S_IS_WEAKREFR(symbol)) return S_IS_WEAK(symbol->value.add_symbol);
  return (symbol->obxsym->flags & SYM_WEAK) != 0;
}

int S_IS_WEAKREFR(asm_symbol* symbol) {
  symbol = follow(symbol);
  return !small_p(symbol) && symbol->flags.weakrefr;
}

int S_IS_WEAKREFD(asm_symbol* symbol) {
  symbol = follow(symbol);
  return !small_p(symbol) && symbol->flags.weakrefd;
}

int S_IS_VOLATILE(asm_symbol* symbol) {
  symbol = follow(symbol);
  return !small_p(symbol) && symbol->flags.is_volatile;
}

int S_IS_FORWARD_REF(asm_symbol* symbol) {
  symbol = follow(symbol);
  return !small_p(symbol) && symbol->flags.forward_ref;
}

int S_IS_FUNCTION(asm_symbol* symbol) {
  symbol = follow(symbol);
  return !small_p(symbol) && (symbol->obxsym->flags & SYM_FUNCTION) != 0;
}

int S_IS_DEBUG(asm_symbol* symbol) {
  symbol = follow(symbol);
  return !small_p(symbol) && (symbol->obxsym->flags & SYM_DEBUGGING) != 0;
}

int S_IS_STABD(asm_symbol* symbol) { return S_GET_NAME(symbol) == nullptr; }

// The tests run from the strongest to the weakest: register symbols are local whatever their name,
// nameless and debugging ones are not, and after that the name decides.
int S_IS_LOCAL(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (small_p(symbol)) return 1;
  const uint32_t flags = symbol->obxsym->flags;
  if ((flags & SYM_LOCAL) != 0 && (flags & SYM_GLOBAL) != 0)
    korvo_abort(source_name, __LINE__, __func__);

  obx_section* section = S_GET_SEGMENT(symbol);
  if (section == reg_section) return 1;
  if (flag_strip_local_absolute && (flags & (SYM_GLOBAL | SYM_FILE)) == 0 &&
      section == obx_abs_section_ptr)
    return 1;

  const char* name = S_GET_NAME(symbol);
  if (name == nullptr || S_IS_DEBUG(symbol)) return 0;
  // These marker characters are tested before flag_keep_locals, so names that contain one stay
  // local even when locals are kept.
  if (strchr(name, dollar_label_char) != nullptr || strchr(name, local_label_char) != nullptr)
    return 1;
  if (flag_keep_locals) return 0;
  return obx_is_local_label(stdoutput, symbol->obxsym) ||
         (flag_mri && name[0] == '?' && name[1] == '?');
}

// Tells whether a reference must stay a relocation. A defined global symbol gives 1 under strict,
// since another definition may replace it at link time, and 0 otherwise; undefined, common and
// indirect function symbols give 1 either way.
int S_FORCE_RELOC(asm_symbol* symbol, int strict) {
  symbol = follow(symbol);
  if (small_p(symbol)) return as_local(symbol)->section == obx_und_section_ptr;
  const uint32_t flags = symbol->obxsym->flags;
  obx_section* section = symbol->obxsym->section;
  return (strict && (flags & (SYM_WEAK | SYM_GLOBAL)) != 0) ||
         (flags & SYM_INDIRECT_FUNCTION) != 0 || section == obx_und_section_ptr ||
         obx_is_com_section(section);
}

int S_CAN_BE_REDEFINED(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (small_p(symbol)) return as_local(symbol)->frag == &predefined_address_frag;
  return symbol->obxsym->section == reg_section;
}

// Binding lives in the library symbol, so a small label is converted even if one of the checks
// below then refuses the request.
void S_SET_EXTERNAL(asm_symbol* symbol) {
  symbol = full(symbol);
  obx_symbol* sym = symbol->obxsym;
  // A weak declaration wins over a later global one.
  if ((sym->flags & SYM_WEAK) != 0) return;
  if ((sym->flags & SYM_SECTION_SYM) != 0) {
    korvo_warn(_("section symbols are already global"));
    return;
  }
  if (S_GET_SEGMENT(symbol) == reg_section) {
    korvo_bad("can't make register symbol `%s' global", S_GET_NAME(symbol));
    return;
  }
  // Global and local must not be set together, since S_IS_EXTERNAL and S_IS_LOCAL abort on that
  // pair. Each binding setter therefore clears the opposite bit.
  sym->flags |= SYM_GLOBAL;
  sym->flags &= ~(SYM_LOCAL | SYM_WEAK);
}

void S_CLEAR_EXTERNAL(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (small_p(symbol)) return;
  obx_symbol* sym = symbol->obxsym;
  // Weak binding survives this call, as it does in S_SET_EXTERNAL, so a weak symbol stays weak
  // even when symbol_clone detaches it.
  if ((sym->flags & SYM_WEAK) != 0) return;
  sym->flags |= SYM_LOCAL;
  sym->flags &= ~(SYM_GLOBAL | SYM_WEAK);
}

void S_SET_WEAK(asm_symbol* symbol) {
  symbol = full(symbol);
  symbol->obxsym->flags |= SYM_WEAK;
  symbol->obxsym->flags &= ~(SYM_GLOBAL | SYM_LOCAL);
}

void S_SET_WEAKREFR(asm_symbol* symbol) {
  symbol = full(symbol);
  symbol->flags.weakrefr = 1;
  // A weak reference that is already used makes its target used too.
  if (symbol->flags.used) symbol_mark_used(symbol->value.add_symbol);
}

void S_CLEAR_WEAKREFR(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (!small_p(symbol)) symbol->flags.weakrefr = 0;
}

void S_SET_WEAKREFD(asm_symbol* symbol) {
  symbol = full(symbol);
  symbol->flags.weakrefd = 1;
  S_SET_WEAK(symbol);
}

void S_CLEAR_WEAKREFD(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (small_p(symbol) || !symbol->flags.weakrefd) return;
  symbol->flags.weakrefd = 0;
  // Weak only because a weak reference named it, and nothing else did
  // before: now it is referred to directly, so it decays to local (an
  // undefined one becomes global later like any other).
  if ((symbol->obxsym->flags & SYM_WEAK) != 0) {
    symbol->obxsym->flags &= ~SYM_WEAK;
    symbol->obxsym->flags |= SYM_LOCAL;
  }
}

void S_SET_THREAD_LOCAL(asm_symbol* symbol) {
  symbol = full(symbol);
  obx_symbol* sym = symbol->obxsym;
  // A common symbol already marked thread-local needs no further check. Without this return the
  // section test below would look at a common section for the thread-local flag.
  if (obx_is_com_section(sym->section) && (sym->flags & SYM_THREAD_LOCAL) != 0) return;
  // The flag is set before the checks and stays set after an error. An undefined symbol passes,
  // since its section is not known yet.
  sym->flags |= SYM_THREAD_LOCAL;
  if ((sym->flags & SYM_FUNCTION) != 0)
    korvo_bad(_("Accessing function `%s' as thread-local object"), S_GET_NAME(symbol));
  else if (!obx_is_und_section(sym->section) && (sym->section->flags & SEC_THREAD_LOCAL) == 0)
    korvo_bad(_("Accessing `%s' as thread-local object"), S_GET_NAME(symbol));
}

void S_SET_VOLATILE(asm_symbol* symbol) { full(symbol)->flags.is_volatile = 1; }

void S_CLEAR_VOLATILE(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (!small_p(symbol)) symbol->flags.is_volatile = 0;
}

void S_SET_FORWARD_REF(asm_symbol* symbol) { full(symbol)->flags.forward_ref = 1; }

// Use is passed on through weak references to the real target. Small records need no mark because
// symbol_used_p reports them as used at all times.
void symbol_mark_used(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (small_p(symbol)) return;
  symbol->flags.used = 1;
  if (S_IS_WEAKREFR(symbol)) symbol_mark_used(symbol->value.add_symbol);
}

// A small record cannot say that it is unused, so it is converted to get a flag that can be
// cleared.
void symbol_clear_used(asm_symbol* symbol) { full(symbol)->flags.used = 0; }

int symbol_used_p(asm_symbol* symbol) {
  symbol = follow(symbol);
  return small_p(symbol) || symbol->flags.used;
}

// Setting a flag that small records lack converts them, while the matching clear and test
// functions treat a small record as having it clear and leave it small.
void symbol_mark_used_in_reloc(asm_symbol* symbol) { full(symbol)->flags.used_in_reloc = 1; }

void symbol_clear_used_in_reloc(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (!small_p(symbol)) symbol->flags.used_in_reloc = 0;
}

int symbol_used_in_reloc_p(asm_symbol* symbol) {
  symbol = follow(symbol);
  return !small_p(symbol) && symbol->flags.used_in_reloc;
}

void symbol_mark_mri_common(asm_symbol* symbol) { full(symbol)->flags.mri_common = 1; }

void symbol_clear_mri_common(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (!small_p(symbol)) symbol->flags.mri_common = 0;
}

int symbol_mri_common_p(asm_symbol* symbol) {
  symbol = follow(symbol);
  return !small_p(symbol) && symbol->flags.mri_common;
}

// A small record is skipped without conversion, so symbol_written_p goes on giving 0 for it.
void symbol_mark_written(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (!small_p(symbol)) symbol->flags.written = 1;
}

void symbol_clear_written(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (!small_p(symbol)) symbol->flags.written = 0;
}

int symbol_written_p(asm_symbol* symbol) {
  symbol = follow(symbol);
  return !small_p(symbol) && symbol->flags.written;
}

// The resolved bit sits in the flag word that both kinds of record share, so no conversion is
// needed here.
void symbol_mark_resolved(asm_symbol* symbol) { flags_of(follow(symbol)).resolved = 1; }

int symbol_resolved_p(asm_symbol* symbol) { return flags_of(follow(symbol)).resolved; }

int symbol_section_p(asm_symbol* symbol) {
  symbol = follow(symbol);
  return !small_p(symbol) && (symbol->obxsym->flags & SYM_SECTION_SYM) != 0;
}

int symbol_equated_p(asm_symbol* symbol) {
  symbol = follow(symbol);
  return !small_p(symbol) && symbol->value.op == OP_SYMBOL;
}

// An OP_SYMBOL value counts if it is resolved and still has an op_symbol, or if the symbol is
// undefined or common. An alias already resolved to a plain defined place does not.
int symbol_equated_reloc_p(asm_symbol* symbol) {
  symbol = follow(symbol);
  if (small_p(symbol)) return 0;
  // An alias that a relocation must name by its target.
  return symbol->value.op == OP_SYMBOL &&
         ((symbol->flags.resolved && symbol->value.op_symbol != nullptr) ||
          !S_IS_DEFINED(symbol) || S_IS_COMMON(symbol));
}

int symbol_constant_p(asm_symbol* symbol) {
  symbol = follow(symbol);
  return small_p(symbol) || symbol->value.op == OP_CONSTANT;
}

int symbol_shadow_p(asm_symbol* symbol) {
  symbol = follow(symbol);
  return !small_p(symbol) && symbol->next == symbol;
}

// Following both sides makes a converted small record equal to its full symbol, which comparing
// the raw pointers would miss.
int symbol_same_p(asm_symbol* a, asm_symbol* b) { return follow(a) == follow(b); }

void copy_symbol_attributes(asm_symbol* dest, asm_symbol* src) {
  dest = full(dest);
  src = full(src);
  constexpr uint32_t copied = SYM_FUNCTION | SYM_OBJECT | SYM_INDIRECT_FUNCTION;
  // The type bits are only added, so dest keeps those it already had, and binding and section are
  // not copied.
  dest->obxsym->flags |= src->obxsym->flags & copied;
  elf_copy_symbol_attributes(dest, src);
}

void symbol_print_statistics(FILE* file) {
  hash_print_statistics(file, "symbol table", sy_hash);
  hash_print_statistics(file, "mini local symbol table", local_hash);
  fprintf(file, "%lu mini local symbols created, %lu converted\n", local_symbol_count,
          local_symbol_conversion_count);
}

namespace {

// Bounds the mutual recursion of the dump functions, which would not end on a circular expression.
// Symbols and expressions each take a level, so nested symbols print at depths 2, 4, 6 and 8, and
// the one at 8 shows no expression.
constexpr int max_dump_depth = 8;
int dump_depth;

const char* operator_name(expr_operator op) {
  // The names are indexed by operator value, so their order must follow the enumeration. Entries
  // left out at the end are null and print as "md", as do values from OP_MAX up.
  static const char* const names[OP_MAX] = {
      "illegal", "absent", "constant", "symbol", "symbol_rva", "register", "big", "uminus",
      "bit_not", "logical_not", "multiply", "divide", "modulus", "lshift", "rshift", "bit_ior",
      "bit_or_not", "bit_xor", "bit_and", "add", "subtract", "eq", "ne", "lt", "le", "ge", "gt",
      "logical_and", "logical_or", "index"};
  return op < OP_MAX && names[op] != nullptr ? names[op] : "md";
}

// The empty string is padded to the given width, so depth 2 gives 8 spaces before the bracket.
void dump_indent() { fprintf(stderr, "\n%*s<", dump_depth * 4, ""); }

void dump_operand(asm_symbol* symbol) {
  if (dump_depth >= max_dump_depth) return;
  ++dump_depth;
  dump_indent();
  if (symbol != nullptr)
    print_symbol_value(symbol);
  else
    fprintf(stderr, "null");
  fprintf(stderr, ">");
  --dump_depth;
}

}  // namespace

// Can be called directly from a debugger or through dump_operand for a nested symbol. The printed
// address is that of the followed record, which tells apart clones that share a name.
void print_symbol_value(asm_symbol* symbol) {
  symbol = follow(symbol);
  const char* name = S_GET_NAME(symbol);
  if (name == nullptr || name[0] == '\0') name = "(unnamed)";
  fprintf(stderr, "sym %016" PRIxPTR " %s", reinterpret_cast<uintptr_t>(symbol), name);
  if (small_p(symbol)) {
    asm_local_symbol* l = as_local(symbol);
    fprintf(stderr, " local %s %" PRIu64, l->section->name, l->value);
    if (l->flags.resolved) fprintf(stderr, " resolved");
    fputc('\n', stderr);
    return;
  }
  if (symbol->flags.written) fprintf(stderr, " written");
  if (symbol->flags.resolved)
    fprintf(stderr, " resolved");
  else if (symbol->flags.resolving)
    fprintf(stderr, " resolving");
  if (symbol->flags.used_in_reloc) fprintf(stderr, " used-in-reloc");
  if (symbol->flags.used) fprintf(stderr, " used");
  if (S_IS_LOCAL(symbol)) fprintf(stderr, " local");
  if (S_IS_EXTERNAL(symbol)) fprintf(stderr, " extern");
  if (S_IS_WEAK(symbol)) fprintf(stderr, " weak");
  obx_section* section = S_GET_SEGMENT(symbol);
  fprintf(stderr, " %s", section != nullptr ? section->name : "(none)");
  // Once resolved, or in the absolute section, the number is the whole value; otherwise the
  // expression is printed one level deeper.
  if (symbol->flags.resolved || section == obx_abs_section_ptr) {
    fprintf(stderr, " %" PRId64, symbol->value.add_number);
  } else if (dump_depth < max_dump_depth) {
    ++dump_depth;
    dump_indent();
    print_expr(&symbol->value);
    fprintf(stderr, ">");
    --dump_depth;
  }
  // Nested symbols leave the line open so that the caller can close the bracket.
  if (dump_depth == 0) fputc('\n', stderr);
}

void print_expr(const asm_expr* expression) {
  fprintf(stderr, "%s", operator_name(expression->op));
  if (expression->add_symbol != nullptr) dump_operand(expression->add_symbol);
  if (expression->op_symbol != nullptr) dump_operand(expression->op_symbol);
  // A zero number is left out, so a constant 0 prints as the operator name alone.
  if (expression->add_number != 0)
    fprintf(stderr, "\n%*s%" PRId64, (dump_depth + 1) * 4, "", expression->add_number);
}
