// ELF section directives: .section with its flag letters, type words,
// entity size and group; .pushsection and .popsection; .previous;
// .subsection; and the switch that makes a section the first time it is
// named.
//
// A section is known by its name and its group together, so that two
// COMDAT copies of one function can each have a section of the same name.
// A new section takes its type and flags from the output format's table of
// special sections where the name is known there; what a directive says
// against that table is warned about and, for the array sections whose
// type only the name tells, overruled. Whatever a directive asks of a
// section that exists already is only compared with it, never applied.

#include <cstring>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-sections.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "vemra/config/obj-elf.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

obx_section* previous_section;
int previous_subsection;
section_stack_entry* section_stack;

namespace {

// What two uses of one section must agree on: allocate, load, read-only,
// code, exclude, sort entries, link once, thread-local, merge and strings.
constexpr uint32_t compared_flags = SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_CODE |
                                    SEC_EXCLUDE | SEC_SORT_ENTRIES | SEC_LINK_ONCE |
                                    SEC_THREAD_LOCAL | SEC_MERGE | SEC_STRINGS;
static_assert(compared_flags == 0x183841b);

bool word_is(const char* str, size_t len, const char* word) {
  return len == strlen(word) && strncmp(str, word, len) == 0;
}

const elf_special_section* special_section_row(obx_section* sec) {
  const elf_backend_record* bed = elf_backend_of(stdoutput);
  if (bed != nullptr && bed->get_sec_type_attr != nullptr)
    return bed->get_sec_type_attr(stdoutput, sec);
  return _obx_elf_get_sec_type_attr(stdoutput, sec);
}

bool is_array_type(uint32_t type) {
  return type == SHT_INIT_ARRAY || type == SHT_FINI_ARRAY || type == SHT_PREINIT_ARRAY;
}

// What a new section's given attributes may have beyond the row's. True
// when the given ones are to stand alone, without the row's added.
bool attributes_override_row(const char* name, uint64_t attr, const elf_special_section* row,
                             const char* group_name) {
  // An allocated .note becomes a PT_NOTE segment; x marks .note.GNU-stack.
  if (row->section_type == SHT_NOTE && (attr == SHF_ALLOC || attr == SHF_EXECINSTR)) return false;
  // .rodata.str1.1 and its kind merge where plain .rodata does not.
  if (row->suffix_length == -2 && name[row->prefix_length] == '.' &&
      (attr & ~row->attributes & ~SHF_MERGE & ~SHF_STRINGS) == 0)
    return false;
  if (attr == SHF_ALLOC &&
      (strcmp(name, ".interp") == 0 || strcmp(name, ".strtab") == 0 || strcmp(name, ".symtab") == 0))
    return true;
  if (attr == SHF_EXECINSTR && strcmp(name, ".note.GNU-stack") == 0) return true;
  if (group_name == nullptr) korvo_warn(_("setting incorrect section attributes for %s"), name);
  return true;
}

// Reads a quoted string operand; null (the line given up) after an error.
char* quoted_operand() {
  int length;
  char* text = demand_copy_C_string(&length);
  if (text == nullptr) ignore_rest_of_line();
  return text;
}

}  // namespace

bool get_section(obx*, obx_section* sec, void* group_name) {
  const char* wanted = static_cast<const char*>(group_name);
  const elf_section_info* sdata = elf_section_info_of(sec);
  const char* have = sdata != nullptr ? sdata->group_name : nullptr;
  return have == wanted || (have != nullptr && wanted != nullptr && strcmp(have, wanted) == 0);
}

