// Stabs: each entry is 12 bytes in its stabs section, its string in the
// section named like it plus "str", which starts with a 0 byte so that
// offset 0 is the empty string. A string section's running size lives in
// its asm_section_info; the stabs section's first entry is the ELF layer's,
// which fills in the counts at the end.
//
// The entries of --gstabs are formatted as statements and read back by the
// directive handler, with the cursor and buffer limit pointed at the text
// for the time. Names in them are quoted so that they read back unchanged.

#include "vemra/stabs.h"

#include <libiberty/libiberty.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "obx/obx.h"
#include "obx/section.h"
#include "vemra/config/obj-elf.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/depend.h"
#include "vemra/expr.h"
#include "vemra/frags.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/listing.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

namespace {

// The last stabs section used, by name.
std::string cached_secname;
obx_section* cached_sec;

// .xstabs: the last section name and its string section's name.
bool have_xstab_names;
std::string saved_secname;
std::string saved_strsecname;

// The generated entries.
bool have_last_file;
std::string last_file;
bool have_last_line;
std::string last_line_file;
unsigned last_lineno;
int file_label_count;
int line_label_count;
int endfunc_label_count;
bool in_dot_func_p;
std::string current_function_label;
bool void_emitted_p;

// A section keeps the pointer it was made with as its name and hash key:
// a name that makes a section must live as long as the run.
const char* lasting_section_name(const char* name) {
  if (obx_get_section_by_name(stdoutput, name) != nullptr) return name;
  return static_cast<char*>(obstack_copy0(&notes, name, strlen(name)));
}

void missing_comma(int kind) {
  korvo_warn(_(".stab%c: missing comma"), kind);
  ignore_rest_of_line();
}

// The section's stab bookkeeping is one word that means the string size
// of a string section and the header's place in a stabs section: one
// section cannot be both.
bool check_stab_roles(const char* stab_secname, const char* stabstr_secname) {
  if (obx_section* sec = obx_get_section_by_name(stdoutput, stab_secname)) {
    const asm_section_info* info = asm_section_info_of(sec);
    if (info != nullptr && !info->stab_done && info->stab.size != 0) {
      korvo_bad(_("stab strings section `%s' cannot also hold stab entries"), stab_secname);
      return false;
    }
  }
  if (obx_section* sec = obx_get_section_by_name(stdoutput, stabstr_secname)) {
    const asm_section_info* info = asm_section_info_of(sec);
    if (info != nullptr && info->stab_done) {
      korvo_bad(_("stab entries section `%s' cannot also hold stab strings"), stabstr_secname);
      return false;
    }
  }
  return true;
}

std::string format_statement(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_statement(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  const int n = vasprintf(&text, format, args);
  va_end(args);
  if (n < 0) korvo_fatal("%s", xstrerror(errno));
  std::string result(text, static_cast<size_t>(n));
  free(text);
  return result;
}

// The text of a quoted stab string that reads back as name: backslash and
// quote escaped, and a newline, which would end the statement.
std::string quoted(const char* name) {
  std::string out;
  for (const char* p = name; *p != '\0'; p++) {
    if (*p == '\n') {
      out += "\\n";
      continue;
    }
    if (*p == '\\' || *p == '"') out += '\\';
    out += *p;
  }
  return out;
}

// Reads text as one statement of the source.
void read_generated_stab(const std::string& text, int kind) {
  char* const hold = input_line_pointer;
  char* const hold_limit = buffer_limit;
  std::vector<char> statement(text.begin(), text.end());
  statement.push_back('\0');
  input_line_pointer = statement.data();
  buffer_limit = statement.data() + statement.size();
  s_stab(kind);
  input_line_pointer = hold;
  buffer_limit = hold_limit;
}

void generate_asm_file(int type, const char* file) {
  if (have_last_file && filename_cmp(last_file.c_str(), file) == 0) return;
  const std::string sym = format_statement("%sF%d", fake_label_name, file_label_count++);
  read_generated_stab(format_statement("\"%s\",%d,0,0,%s\n", quoted(file).c_str(), type, sym.c_str()),
                      's');
  colon(sym.c_str());
  last_file = file;
  have_last_file = true;
}

}  // namespace

void s_stab(int kind) { s_stab_generic(kind, ".stab", ".stabstr"); }

void s_stab_generic(int kind, const char* stab_secname, const char* stabstr_secname) {
  const char* string = "";
  if (kind == 's') {
    skip_blank();
    const bool quoted_string = *input_line_pointer == '"';
    int length;
    char* s = demand_copy_C_string(&length);
    if (s == nullptr) {
      // A missing string has had the statement skipped already.
      if (quoted_string) ignore_rest_of_line();
      return;
    }
    string = s;
    skip_blank();
    if (*input_line_pointer != ',') {
      missing_comma(kind);
      return;
    }
    input_line_pointer++;
  }

  int64_t type, other;
  // The terminator is consumed; when it is not a comma, step back onto it,
  // so that an end of statement ends only this one.
  if (get_absolute_expression_and_terminator(&type) != ',') {
    input_line_pointer--;
    missing_comma(kind);
    return;
  }
  if (get_absolute_expression_and_terminator(&other) != ',') {
    input_line_pointer--;
    missing_comma(kind);
    return;
  }
  const int64_t desc = get_absolute_expression();
  if (desc > 0xffff || desc < -0x8000)
    korvo_warn(_(".stab%c: description field '%x' too big, try a different debug format"), kind,
               static_cast<unsigned>(desc));

  if (kind == 's' || kind == 'n') {
    if (*input_line_pointer != ',') {
      missing_comma(kind);
      return;
    }
    input_line_pointer++;
    skip_blank();
  } else {
    // A fourth operand makes .stabd a .stabn.
    char* const save_location = input_line_pointer;
    skip_blank();
    if (*input_line_pointer == ',') {
      input_line_pointer++;
      kind = 'n';
    } else {
      input_line_pointer = save_location;
    }
  }

  if (listing) {
    if (type == N_SLINE)
      listing_source_line(static_cast<unsigned>(desc));
    else if (type == N_SO || type == N_SOL)
      listing_source_file(string);
  }

  if (!check_stab_roles(stab_secname, stabstr_secname)) {
    ignore_rest_of_line();
    return;
  }

  obx_section* const saved_seg = now_seg;
  const int saved_subseg = now_subseg;
  asm_frag* const saved_frag = frag_now;
  const uint64_t dot = frag_now_fix();

  obx_section* seg;
  if (cached_sec != nullptr && cached_secname == stab_secname) {
    seg = cached_sec;
    subseg_set(seg, 0);
  } else {
    seg = subseg_new(lasting_section_name(stab_secname), 0);
    cached_secname = stab_secname;
    cached_sec = seg;
  }
  asm_section_info* info = asm_section_info_of(seg);
  if (!info->stab_done) {
    obx_set_section_flags(stdoutput, seg, SEC_READONLY | SEC_RELOC | SEC_DEBUGGING);
    obj_elf_init_stab_section(seg);
    info->stab_done = 1;
  }

  const uint64_t stroff = get_stab_string_offset(string, stabstr_secname);
  char* p = frag_more(8);
  md_number_to_chars(p, stroff, 4);
  md_number_to_chars(p + 4, static_cast<uint64_t>(type), 1);
  md_number_to_chars(p + 5, static_cast<uint64_t>(other), 1);
  md_number_to_chars(p + 6, static_cast<uint64_t>(desc), 2);

  asm_expr exp{};
  if (kind == 's' || kind == 'n') {
    // Exactly one value: an entry of another size would shift every later
    // one. A missing value is a zero with the data directives' warning, a
    // second one is junk.
    do_parse_cons_expression(&exp, 4);
  } else {
    exp.op = OP_SYMBOL;
    exp.add_symbol = symbol_temp_new(saved_seg, dot, saved_frag);
  }
  emit_expr(&exp, 4);

  subseg_set(saved_seg, saved_subseg);
  demand_empty_rest_of_line();
}

void s_xstab(int kind) {
  skip_blank();
  const bool quoted_string = *input_line_pointer == '"';
  int length;
  char* name = demand_copy_C_string(&length);
  if (name == nullptr) {
    if (quoted_string) ignore_rest_of_line();
    return;
  }
  skip_blank();
  if (*input_line_pointer != ',') {
    korvo_bad(_("comma missing in .xstabs"));
    ignore_rest_of_line();
    return;
  }
  input_line_pointer++;
  if (!have_xstab_names || saved_secname != name) {
    saved_secname = name;
    saved_strsecname = saved_secname + "str";
    have_xstab_names = true;
  }
  s_stab_generic(kind, saved_secname.c_str(), saved_strsecname.c_str());
}

uint64_t get_stab_string_offset(const char* string, const char* stabstr_secname) {
  const size_t length = strlen(string);
  obx_section* const save_seg = now_seg;
  const int save_subseg = now_subseg;

  obx_section* seg = subseg_new(lasting_section_name(stabstr_secname), 0);
  asm_section_info* info = asm_section_info_of(seg);
  uint64_t retval = info->stab.size;
  if (retval == 0) {
    *frag_more(1) = 0;
    retval = info->stab.size = 1;
    obx_set_section_flags(stdoutput, seg, SEC_READONLY | SEC_DEBUGGING);
  }
  if (length > 0) {
    memcpy(frag_more(length + 1), string, length + 1);
    info->stab.size += length + 1;
  } else {
    retval = 0;
  }

  subseg_set(save_seg, save_subseg);
  return retval;
}

void stabs_generate_asm_file() {
  const char* file;
  korvo_where(&file, nullptr);
  if (file == nullptr) file = "";
  if (use_oxel_debug_info_extensions) {
    char* dir = remap_debug_filename(getpwd());
    const std::string dir2 = std::string(dir) + "/";
    free(dir);
    generate_asm_file(N_SO, dir2.c_str());
  }
  generate_asm_file(N_SO, file);
}

void stabs_generate_asm_lineno() {
  const char* file;
  unsigned lineno;
  korvo_where(&file, &lineno);
  if (file == nullptr) file = "";

  if (have_last_line && lineno == last_lineno && last_line_file == file) return;
  have_last_line = true;
  last_lineno = lineno;
  last_line_file = file;

  generate_asm_file(N_SOL, file);

  const std::string sym = format_statement("%sL%d", fake_label_name, line_label_count++);
  if (in_dot_func_p)
    read_generated_stab(format_statement("%d,0,%u,%s-%s\n", N_SLINE, lineno, sym.c_str(),
                                         current_function_label.c_str()),
                        'n');
  else
    read_generated_stab(format_statement("%d,0,%u,%s\n", N_SLINE, lineno, sym.c_str()), 'n');
  colon(sym.c_str());
}

void stabs_generate_asm_func(const char* funcname, const char* startlabname) {
  if (!void_emitted_p) {
    read_generated_stab("\"void:t1=1\",128,0,0,0", 's');
    void_emitted_p = true;
  }
  const char* file;
  unsigned lineno;
  korvo_where(&file, &lineno);
  read_generated_stab(format_statement("\"%s:F1\",%d,0,%u,%s", quoted(funcname).c_str(), N_FUN,
                                       lineno + 1, startlabname),
                      's');
  current_function_label = startlabname;
  in_dot_func_p = true;
}

void stabs_generate_asm_endfunc(const char*, const char* startlabname) {
  const std::string sym = format_statement("%sendfunc%d", fake_label_name, endfunc_label_count++);
  colon(sym.c_str());
  read_generated_stab(format_statement("\"\",%d,0,0,%s-%s", N_FUN, sym.c_str(), startlabname), 's');
  in_dot_func_p = false;
  current_function_label.clear();
}
