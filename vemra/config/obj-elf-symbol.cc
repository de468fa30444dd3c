// ELF symbol directives and hooks: common and local-common symbols,
// binding and visibility, types, sizes, symbol versions, the C++
// virtual-table annotations for the linker's garbage collection, and the
// .ident comment and .version note.
//
// What ELF adds to a symbol is kept in two places. The library's symbol
// record holds what the file will show (flags, st_size, st_other, a common
// symbol's alignment in st_value); the assembler's asm_elf_symbol_data holds
// what only the final passes can settle: a .size expression that needs
// final addresses and the name .symver gave.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libiberty/libiberty.h>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "vemra/config/obj-elf.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/expr.h"
#include "vemra/fixups.h"
#include "vemra/frags.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

// Reads the operands of the ELF symbol directives at input_line_pointer and turns them into symbol
// flags, record fields, fix-ups or section bytes. get_symbol_end puts a NUL over the character
// after a name and returns that character, so a handler has to put it back before it reads on. The
// common directives pass elf_common_parse to s_comm_internal as operand reader and obey the mark
// an earlier .local left. Directives that write to another section save now_seg and now_subseg
// first and return to them afterwards; comment_section stays null until the first .ident makes it.
obx_section* comment_section;

namespace {

// The type word of the note that .version writes, after the two length words.
constexpr uint32_t nt_version = 1;
// Visibility fills the low two bits of st_other, values 0 to 3. The six bits above carry other
// data, so code that changes one part has to mask and keep the other.
constexpr uint8_t visibility_mask = 3;

elf_symbol_record* elf_record(asm_symbol* symbol) {
  return elf_symbol_of(symbol_get_obxsym(symbol));
}

// The list of names that .local, .weak and the visibility directives share;
// a comma at the end of the statement ends it.
template <typename F>
void for_each_listed_symbol(F mark) {
  char c;
  do {
    asm_symbol* symbol = get_sym_from_input_line_and_check();
    c = *input_line_pointer;
    mark(symbol);
    if (c == ',') {
      input_line_pointer++;
      skip_blank();
      // A trailing comma must not start another round: for "a," the cursor now stands on the
      // statement's end, and reading a name there would report a missing one.
      if (is_end_of_statement_char(*input_line_pointer)) c = '\n';
    }
  } while (c == ',');
  demand_empty_rest_of_line();
}

// s_comm_internal ends the statement after its operand reader, also after
// a failure: a reader that gives up leaves the cursor on the statement's
// end, so that the next statement stays whole.
void give_up_common_statement() {
  // ignore_rest_of_line stops one past the terminator, so a single step back lands on it.
  ignore_rest_of_line();
  --input_line_pointer;
}

// A .vtable_inherit child names a place: a defined symbol at a constant
// offset in a fragment of section contents.
bool placed_in_a_fragment(asm_symbol* symbol) {
  // The null test comes first because symbol_find returns null for a name not seen before.
  if (symbol == nullptr || !S_IS_DEFINED(symbol)) return false;
  const asm_frag* frag = symbol_get_frag(symbol);
  // The zero-address and predefined-address fragments belong to no section contents, so a fix-up
  // could not be placed in them. The value must be constant because obj_elf_vtable_inherit uses it
  // directly as the offset in the fragment.
  return frag != nullptr && frag != &zero_address_frag && frag != &predefined_address_frag &&
         symbol_constant_p(symbol);
}

}  // namespace

// Null means "nothing pending" in both fields. obj_elf_size and obj_elf_symver test for it to
// decide between allocating and reusing, so a new symbol has to start this way.
void elf_obj_symbol_new_hook(asm_symbol* symbol) {
  asm_elf_symbol_data* obj = symbol_get_obj(symbol);
  obj->size = nullptr;
  obj->versioned_name = nullptr;
}