void obj_elf_change_section(const char* name, int type, uint64_t attr, uint32_t entsize,
                            const char* group_name, int linkonce, int push) {
  if (push) {
    auto* entry = new section_stack_entry{
        .next = section_stack,
        .seg = now_seg,
        .prev_seg = previous_section,
        .subseg = now_subseg,
        .prev_subseg = previous_subsection,
    };
    section_stack = entry;
  }
  previous_section = now_seg;
  previous_subsection = now_subseg;

  obx_section* old_sec =
      obx_get_section_by_name_if(stdoutput, name, get_section, const_cast<char*>(group_name));
  obx_section* sec;
  if (old_sec != nullptr) {
    sec = old_sec;
    subseg_set(sec, 0);
  } else {
    sec = subseg_force_new(name, 0);
  }

  if (const elf_special_section* row = special_section_row(sec)) {
    bool override = false;
    if (type == static_cast<int>(SHT_NULL)) {
      type = static_cast<int>(row->section_type);
    } else if (static_cast<uint32_t>(type) != row->section_type) {
      // Older compilers write @progbits for .init_array and its kind.
      if (old_sec == nullptr && !is_array_type(row->section_type)) {
        // A note section may have any type.
        if (row->section_type != SHT_NOTE)
          korvo_warn(_("setting incorrect section type for %s"), name);
      } else {
        korvo_warn(_("ignoring incorrect section type for %s"), name);
        type = static_cast<int>(row->section_type);
      }
    }
    if (old_sec == nullptr && (attr & ~row->attributes) != 0)
      override = attributes_override_row(name, attr, row, group_name);
    if (!override && old_sec == nullptr) attr |= row->attributes;
  }

  uint32_t flags = SEC_RELOC;
  if ((attr & SHF_WRITE) == 0) flags |= SEC_READONLY;
  if ((attr & SHF_ALLOC) != 0) flags |= SEC_ALLOC;
  if ((attr & SHF_ALLOC) != 0 && type != static_cast<int>(SHT_NOBITS)) flags |= SEC_LOAD;
  if ((attr & SHF_EXECINSTR) != 0) flags |= SEC_CODE;
  if ((attr & SHF_MERGE) != 0) flags |= SEC_MERGE;
  if ((attr & SHF_STRINGS) != 0) flags |= SEC_STRINGS;
  if ((attr & SHF_EXCLUDE) != 0) flags |= SEC_EXCLUDE;
  if ((attr & SHF_TLS) != 0) flags |= SEC_THREAD_LOCAL;
  flags = ppc_section_flags(flags, attr, type);
  if (linkonce) flags |= SEC_LINK_ONCE | SEC_LINK_DUPLICATES_DISCARD;

  elf_section_info* sdata = elf_section_info_of(sec);
  if (old_sec == nullptr) {
    if (type == static_cast<int>(SHT_NULL))
      type = static_cast<int>(obx_elf_get_default_section_type(flags));
    sdata->header.sh_type = static_cast<uint32_t>(type);
    sdata->header.sh_flags = attr;
    // Without the mark, bytes reserved here would give it contents.
    if (type == static_cast<int>(SHT_NOBITS)) asm_section_info_of(sec)->bss = 1;
    obx_set_section_flags(stdoutput, sec, flags);
    if ((flags & SEC_MERGE) != 0) sec->entry_size = entsize;
    sdata->group_name = group_name;

    if (asm_symbol* secsym = symbol_find(name))
      symbol_set_obxsym(secsym, sec->symbol);
    else
      symbol_table_insert(section_symbol(sec));
    return;
  }

  if (type != static_cast<int>(SHT_NULL) && static_cast<uint32_t>(type) != sdata->header.sh_type)
    korvo_warn(_("ignoring changed section type for %s"), name);
  if (attr != 0) {
    if (((old_sec->flags ^ flags) & compared_flags) != 0)
      korvo_warn(_("ignoring changed section attributes for %s"), name);
    if ((flags & SEC_MERGE) != 0 && old_sec->entry_size != entsize)
      korvo_warn(_("ignoring changed section entity size for %s"), name);
  }
}

char* obj_elf_section_name() {
  skip_blank();
  char* name;
  if (*input_line_pointer == '"') {
    name = quoted_operand();
    if (name == nullptr) return nullptr;
  } else {
    char* end = input_line_pointer;
    while (strchr("\n\t,; ", *end) == nullptr) end++;
    if (end == input_line_pointer) {
      korvo_bad(_("missing name"));
      ignore_rest_of_line();
      return nullptr;
    }
    name = static_cast<char*>(
        obstack_copy0(&notes, input_line_pointer, static_cast<size_t>(end - input_line_pointer)));
    input_line_pointer = end;
  }
  skip_blank();
  return name;
}

uint64_t obj_elf_parse_section_letters(const char* str, size_t len, bool* is_clone) {
  uint64_t attr = 0;
  *is_clone = false;
  for (size_t i = 0; i < len; i++) {
    switch (str[i]) {
      case 'a':
        attr |= SHF_ALLOC;
        break;
      case 'e':
        attr |= SHF_EXCLUDE;
        break;
      case 'w':
        attr |= SHF_WRITE;
        break;
      case 'x':
        attr |= SHF_EXECINSTR;
        break;
      case 'M':
        attr |= SHF_MERGE;
        break;
      case 'S':
        attr |= SHF_STRINGS;
        break;
      case 'G':
        attr |= SHF_GROUP;
        break;
      case 'T':
        attr |= SHF_TLS;
        break;
      case '?':
        *is_clone = true;
        break;
      // The old spellings "am" and "ams"; an m of its own is no letter.
      case 'm':
        if (i > 0 && str[i - 1] == 'a') {
          attr |= SHF_MERGE;
          if (i + 1 < len && str[i + 1] == 's') {
            attr |= SHF_STRINGS;
            i++;
          }
          break;
        }
        [[fallthrough]];
      default:
        korvo_fatal("%s", _("unrecognized .section attribute: want a,e,w,x,M,S,G,T"));
    }
  }
  return attr;
}

