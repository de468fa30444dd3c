// PowerPC target directives and the hooks the generic assembler calls for
// the target's fragments and files.
//
// Data directives here differ from the standard ones in one thing: a value
// may carry a relocation suffix (.long sym@ha), which becomes a fix-up of
// the suffix's own field size inside the directive's bytes. Code alignment
// is filled with no-ops, or with a branch over the gap when more than
// nop_limit of them would be needed; POWER6 and POWER7 want the last no-op
// to end the dispatch group. The APU note records which e500 and VLE
// extensions the object uses, for the loader.

#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

#include "obx/elf/elf-data.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "vemra/config/obj-elf.h"
#include "vemra/config/tc-ppc-reloc.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/expr.h"
#include "vemra/fixups.h"
#include "vemra/frags.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

namespace {

constexpr int sht_ordered = 0x7fffffff;

// .byte "text": the characters as they are, a doubled quote for a quote.
void ppc_byte(int) {
  if (*input_line_pointer != '"') {
    cons(1);
    return;
  }
  ++input_line_pointer;
  for (;;) {
    // The buffer ends where its text ends: an open string stops there.
    if (input_line_pointer >= buffer_limit) {
      korvo_warn(_("missing closing `%c'"), '"');
      return;
    }
    const char c = *input_line_pointer++;
    if (c == '"') {
      if (input_line_pointer >= buffer_limit || *input_line_pointer != '"') break;
      ++input_line_pointer;
    }
    frag_append_1_char(c);
  }
  demand_empty_rest_of_line();
}

void ppc_elf_cons(int nbytes) {
  if (is_it_end_of_statement()) {
    demand_empty_rest_of_line();
    return;
  }
  do {
    asm_expr exp;
    expression(&exp);
    obx_reloc_code_real reloc;
    if (exp.op == OP_SYMBOL && *input_line_pointer == '@' &&
        (reloc = ppc_elf_suffix(&input_line_pointer, &exp)) != OBX_RELOC_UNUSED) {
      const obx_howto* howto = obx_reloc_type_lookup(stdoutput, reloc);
      if (howto == nullptr) {
        korvo_bad(_("reloc %d not supported by object file format"), static_cast<int>(reloc));
        continue;
      }
      const unsigned size = obx_get_reloc_size(howto);
      if (size > static_cast<unsigned>(nbytes)) {
        korvo_bad(_("%s relocations do not fit in %d bytes\n"), howto->name, nbytes);
        continue;
      }
      char* p = frag_more(static_cast<size_t>(nbytes));
      memset(p, 0, static_cast<size_t>(nbytes));
      const unsigned offset = target_big_endian ? static_cast<unsigned>(nbytes) - size : 0;
      fix_new_exp(frag_now, p - frag_now->literal + offset, static_cast<int>(size), &exp, 0,
                  reloc);
    } else {
      emit_expr(&exp, static_cast<unsigned>(nbytes));
    }
  } while (*input_line_pointer++ == ',');
  input_line_pointer--;
  demand_empty_rest_of_line();
}

void ppc_elf_lcomm(int) {
  char* name = input_line_pointer;
  const char c = get_symbol_end();
  char* p = input_line_pointer;
  *p = c;
  skip_whitespace();
  if (*input_line_pointer != ',') {
    korvo_bad(_("expected comma after symbol-name: rest of line ignored."));
    ignore_rest_of_line();
    return;
  }
  input_line_pointer++;
  const int64_t size = get_absolute_expression();
  if (size < 0) {
    korvo_warn(_(".COMMon length (%ld.) <0! Ignored."), static_cast<long>(size));
    ignore_rest_of_line();
    return;
  }
  int64_t align = 8;
  if (*input_line_pointer == ',') {
    ++input_line_pointer;
    align = get_absolute_expression();
    if (align <= 0) {
      korvo_warn(_("ignoring bad alignment"));
      align = 8;
    }
  }

  *p = '\0';
  asm_symbol* symbolP = symbol_find_or_make(name);
  *p = c;
  if (S_IS_DEFINED(symbolP) && !S_IS_COMMON(symbolP)) {
    korvo_bad(_("ignoring attempt to re-define symbol `%s'."), S_GET_NAME(symbolP));
    ignore_rest_of_line();
    return;
  }
  const uint64_t old_value = S_GET_VALUE(symbolP);
  if (old_value != 0 && old_value != static_cast<uint64_t>(size)) {
    korvo_bad(_("length of .lcomm \"%s\" is already %ld. Not changed to %ld."),
              S_GET_NAME(symbolP), static_cast<long>(old_value), static_cast<long>(size));
    ignore_rest_of_line();
    return;
  }

  obx_section* old_sec = now_seg;
  const int old_subsec = now_subseg;
  int power = 0;
  uint64_t a = static_cast<uint64_t>(align);
  while ((a & 1) == 0) {
    a >>= 1;
    ++power;
  }
  if (a != 1) {
    korvo_bad(_("common alignment not a power of 2"));
    ignore_rest_of_line();
    return;
  }

  record_alignment(bss_section, power);
  subseg_set(bss_section, 0);
  if (power != 0) frag_align(power, 0, 0);
  if (S_GET_SEGMENT(symbolP) == bss_section) symbol_get_frag(symbolP)->symbol = nullptr;
  symbol_set_frag(symbolP, frag_now);
  char* pfrag = frag_var(FRAG_ORG, 1, 1, 0, symbolP, size, nullptr);
  *pfrag = 0;
  elf_symbol_of(symbol_get_obxsym(symbolP))->internal.st_size = static_cast<uint64_t>(size);
  S_SET_SEGMENT(symbolP, bss_section);
  subseg_set(old_sec, old_subsec);
  demand_empty_rest_of_line();
}

void ppc_tc(int) {
  // The entry's name: a TOC-style "name[tc]" with its brackets.
  while (is_part_of_name(*input_line_pointer) || *input_line_pointer == ' ' ||
         *input_line_pointer == '\t' || *input_line_pointer == '[' ||
         *input_line_pointer == ']' || *input_line_pointer == '{' || *input_line_pointer == '}')
    ++input_line_pointer;
  const int power = ppc_obj64 ? 3 : 2;
  frag_align(power, 0, 0);
  record_alignment(now_seg, power);
  if (*input_line_pointer != ',') {
    demand_empty_rest_of_line();
  } else {
    ++input_line_pointer;
    cons(ppc_obj64 ? 8 : 4);
  }
}

}  // namespace