void elf_copy_symbol_attributes(asm_symbol* dest, asm_symbol* src) {
  asm_elf_symbol_data* srcelf = symbol_get_obj(src);
  asm_elf_symbol_data* destelf = symbol_get_obj(dest);
  if (srcelf->size != nullptr) {
    // The destination gets an expression block of its own. obj_elf_size frees a symbol's block
    // when a constant size arrives, and a shared block would then be left dangling in the other
    // symbol.
    if (destelf->size == nullptr) destelf->size = static_cast<asm_expr*>(xmalloc(sizeof(asm_expr)));
    *destelf->size = *srcelf->size;
  } else {
    // Without a pending expression in the source, an old one in the destination would later
    // override the size copied below. free accepts null, so no test is needed.
    free(destelf->size);
    destelf->size = nullptr;
  }
  elf_s_set_size(dest, elf_s_get_size(src));
  // The destination keeps its own visibility.
  elf_s_set_other(dest, (elf_s_get_other(dest) & visibility_mask) |
                            (elf_s_get_other(src) & ~unsigned{visibility_mask}));
}

uint64_t elf_s_get_size(asm_symbol* symbol) { return elf_record(symbol)->internal.st_size; }

void elf_s_set_size(asm_symbol* symbol, uint64_t size) {
  elf_record(symbol)->internal.st_size = size;
}

// For a common symbol st_value holds the alignment, while the size sits in the library symbol's
// value; see the common branch of elf_common_parse.
uint64_t elf_s_get_align(asm_symbol* symbol) { return elf_record(symbol)->internal.st_value; }

void elf_s_set_align(asm_symbol* symbol, uint64_t align) {
  elf_record(symbol)->internal.st_value = align;
}

unsigned elf_s_get_other(asm_symbol* symbol) { return elf_record(symbol)->internal.st_other; }

void elf_s_set_other(asm_symbol* symbol, unsigned other) {
  elf_record(symbol)->internal.st_other = static_cast<uint8_t>(other);
}

void elf_file_symbol(const char* name, int appfile) {
  // With appfile set, a file symbol already at the head of the chain stands, and the new name is
  // dropped.
  if (appfile && symbol_rootP != nullptr &&
      (symbol_get_obxsym(symbol_rootP)->flags & SYM_FILE) != 0)
    return;

  asm_symbol* sym = symbol_new(name, obx_abs_section_ptr, 0, &zero_address_frag);
  // If the stored name came out shorter than the one given, the full name is copied to the notes
  // obstack, so the symbol does not depend on the caller's buffer.
  if (strlen(name) > strlen(S_GET_NAME(sym)))
    S_SET_NAME(sym, static_cast<const char*>(obstack_copy0(&notes, name, strlen(name))));
  symbol_get_obxsym(sym)->flags |= SYM_FILE;
  // ELF wants the file symbol ahead of the local symbols it covers, so it moves to the head. When
  // it is the sole symbol it is already there, and removing it would leave no root to insert
  // before.
  if (symbol_rootP != sym) {
    symbol_remove(sym, &symbol_rootP, &symbol_lastP);
    symbol_insert(sym, symbol_rootP, &symbol_rootP, &symbol_lastP);
  }
}

// Looks the name up, making the symbol if it is new, and leaves the cursor on the next non-blank
// character. After a missing name the error is reported but a symbol is still returned, so callers
// go on without a test.
asm_symbol* get_sym_from_input_line_and_check() {
  char* name = input_line_pointer;
  const char c = get_symbol_end();
  asm_symbol* sym = symbol_find_or_make(name);
  *input_line_pointer = c;
  skip_blank();
  // An empty name leaves the cursor where it began: in ".weak ,x" both pointers are at the comma.
  if (name == input_line_pointer) korvo_bad(_("Missing symbol name in directive"));
  return sym;
}