int obj_elf_section_type(const char* str, size_t len, bool warn) {
  if (word_is(str, len, "progbits")) return static_cast<int>(SHT_PROGBITS);
  if (word_is(str, len, "nobits")) return static_cast<int>(SHT_NOBITS);
  if (word_is(str, len, "note")) return static_cast<int>(SHT_NOTE);
  if (word_is(str, len, "init_array")) return static_cast<int>(SHT_INIT_ARRAY);
  if (word_is(str, len, "fini_array")) return static_cast<int>(SHT_FINI_ARRAY);
  if (word_is(str, len, "preinit_array")) return static_cast<int>(SHT_PREINIT_ARRAY);
  const int target_type = ppc_section_type(str, len);
  if (target_type >= 0) return target_type;
  if (warn) korvo_warn(_("unrecognized section type"));
  return 0;
}

uint64_t obj_elf_section_word(const char* str, size_t len, int* type) {
  if (word_is(str, len, "write")) return SHF_WRITE;
  if (word_is(str, len, "alloc")) return SHF_ALLOC;
  if (word_is(str, len, "execinstr")) return SHF_EXECINSTR;
  if (word_is(str, len, "exclude")) return SHF_EXCLUDE;
  if (word_is(str, len, "tls")) return SHF_TLS;
  const int word_type = obj_elf_section_type(str, len, false);
  if (word_type != 0)
    *type = word_type;
  else
    korvo_warn(_("unrecognized section attribute"));
  return 0;
}

namespace {

// What the operands of one .section ask for.
struct section_request {
  int type = static_cast<int>(SHT_NULL);
  uint64_t attr = 0;
  const char* group_name = nullptr;
  int64_t entsize = 0;
  int linkonce = 0;
  // A failed group name has given up the line already.
  bool line_ended = false;
};

// The operands after a quoted flags string: type, entity size, group.
// False when the statement was given up.
bool read_lettered_operands(const char* name, section_request* r) {
  const char* letters = quoted_operand();
  if (letters == nullptr) return false;
  bool is_clone;
  r->attr |= obj_elf_parse_section_letters(letters, strlen(letters), &is_clone);

  skip_blank();
  if (*input_line_pointer == ',') {
    char* const save = input_line_pointer;
    ++input_line_pointer;
    skip_blank();
    const char c = *input_line_pointer;
    if (c == '"') {
      const char* word = quoted_operand();
      if (word == nullptr) return false;
      r->type = obj_elf_section_type(word, strlen(word), true);
    } else if (c == '@' || c == '%') {
      const char* beg = ++input_line_pointer;
      const char end = get_symbol_end();
      *input_line_pointer = end;
      r->type = obj_elf_section_type(beg, static_cast<size_t>(input_line_pointer - beg), true);
    } else {
      // Not a type: the comma belongs to what comes next.
      input_line_pointer = save;
    }
  }

  skip_blank();
  if ((r->attr & SHF_MERGE) != 0 && *input_line_pointer == ',') {
    ++input_line_pointer;
    skip_blank();
    r->entsize = get_absolute_expression();
    skip_blank();
    // The ELF header field has 32 bits.
    if (r->entsize < 0 || r->entsize > int64_t{UINT32_MAX}) {
      korvo_warn(_("invalid merge entity size"));
      r->attr &= ~SHF_MERGE;
      r->entsize = 0;
    }
  } else if ((r->attr & SHF_MERGE) != 0) {
    korvo_warn(_("entity size for SHF_MERGE not specified"));
    r->attr &= ~SHF_MERGE;
  }

  if ((r->attr & SHF_GROUP) != 0 && is_clone) {
    korvo_warn(_("? section flag ignored with G present"));
    is_clone = false;
  }
  if ((r->attr & SHF_GROUP) != 0 && *input_line_pointer == ',') {
    ++input_line_pointer;
    r->group_name = obj_elf_section_name();
    if (r->group_name == nullptr) {
      r->attr &= ~SHF_GROUP;
      r->line_ended = true;
    } else if (*input_line_pointer == ',') {
      ++input_line_pointer;
      skip_blank();
      if (strncmp(input_line_pointer, "comdat", 6) == 0) {
        input_line_pointer += 6;
        r->linkonce = 1;
      }
    } else if (strncmp(name, ".gnu.linkonce", 13) == 0) {
      r->linkonce = 1;
    }
  } else if ((r->attr & SHF_GROUP) != 0) {
    korvo_warn(_("group name for SHF_GROUP not specified"));
    r->attr &= ~SHF_GROUP;
  }

  if (is_clone) {
    const elf_section_info* now_data = elf_section_info_of(now_seg);
    if (now_data != nullptr && now_data->group_name != nullptr) {
      r->group_name = now_data->group_name;
      r->linkonce = (now_seg->flags & SEC_LINK_ONCE) != 0;
    }
  }
  return true;
}

// A list of "#word" operands. False when the statement was given up.
bool read_hash_words(section_request* r) {
  do {
    skip_blank();
    if (*input_line_pointer != '#') {
      korvo_bad(_("character following name is not '#'"));
      ignore_rest_of_line();
      return false;
    }
    const char* beg = ++input_line_pointer;
    const char end = get_symbol_end();
    *input_line_pointer = end;
    r->attr |= obj_elf_section_word(beg, static_cast<size_t>(input_line_pointer - beg), &r->type);
    skip_blank();
  } while (*input_line_pointer++ == ',');
  --input_line_pointer;
  return true;
}

}  // namespace

