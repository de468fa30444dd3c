// The ELF object layer's directive table, its start, and its turns in the
// object writer: the per-symbol pass that applies pending .size
// expressions and .symver names, the removal of weak and versioned
// references nobody used, the section groups, and the header entry of
// each stabs section.
//
// A group is all the sections that .section gave one group name. Its
// SHT_GROUP section is made here, once every member is known, with room
// for the flag word and one index per member; the library fills in the
// indices when it numbers the sections, which happens only as the file is
// written.

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <libiberty/libiberty.h>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "vemra/config/obj-elf.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/dwarf2dbg.h"
#include "vemra/expr.h"
#include "vemra/frags.h"
#include "vemra/hash.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/stabs.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

obx_section* elf_com_section_ptr;

namespace {

// .file, .loc and .loc_mark_labels are the DWARF line layer's handlers.
const pseudo_op_entry elf_pseudo_table[] = {
    {"comm", obj_elf_common, 0},
    {"common", obj_elf_common, 1},
    {"ident", obj_elf_ident, 0},
    {"lcomm", obj_elf_lcomm, 0},
    {"local", obj_elf_local, 0},
    {"previous", obj_elf_previous, 0},
    {"section", obj_elf_section, 0},
    {"section.s", obj_elf_section, 0},
    {"sect", obj_elf_section, 0},
    {"sect.s", obj_elf_section, 0},
    {"pushsection", obj_elf_section, 1},
    {"popsection", obj_elf_popsection, 0},
    {"size", obj_elf_size, 0},
    {"type", obj_elf_type, 0},
    {"version", obj_elf_version, 0},
    {"weak", obj_elf_weak, 0},
    {"internal", obj_elf_visibility, 1},
    {"hidden", obj_elf_visibility, 2},
    {"protected", obj_elf_visibility, 3},
    {"line", obj_elf_line, 0},
    {"symver", obj_elf_symver, 0},
    {"subsection", obj_elf_subsection, 0},
    {"vtable_inherit", obj_elf_vtable_inherit, 0},
    {"vtable_entry", obj_elf_vtable_entry, 0},
    {"2byte", cons, 2},
    {"4byte", cons, 4},
    {"8byte", cons, 8},
    {"file", dwarf2_directive_file, 0},
    {"loc", dwarf2_directive_loc, 0},
    {"loc_mark_labels", dwarf2_directive_loc_mark_labels, 0},
    {"data", obj_elf_data, 0},
    {"offset", obj_elf_struct, 0},
    {"struct", obj_elf_struct, 0},
    {"text", obj_elf_text, 0},
    {"tls_common", obj_elf_tls_common, 0},
    {nullptr, nullptr, 0},
};
static_assert(std::size(elf_pseudo_table) == 36, "35 rows and the end");

// The group flags before any member has been looked at.
constexpr uint32_t group_section_flags = SEC_READONLY | SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_GROUP;
static_assert(group_section_flags == 0x2004108);

// The groups while they are collected: one head and member count per
// group, in order of first appearance, and the index of each group name.
struct group_list {
  std::vector<obx_section*> head;
  std::vector<unsigned> elt_count;
  asm_hash_table* indexes;
};

void build_group_lists(obx*, obx_section* sec, void* inf) {
  auto* list = static_cast<group_list*>(inf);
  const elf_section_info* sdata = elf_section_info_of(sec);
  // A group section itself names its group by symbol, not by name.
  if (sdata == nullptr || sdata->header.sh_type == SHT_GROUP) return;
  const char* group_name = sdata->group_name;
  if (group_name == nullptr) return;

  // A member joins at the front: the head is the last section seen.
  if (auto* elem_idx = static_cast<unsigned*>(hash_find(list->indexes, group_name))) {
    elf_section_info_of(sec)->next_in_group = list->head[*elem_idx];
    list->head[*elem_idx] = sec;
    list->elt_count[*elem_idx] += 1;
    return;
  }

  const size_t i = list->head.size();
  if (i % 128 == 0) {
    list->head.reserve(i + 128);
    list->elt_count.reserve(i + 128);
  }
  list->head.push_back(sec);
  list->elt_count.push_back(1);
  auto* idx_ptr = static_cast<unsigned*>(xmalloc(sizeof(unsigned)));
  *idx_ptr = static_cast<unsigned>(i);
  hash_insert(list->indexes, group_name, idx_ptr);
}

void free_section_idx(const char*, void* val) { free(val); }

// Whether the symbol is one the symbol table will hold: on the chain (a
// removed symbol keeps its links, but its neighbours no longer lead to
// it), not a small local symbol that was never converted.
bool on_symbol_chain(asm_symbol* sy) {
  if (sy->flags.local_symbol) {
    auto* local = reinterpret_cast<asm_local_symbol*>(sy);
    if (local->section != reg_section) return false;
    sy = local->real;
  }
  return sy == symbol_lastP || (sy->next != nullptr && sy->next->previous == sy);
}

void make_group_section(const group_list& list, size_t i) {
  obx_section* const head = list.head[i];
  const char* group_name = elf_section_info_of(head)->group_name;

  uint32_t flags = group_section_flags;
  for (obx_section* s = head; s != nullptr; s = elf_section_info_of(s)->next_in_group) {
    if (((s->flags ^ flags) & SEC_LINK_ONCE) == 0) continue;
    flags |= SEC_LINK_ONCE | SEC_LINK_DUPLICATES_DISCARD;
    if (s != head) {
      korvo_warn(_("assuming all members of group `%s' are COMDAT"), group_name);
      break;
    }
  }

  // One per group, though the name is the same for all.
  obx_section* s = obx_make_section_anyway_with_flags(stdoutput, ".group", flags);
  if (s == nullptr) korvo_fatal(_("can't create group: %s"), obx_errmsg(obx_get_error()));
  s->output_section = s;
  s->alignment_power = 2;
  subseg_set(s, 0);
  elf_section_info* sdata = elf_section_info_of(s);
  sdata->header.sh_type = SHT_GROUP;
  sdata->next_in_group = head;

  asm_symbol* sy = symbol_find_exact(group_name);
  if (sy == nullptr || !on_symbol_chain(sy)) {
    sy = symbol_new(group_name, now_seg, 0, frag_now);
    symbol_get_obj(sy)->local = 1;
    symbol_table_insert(sy);
  }
  sdata->group_signature_symbol = symbol_get_obxsym(sy);

  const uint64_t size = 4 * (uint64_t{list.elt_count[i]} + 1);
  vemra_assert(obx_set_section_size(stdoutput, s, size), VEMRA_SOURCE_ROOT "config/obj-elf");
  // The library writes the flag word and the member indices here.
  s->contents = reinterpret_cast<uint8_t*>(frag_more(size));
  frag_now->fix = static_cast<int64_t>(frag_now_fix_octets());
  frag_wane(frag_now);
}

// The header entry of a stabs section the stabs directives started: the
// number of entries after it and the size of its string section. One made
// by .section alone has no header to fill in.
void adjust_stab_sections(obx* output, obx_section* sec, void*) {
  const char* name = sec->name;
  const size_t len = strlen(name);
  if (strncmp(name, ".stab", 5) != 0 || strcmp(name + len - 3, "str") == 0) return;
  asm_section_info* info = asm_section_info_of(sec);
  if (info == nullptr || !info->stab_done || info->stab.bytes == nullptr) return;

  const std::string strname = std::string(name) + "str";
  const obx_section* strsec = obx_get_section_by_name(output, strname.c_str());
  const uint64_t strsz = strsec != nullptr ? strsec->size : 0;
  const uint64_t nsyms = sec->size >= stab_entry_size ? sec->size / stab_entry_size - 1 : 0;
  char* p = info->stab.bytes;
  output->target->header_put16(nsyms, p + 6);
  output->target->header_put32(strsz, p + 8);
}

}  // namespace