const pseudo_op_entry md_pseudo_table[] = {
    {"byte", ppc_byte, 0},
    {"llong", ppc_elf_cons, 8},
    {"quad", ppc_elf_cons, 8},
    {"long", ppc_elf_cons, 4},
    {"word", ppc_elf_cons, 2},
    {"short", ppc_elf_cons, 2},
    // .section .rodata, with the ELF layer's section directive.
    {"rdata", ppc_elf_rdata, 0},
    {"rodata", ppc_elf_rdata, 0},
    {"lcomm", ppc_elf_lcomm, 0},
    {"tc", ppc_tc, 0},
    {"machine", ppc_machine, 0},
    {nullptr, nullptr, 0},
};
static_assert(std::size(md_pseudo_table) == 12);

void ppc_machine(int) {
  constexpr int machine_stack_size = 100;
  static ppc_cpu_t* machine_stack;
  static int machine_depth;

  skip_blank();
  std::string cpu_string;
  if (*input_line_pointer == '"') {
    int len;
    const char* s = demand_copy_C_string(&len);
    if (s == nullptr) {
      demand_empty_rest_of_line();
      return;
    }
    cpu_string = s;
  } else {
    char* start = input_line_pointer;
    const char c = get_symbol_end();
    cpu_string = start;
    *input_line_pointer = c;
  }
  for (char& ch : cpu_string) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));

  const ppc_cpu_t old_cpu = ppc_cpu;
  if (cpu_string == "push") {
    // Lives as long as the run, like the assembler's other tables.
    if (machine_stack == nullptr)
      machine_stack = static_cast<ppc_cpu_t*>(obstack_alloc(&notes, machine_stack_size * sizeof *machine_stack));
    if (machine_depth >= machine_stack_size)
      korvo_bad(_(".machine stack overflow"));
    else
      machine_stack[machine_depth++] = ppc_cpu;
  } else if (cpu_string == "pop") {
    if (machine_depth <= 0)
      korvo_bad(_(".machine stack underflow"));
    else
      ppc_cpu = machine_stack[--machine_depth];
  } else {
    const ppc_cpu_t new_cpu = ppc_parse_cpu(ppc_cpu, &sticky, cpu_string.c_str());
    if (new_cpu != 0)
      ppc_cpu = new_cpu;
    else
      korvo_bad(_("invalid machine `%s'"), cpu_string.c_str());
  }
  if (ppc_cpu != old_cpu) ppc_setup_opcodes();
  demand_empty_rest_of_line();
}