// Operand reader for s_comm_internal, entered with the cursor after the size. It returns the
// symbol, or null after reporting an error, with the cursor then on the statement's end.
asm_symbol* elf_common_parse(int, asm_symbol* symbol, uint64_t size) {
  int64_t align = 0;
  int is_local = symbol_get_obj(symbol)->local;

  if (*input_line_pointer == ',') {
    // The comma's place is kept because parse_align expects to start at the comma, while the look
    // for a quote has to go past it.
    char* const save = input_line_pointer;
    input_line_pointer++;
    skip_blank();
    if (*input_line_pointer == '"') {
      // A section word, as some targets write it: "bss" or "data".
      const char* quote = input_line_pointer++;
      if (*input_line_pointer == '.') input_line_pointer++;
      // The closing quote is part of the comparison, so a longer word that merely starts with bss
      // or data is refused.
      if (strncmp(input_line_pointer, "bss\"", 4) == 0) {
        input_line_pointer += 4;
      } else if (strncmp(input_line_pointer, "data\"", 5) == 0) {
        input_line_pointer += 5;
      } else {
        // Runs past the closing quote if there is one, else to the statement's end, so the message
        // shows the word just as written.
        while (!is_end_of_statement_char(*input_line_pointer))
          if (*input_line_pointer++ == '"') break;
        korvo_bad(_("bad .common segment %s"),
                  std::string(quote, static_cast<size_t>(input_line_pointer - quote)).c_str());
        give_up_common_statement();
        return nullptr;
      }
      // A quoted section word makes the symbol a global common even after .local, and the
      // alignment stays 0.
      is_local = 0;
    } else {
      input_line_pointer = save;
      align = parse_align(is_local);
      if (align == -1) {
        // parse_align has skipped past the statement: back onto its end.
        --input_line_pointer;
        return nullptr;
      }
    }
  }

  // A local common is given its room in .bss at once. A global one gets no storage here: its size
  // and alignment are recorded and the linker places it.
  if (is_local) {
    bss_alloc(symbol, size, static_cast<unsigned>(align));
    S_CLEAR_EXTERNAL(symbol);
  } else {
    S_SET_VALUE(symbol, size);
    elf_s_set_align(symbol, static_cast<uint64_t>(align));
    S_SET_EXTERNAL(symbol);
    S_SET_SEGMENT(symbol, elf_com_section_ptr);
  }
  symbol_get_obxsym(symbol)->flags |= SYM_OBJECT;
  return symbol;
}

void obj_elf_common(int is_common) {
  if (flag_mri && is_common)
    s_mri_common(0);
  else
    s_comm_internal(0, elf_common_parse);
}

void obj_elf_tls_common(int) {
  asm_symbol* symbol = s_comm_internal(0, elf_common_parse);
  // Reached only if the reader succeeded. SYM_OBJECT is already set, so the symbol ends up with
  // both flags, as .type tls_object gives.
  if (symbol != nullptr) symbol_get_obxsym(symbol)->flags |= SYM_THREAD_LOCAL;
}

void obj_elf_lcomm(int) {
  asm_symbol* symbol = s_comm_internal(0, s_lcomm_internal);
  if (symbol != nullptr) symbol_get_obxsym(symbol)->flags |= SYM_OBJECT;
}

void obj_elf_local(int) {
  for_each_listed_symbol([](asm_symbol* symbol) {
    S_CLEAR_EXTERNAL(symbol);
    // elf_common_parse reads this mark, so .local has to come before the .comm it is meant to
    // affect.
    symbol_get_obj(symbol)->local = 1;
  });
}

void obj_elf_weak(int) {
  for_each_listed_symbol([](asm_symbol* symbol) { S_SET_WEAK(symbol); });
}

void obj_elf_visibility(int visibility) {
  for_each_listed_symbol([visibility](asm_symbol* symbol) {
    // The old visibility is cleared first, so the last directive wins. The argument is or-ed in
    // unmasked and must therefore be within 0 to 3.
    elf_s_set_other(symbol, (elf_s_get_other(symbol) & ~unsigned{visibility_mask}) |
                                static_cast<unsigned>(visibility));
  });
}

// Records the versioned name on the symbol and changes nothing else; the renaming or the extra
// symbol comes from the final passes.
void obj_elf_symver(int) {
  asm_symbol* sym = get_sym_from_input_line_and_check();
  if (*input_line_pointer != ',') {
    korvo_bad(_("expected comma after name in .symver"));
    ignore_rest_of_line();
    return;
  }
  ++input_line_pointer;
  skip_blank();
  char* name = input_line_pointer;

  // The version joins the name: "@" is a name character for this read.
  const unsigned char old_lexat = lex_type[static_cast<unsigned char>('@')];
  lex_type[static_cast<unsigned char>('@')] |= LEX_NAME;
  const char c = get_symbol_end();
  // Put back at once: left as a name character, "@" would be swallowed by the names in later
  // statements.
  lex_type[static_cast<unsigned char>('@')] = old_lexat;

  asm_elf_symbol_data* obj = symbol_get_obj(sym);
  if (obj->versioned_name == nullptr) {
    // The copy is taken while the NUL still ends the name, and it outlives the input buffer.
    obj->versioned_name = xstrdup(name);
    *input_line_pointer = c;
    if (strchr(obj->versioned_name, '@') == nullptr) {
      korvo_bad(_("missing version name in `%s' for symbol `%s'"), obj->versioned_name,
                S_GET_NAME(sym));
      ignore_rest_of_line();
      return;
    }
  } else {
    // Repeating the same version is accepted. The comparison and the message both need the NUL
    // that ends the new name, so they come before the character is put back.
    const bool same = strcmp(obj->versioned_name, name) == 0;
    if (!same)
      korvo_bad(_("multiple versions [`%s'|`%s'] for symbol `%s'"), name, obj->versioned_name,
                S_GET_NAME(sym));
    // Back before the rest is skipped: the NUL would end the statement
    // early and leave the rest to be read as another.
    *input_line_pointer = c;
    if (!same) {
      ignore_rest_of_line();
      return;
    }
  }
  demand_empty_rest_of_line();
}