void elf_begin() {
  symbol_table_insert(section_symbol(obx_get_section_by_name(stdoutput, ".text")));
  symbol_table_insert(section_symbol(obx_get_section_by_name(stdoutput, ".data")));
  symbol_table_insert(section_symbol(obx_get_section_by_name(stdoutput, ".bss")));
  elf_com_section_ptr = obx_com_section_ptr;
  previous_section = nullptr;
  previous_subsection = 0;
  while (section_stack != nullptr) {
    section_stack_entry* next = section_stack->next;
    delete section_stack;
    section_stack = next;
  }
  comment_section = nullptr;
}

void elf_obj_read_begin_hook() {}

void elf_pop_insert() { pop_insert(elf_pseudo_table); }

void elf_frob_symbol(asm_symbol* symp, int* puntp) {
  asm_elf_symbol_data* sy_obj = symbol_get_obj(symp);

  if (asm_expr* size = sy_obj->size) {
    if (resolve_expression(size) && size->op == OP_CONSTANT) {
      elf_s_set_size(symp, static_cast<uint64_t>(size->add_number));
    } else if (flag_size_check == 0) {
      korvo_bad(_(".size expression for %s does not evaluate to a constant"), S_GET_NAME(symp));
    } else {
      korvo_warn(_(".size expression for %s does not evaluate to a constant"), S_GET_NAME(symp));
    }
    free(sy_obj->size);
    sy_obj->size = nullptr;
  }

  if (sy_obj->versioned_name != nullptr) {
    char* p = strchr(sy_obj->versioned_name, '@');
    if (p == nullptr) {
      // Reported when .symver read it.
    } else if (!S_IS_DEFINED(symp)) {
      // "@@" names the default version, which only a definition can be.
      if (p[1] == '@') {
        korvo_bad(_("invalid attempt to declare external version name as default in symbol `%s'"),
                  sy_obj->versioned_name);
        *puntp = 1;
      }
      S_SET_NAME(symp, sy_obj->versioned_name);
    } else if (p[1] == '@' && p[2] == '@') {
      // "@@@" renames the definition to the name with one "@" less.
      memmove(&p[2], &p[3], strlen(&p[3]) + 1);
      S_SET_NAME(symp, sy_obj->versioned_name);
    } else {
      // An alias at the same place. Its value is made relative to the
      // fragment as a label's is, since symp's is final by now.
      asm_symbol* symp2 = symbol_find_or_make(sy_obj->versioned_name);
      S_SET_SEGMENT(symp2, S_GET_SEGMENT(symp));
      S_SET_VALUE(symp2, S_GET_VALUE(symp) - symbol_get_frag(symp)->address);
      symbol_set_frag(symp2, symbol_get_frag(symp));
      copy_symbol_attributes(symp2, symp);
      elf_s_set_other(symp2, elf_s_get_other(symp));
      if (S_IS_WEAK(symp)) S_SET_WEAK(symp2);
      if (S_IS_EXTERNAL(symp)) S_SET_EXTERNAL(symp2);
    }
  }

  if (S_IS_WEAK(symp) && S_IS_COMMON(symp))
    korvo_bad(_("symbol `%s' can not be both weak and common"), S_GET_NAME(symp));
}