void ppc_frag_check(asm_frag* fragP) {
  if (!fragP->has_code) return;
  if (ppc_mach() == obx_mach_ppc_vle) {
    if (((fragP->address + fragP->insn_addr) & 1) != 0)
      korvo_bad(_("instruction address is not a multiple of 2"));
  } else if (((fragP->address + fragP->insn_addr) & 3) != 0) {
    korvo_bad(_("instruction address is not a multiple of 4"));
  }
}

namespace {

// A fragment header with room for one 4-byte pattern, copied from frag and
// linked in after it; it lives as long as the run.
asm_frag* insert_pattern_frag(asm_frag* frag) {
  auto* rest = static_cast<asm_frag*>(obstack_alloc(&notes, sizeof(asm_frag) + 4));
  memcpy(rest, frag, sizeof(asm_frag));
  frag->next = rest;
  return rest;
}

}  // namespace

void ppc_handle_align(asm_frag* fragP) {
  uint64_t count = fragP->next->address - (fragP->address + static_cast<uint64_t>(fragP->fix));
  char* dest = fragP->literal + fragP->fix;

  if (ppc_mach() == obx_mach_ppc_vle && count != 0 && (count & 1) == 0) {
    fragP->var = 2;
    md_number_to_chars(dest, 0x4400, 2);  // se_nop
    return;
  }
  if (count == 0 || (count & 3) != 0) return;

  fragP->var = 4;
  if (count > 4 * nop_limit && count < 0x2000000) {
    // A branch over the gap, then no-ops in a fragment of their own that
    // is a plain alignment, so that it is not branched over again.
    md_number_to_chars(dest, 0x48000000 + count, 4);  // b .+count
    count -= 4;
    if (count == 0) return;
    asm_frag* rest = insert_pattern_frag(fragP);
    rest->address += static_cast<uint64_t>(rest->fix) + 4;
    rest->fix = 0;
    rest->kind = FRAG_ALIGN;
    fragP = rest;
    dest = rest->literal;
  }
  md_number_to_chars(dest, 0x60000000, 4);  // nop

  if ((ppc_cpu & (cpu_power6 | cpu_power7)) == 0) return;
  // The last no-op ends the dispatch group: a one-word fill at the gap's
  // last word holds it and takes that word from the no-ops before.
  if (count > 4) {
    asm_frag* group_end = insert_pattern_frag(fragP);
    group_end->address = group_end->next->address - 4;
    group_end->fix = 0;
    group_end->offset = 1;
    group_end->kind = FRAG_FILL;
    dest = group_end->literal;
  }
  if ((ppc_cpu & cpu_power7) != 0)
    md_number_to_chars(dest, (ppc_cpu & cpu_e500mc) != 0 ? 0x60000000 : 0x60420000, 4);
  else
    md_number_to_chars(dest, 0x60210000, 4);  // ori 1,1,0
}