void obj_elf_vtable_inherit(int) {
  if (*input_line_pointer == '#') ++input_line_pointer;
  char* cname = input_line_pointer;
  char c = get_symbol_end();
  // symbol_find makes nothing, so an unknown child stays null and is refused below.
  asm_symbol* csym = symbol_find(cname);
  bool bad = false;
  if (!placed_in_a_fragment(csym)) {
    korvo_bad(_("expected `%s' to have already been set for .vtable_inherit"), cname);
    // The error is held back until the whole statement has been read, so the parent operand is not
    // taken for junk.
    bad = true;
  }
  *input_line_pointer = c;

  skip_blank();
  if (*input_line_pointer != ',') {
    korvo_bad(_("expected comma after name in .vtable_inherit"));
    ignore_rest_of_line();
    return;
  }
  ++input_line_pointer;
  skip_blank();
  if (*input_line_pointer == '#') ++input_line_pointer;

  // A parent of 0 is the absolute section's symbol: no parent.
  asm_symbol* psym;
  if (input_line_pointer[0] == '0' &&
      (input_line_pointer[1] == '\0' ||
       isspace(static_cast<unsigned char>(input_line_pointer[1])) != 0)) {
    psym = section_symbol(obx_abs_section_ptr);
    ++input_line_pointer;
  } else {
    char* pname = input_line_pointer;
    c = get_symbol_end();
    psym = symbol_find_or_make(pname);
    *input_line_pointer = c;
  }
  demand_empty_rest_of_line();
  // Now that the line is used up, a bad child can leave without a fix-up. csym may be null here,
  // so this test must stay before the call below.
  if (bad) return;

  // The fix-up sits at the child's own address, not where the directive stands. Its size of 0
  // means that no bytes are patched.
  fix_new(symbol_get_frag(csym), *symbol_X_add_number(csym), 0, psym, 0, 0,
          OBX_RELOC_VTABLE_INHERIT);
}

void obj_elf_vtable_entry(int) {
  if (*input_line_pointer == '#') ++input_line_pointer;
  char* name = input_line_pointer;
  const char c = get_symbol_end();
  asm_symbol* sym = symbol_find_or_make(name);
  *input_line_pointer = c;

  skip_blank();
  if (*input_line_pointer != ',') {
    korvo_bad(_("expected comma after name in .vtable_entry"));
    ignore_rest_of_line();
    return;
  }
  ++input_line_pointer;
  skip_blank();
  if (*input_line_pointer == '#') ++input_line_pointer;
  const int64_t offset = get_absolute_expression();
  demand_empty_rest_of_line();

  // Unlike .vtable_inherit, this marks the current position. The table symbol may still be
  // undefined, and the entry's offset travels as the addend.
  fix_new(frag_now, static_cast<int64_t>(frag_now_fix()), 0, sym, static_cast<uint64_t>(offset), 0,
          OBX_RELOC_VTABLE_ENTRY);
}