void obj_elf_section(int push) {
  if (flag_mri) {
    char mri_type;
    previous_section = now_seg;
    previous_subsection = now_subseg;
    s_mri_sect(&mri_type);
    return;
  }

  const char* name = obj_elf_section_name();
  if (name == nullptr) return;
  section_request r;
  bool new_subsection = false;
  int subsection = 0;

  if (*input_line_pointer == ',') {
    ++input_line_pointer;
    skip_blank();
    bool more = true;
    if (push && *input_line_pointer >= '0' && *input_line_pointer <= '9') {
      subsection = static_cast<int>(get_absolute_expression());
      new_subsection = true;
      skip_blank();
      more = *input_line_pointer == ',';
      if (more) {
        ++input_line_pointer;
        skip_blank();
      }
    }
    if (more) {
      const bool read = *input_line_pointer == '"' ? read_lettered_operands(name, &r)
                                                   : read_hash_words(&r);
      if (!read) return;
    }
  }

  if (!r.line_ended) demand_empty_rest_of_line();
  obj_elf_change_section(name, r.type, r.attr, static_cast<uint32_t>(r.entsize), r.group_name,
                         r.linkonce, push);
  if (push && new_subsection) subseg_set(now_seg, subsection);
}

void obj_elf_section_change_hook() {
  previous_section = now_seg;
  previous_subsection = now_subseg;
}

void obj_elf_previous(int) {
  if (previous_section == nullptr) {
    korvo_warn(_(".previous without corresponding .section; ignored"));
    return;
  }
  obx_section* const new_section = previous_section;
  const int new_subsection = previous_subsection;
  previous_section = now_seg;
  previous_subsection = now_subseg;
  subseg_set(new_section, new_subsection);
}

void obj_elf_popsection(int) {
  section_stack_entry* top = section_stack;
  if (top == nullptr) {
    korvo_warn(_(".popsection without corresponding .pushsection; ignored"));
    return;
  }
  section_stack = top->next;
  previous_section = top->prev_seg;
  previous_subsection = top->prev_subseg;
  subseg_set(top->seg, top->subseg);
  delete top;
}

void obj_elf_subsection(int) {
  previous_section = now_seg;
  previous_subsection = now_subseg;
  const int64_t subsection = get_absolute_expression();
  subseg_set(now_seg, static_cast<int>(subsection));
  demand_empty_rest_of_line();
}

void obj_elf_data(int argument) {
  obj_elf_section_change_hook();
  s_data(argument);
}

void obj_elf_text(int argument) {
  obj_elf_section_change_hook();
  s_text(argument);
}

void obj_elf_struct(int argument) {
  obj_elf_section_change_hook();
  s_struct(argument);
}

void obj_elf_line(int) {
  new_logical_line(nullptr, static_cast<int>(get_absolute_expression()));
  demand_empty_rest_of_line();
}

void ppc_elf_rdata(int) {
  // MRI mode reads its own section syntax, as it would for .section.
  if (flag_mri) {
    obj_elf_section(0);
    return;
  }
  demand_empty_rest_of_line();
  obj_elf_change_section(".rodata", static_cast<int>(SHT_NULL), 0, 0, nullptr, 0, 0);
}