void ppc_cleanup() {
  // One note for the object, with the records of every input: written
  // when the last input ends, since a second note in the section would
  // break the note's own size rule.
  if (ppc_apuinfo_list.empty() || !reading_last_input) return;

  obx_section* seg = now_seg;
  const int subseg = now_subseg;
  obx_section* apuinfo_secp = subseg_new(".PPC.EMB.apuinfo", 0);
  obx_set_section_flags(stdoutput, apuinfo_secp, SEC_HAS_CONTENTS | SEC_READONLY);

  md_number_to_chars(frag_more(4), 8, 4);
  md_number_to_chars(frag_more(4), ppc_apuinfo_list.size() * 4, 4);
  md_number_to_chars(frag_more(4), 2, 4);
  memcpy(frag_more(8), "APUinfo", 8);
  for (const uint32_t word : ppc_apuinfo_list) md_number_to_chars(frag_more(4), word, 4);
  frag_align(2, 0, 0);

  subseg_set(seg, subseg);
}

int ppc_section_type(const char* str, size_t len) {
  if (len == 7 && strncmp(str, "ordered", 7) == 0) return sht_ordered;
  return -1;
}

uint32_t ppc_section_flags(uint32_t flags, uint64_t, int type) {
  if (type == sht_ordered) flags |= SEC_ALLOC | SEC_LOAD | SEC_SORT_ENTRIES;
  return flags;
}

int tc_ppc_regname_to_dw2regnum(const char* regname) {
  static constexpr struct {
    const char* name;
    int dw2regnum;
  } regnames[] = {
      {"sp", 1},  {"r.sp", 1},  {"rtoc", 2},     {"r.toc", 2},  {"mq", 64},
      {"lr", 65}, {"ctr", 66},  {"ap", 67},      {"cr", 70},    {"xer", 76},
      {"vrsave", 109}, {"vscr", 110}, {"spe_acc", 111}, {"spefscr", 112},
  };
  static_assert(std::size(regnames) == 14);
  for (const auto& r : regnames)
    if (strcmp(r.name, regname) == 0) return r.dw2regnum;

  // The number after the letter (and an optional point), decimal digits only.
  auto number = [](const char* p, int limit) {
    if (*p < '0' || *p > '9') return -1;
    int n = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
      n = n * 10 + (*p - '0');
      if (n >= limit) return -1;
    }
    return *p == '\0' ? n : -1;
  };
  const char first = regname[0];
  if (first == 'r' || first == 'f' || first == 'v') {
    const int n = number(regname + 1 + (regname[1] == '.'), 32);
    if (n < 0) return -1;
    return first == 'f' ? n + 32 : first == 'v' ? n + 77 : n;
  }
  if (first == 'c' && regname[1] == 'r') {
    const int n = number(regname + 2 + (regname[2] == '.'), 8);
    return n < 0 ? -1 : n + 68;
  }
  return -1;
}

void ppc_frob_file_before_adjust() {
  if (!ppc_obj64) return;

  for (asm_symbol* symp = symbol_rootP; symp != nullptr; symp = symbol_next(symp)) {
    const char* name = S_GET_NAME(symp);
    if (name[0] == '.') continue;
    if (!S_IS_WEAK(symp) || S_IS_DEFINED(symp)) continue;
    const std::string dotname = std::string(".") + name;
    asm_symbol* dotsym = symbol_find_noref(dotname.c_str(), 1);
    if (dotsym != nullptr && (symbol_used_p(dotsym) || symbol_used_in_reloc_p(dotsym)))
      symbol_mark_used(symp);
  }

  obx_section* toc = obx_get_section_by_name(stdoutput, ".toc");
  if (toc != nullptr && toc_reloc_types != 1 && toc->size > 0x10000)
    korvo_warn(_("TOC section size exceeds 64k"));

  asm_symbol* symp = symbol_find(".TOC.");
  if (symp != nullptr) symbol_remove(symp, &symbol_rootP, &symbol_lastP);
}