void obj_elf_size(int) {
  char* name = input_line_pointer;
  const char c = get_symbol_end();
  // Remembers the end of the name so that the NUL can be set again after the expression is read.
  // Meanwhile the character is back in place: in ".size f,4" it is the comma tested below.
  char* p = input_line_pointer;
  *p = c;
  skip_blank();
  if (*input_line_pointer != ',') {
    *p = '\0';
    korvo_bad(_("expected comma after name `%s' in .size directive"), name);
    *p = c;
    ignore_rest_of_line();
    return;
  }
  input_line_pointer++;
  asm_expr exp;
  expression(&exp);
  if (exp.op == OP_ABSENT) {
    // After the error the size is treated as constant 0, so the rest of the handler needs no case
    // for an absent expression.
    korvo_bad(_("missing expression in .size directive"));
    exp.op = OP_CONSTANT;
    exp.add_number = 0;
  }
  *p = '\0';
  asm_symbol* sym = symbol_find_or_make(name);
  *p = c;

  asm_elf_symbol_data* obj = symbol_get_obj(sym);
  // The last .size wins in either direction. A constant goes straight into the record and drops a
  // pending expression; anything else is kept for the final passes, reusing the block if there is
  // one.
  if (exp.op == OP_CONSTANT) {
    elf_s_set_size(sym, static_cast<uint64_t>(exp.add_number));
    free(obj->size);
    obj->size = nullptr;
  } else {
    if (obj->size == nullptr) obj->size = static_cast<asm_expr*>(xmalloc(sizeof(asm_expr)));
    *obj->size = exp;
  }
  demand_empty_rest_of_line();
}

// Ends the type word with a NUL and returns it; the replaced character goes to *cp for the caller
// to restore. A word starting with a digit is read as digits alone: "2abc" gives "2" with 'a'
// replaced.
const char* obj_elf_type_name(char* cp) {
  const char* p = input_line_pointer;
  if (*input_line_pointer >= '0' && *input_line_pointer <= '9') {
    while (*input_line_pointer >= '0' && *input_line_pointer <= '9') ++input_line_pointer;
    *cp = *input_line_pointer;
    *input_line_pointer = '\0';
  } else {
    *cp = get_symbol_end();
  }
  return p;
}

void obj_elf_type(int) {
  asm_symbol* sym = get_sym_from_input_line_and_check();
  char c = *input_line_pointer;
  // The comma is optional: ".type a @object" is read the same way.
  if (*input_line_pointer == ',') ++input_line_pointer;
  skip_blank();
  if (*input_line_pointer == '#' || *input_line_pointer == '@' || *input_line_pointer == '"' ||
      *input_line_pointer == '%')
    ++input_line_pointer;

  const char* type_name = obj_elf_type_name(&c);
  // Compares the bare word, the number and the STT_ name. type_name is cut off by the NUL in the
  // input, so every comparison and message has to come before that character is restored.
  auto is = [type_name](const char* word, const char* number, const char* stt) {
    return strcmp(type_name, word) == 0 || strcmp(type_name, number) == 0 ||
           strcmp(type_name, stt) == 0;
  };
  const uint8_t osabi = static_cast<uint8_t>(elf_backend_of(stdoutput)->os_abi_value);

  uint32_t type = 0;
  if (is("function", "2", "STT_FUNC")) {
    type = SYM_FUNCTION;
  } else if (is("object", "1", "STT_OBJECT")) {
    type = SYM_OBJECT;
  } else if (is("tls_object", "6", "STT_TLS")) {
    type = SYM_OBJECT | SYM_THREAD_LOCAL;
  } else if (is("notype", "0", "STT_NOTYPE")) {
  } else if (is("common", "5", "STT_COMMON")) {
    type = SYM_OBJECT;
    if (!S_IS_COMMON(sym)) {
      // A volatile symbol may be set again, so it is not refused as defined: a clone takes its
      // place and becomes the common symbol. The flags at the end then go to the clone.
      if (S_IS_VOLATILE(sym)) {
        sym = symbol_clone(sym, 1);
        S_SET_SEGMENT(sym, obx_com_section_ptr);
        S_SET_VALUE(sym, 0);
        S_SET_EXTERNAL(sym);
        symbol_set_frag(sym, &zero_address_frag);
        S_CLEAR_VOLATILE(sym);
      } else if (S_IS_DEFINED(sym) || symbol_equated_p(sym)) {
        korvo_bad(_("symbol '%s' is already defined"), S_GET_NAME(sym));
      } else {
        S_SET_SEGMENT(sym, obx_com_section_ptr);
        S_SET_VALUE(sym, 0);
        S_SET_EXTERNAL(sym);
      }
    }
  } else if (is("gnu_indirect_function", "10", "STT_GNU_IFUNC")) {
    if (osabi != ELFOSABI_NONE && osabi != ELFOSABI_GNU && osabi != ELFOSABI_FREEBSD)
      korvo_bad(_("symbol type \"%s\" is supported only by GNU and FreeBSD targets"), type_name);
    type = SYM_FUNCTION | SYM_INDIRECT_FUNCTION;
  } else if (strcmp(type_name, "gnu_unique_object") == 0) {
    if (osabi != ELFOSABI_NONE && osabi != ELFOSABI_GNU)
      korvo_bad(_("symbol type \"%s\" is supported only by GNU targets"), type_name);
    type = SYM_OBJECT | SYM_UNIQUE;
    // The object's OS ABI byte becomes GNU; the back end, which every
    // output of the process shares, stays as it is.
    elf_file_data_of(stdoutput)->uses_os_extensions = true;
  } else {
    korvo_bad(_("unrecognized symbol type \"%s\""), type_name);
  }

  *input_line_pointer = c;
  if (*input_line_pointer == '"') ++input_line_pointer;
  // Flags are added, not replaced, so "notype" with its 0 leaves earlier type flags standing.
  symbol_get_obxsym(sym)->flags |= type;
  demand_empty_rest_of_line();
}