void elf_frob_file_before_adjust() {
  for (asm_symbol* symp = symbol_rootP; symp != nullptr; symp = symbol_next(symp)) {
    if (S_IS_DEFINED(symp)) continue;
    const bool unused = symbol_used_p(symp) == 0 && symbol_used_in_reloc_p(symp) == 0;
    if (char* versioned = symbol_get_obj(symp)->versioned_name) {
      // A reference "@@@" asks for the plain version.
      char* p = strchr(versioned, '@');
      if (p != nullptr && p[1] == '@' && p[2] == '@') memmove(&p[1], &p[3], strlen(&p[3]) + 1);
      if (unused) symbol_remove(symp, &symbol_rootP, &symbol_lastP);
    } else if (S_IS_WEAK(symp) && unused) {
      symbol_remove(symp, &symbol_rootP, &symbol_lastP);
    }
  }
}

void elf_adjust_symtab() {
  group_list list;
  list.indexes = hash_new();
  obx_map_over_sections(stdoutput, build_group_lists, &list);
  for (size_t i = 0; i < list.head.size(); i++) make_group_section(list, i);
  hash_traverse(list.indexes, free_section_idx);
  hash_die(list.indexes);
}

void obj_elf_init_stab_section(obx_section* seg) {
  // Entries are read as 32-bit words.
  seg->alignment_power = 2;
  char* p = frag_more(stab_entry_size);
  memset(p, 0, stab_entry_size);
  const char* file;
  korvo_where(&file, nullptr);
  const std::string stabstr_name = std::string(seg->name) + "str";
  const uint64_t stroff = get_stab_string_offset(file != nullptr ? file : "", stabstr_name.c_str());
  md_number_to_chars(p, stroff, 4);
  asm_section_info_of(seg)->stab.bytes = p;
}

void elf_frob_file() { obx_map_over_sections(stdoutput, adjust_stab_sections, nullptr); }

void elf_frob_file_after_relocs() {}