void obj_elf_ident(int) {
  obx_section* const old_section = now_seg;
  const int old_subsection = now_subseg;
  if (comment_section == nullptr) {
    // The section is made once; later strings are appended to it. The byte put in first makes
    // offset 0 the empty string, as ELF string sections have it.
    comment_section = subseg_new(".comment", 0);
    obx_set_section_flags(stdoutput, comment_section,
                          SEC_READONLY | SEC_HAS_CONTENTS | SEC_MERGE | SEC_STRINGS);
    comment_section->entry_size = 1;
    *frag_more(1) = 0;
  } else {
    subseg_set(comment_section, 0);
  }
  // Eight-bit characters and a terminating NUL.
  stringer(8 + 1);
  subseg_set(old_section, old_subsection);
}

void obj_elf_version(int) {
  obx_section* const seg = now_seg;
  const int subseg = now_subseg;

  skip_blank();
  // Checked before any section switch, so a bad operand leaves the current section alone.
  if (*input_line_pointer != '"') {
    korvo_bad(_("expected quoted string"));
    ignore_rest_of_line();
    return;
  }

  // The raw text between the quotes: an escape only keeps its quote from
  // ending the string. Text the scrubber never saw may end inside it.
  const char* name = ++input_line_pointer;
  const char* end;
  for (;;) {
    if (input_line_pointer >= buffer_limit) {
      korvo_warn(_("missing closing `%c'"), '"');
      end = input_line_pointer;
      break;
    }
    const char c = *input_line_pointer++;
    if (c == '"') {
      end = input_line_pointer - 1;
      break;
    }
    if (c == '\n') {
      korvo_warn(_("unterminated string; newline inserted"));
      // The newline stays in the text, but the line counters must still move on or later messages
      // would name the wrong line.
      bump_line_counters();
    } else if (c == '\\' && input_line_pointer < buffer_limit) {
      ++input_line_pointer;
    }
  }
  // Stops at a NUL inside the text, and adds one for the terminator: "1.0" gives 4.
  const size_t len = strnlen(name, static_cast<size_t>(end - name)) + 1;

  obx_section* note_secp = subseg_new(".note", 0);
  obx_set_section_flags(stdoutput, note_secp, SEC_HAS_CONTENTS | SEC_READONLY);
  // Three words of the note header: name length with its NUL, descriptor length 0, type.
  md_number_to_chars(frag_more(4), len, 4);
  md_number_to_chars(frag_more(4), 0, 4);
  md_number_to_chars(frag_more(4), nt_version, 4);
  char* p = frag_more(len);
  memcpy(p, name, len - 1);
  p[len - 1] = '\0';
  // Pads with zeros to a multiple of 4, where the next note must start: "ab" makes 12 + 3 = 15
  // bytes, so one is added.
  frag_align(2, 0, 0);
  subseg_set(seg, subseg);

  demand_empty_rest_of_line();
}
