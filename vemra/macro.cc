// Macros and repeat blocks.
//
// Bodies and argument texts are string buffers without a terminator, read
// by index: every scan here stops at the end of its text, also inside an
// unclosed string, bracket or LOCAL list, so a malformed call or body can
// only produce a short or odd expansion, never a read past its end.
//
// A macro's name stays a key of macro_hash after the macro is purged (its
// value becomes null), so names are kept apart from the definitions, in
// storage that lives for the run. Formal names are keyed by the
// terminated text of their own buffers, which never grow once entered.

#include "vemra/macro.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include <libiberty/libiberty.h>

#include "obx/section.h"
#include "vemra/cond.h"
#include "vemra/frags.h"
#include "vemra/input-scrub.h"
#include "vemra/messages.h"
#include "vemra/object-stack.h"
#include "vemra/read.h"
#include "vemra/symbols.h"

// Stores macro definitions and turns calls and repeat blocks into expanded text, which the repeat
// directives push back as input. buffer_and_nest gathers a body up to its matching end directive;
// define_macro files it under a lower-cased name, and check_macro recognises a call and hands its
// arguments to macro_expand, which binds them to the formals before macro_expand_body writes the
// result. expand_irp drives the same body expander with a single model parameter. The mode flags
// below change how arguments and bodies are read. macro_init creates the table, so it must run
// before any definition or lookup.
asm_hash_table* macro_hash;
int macro_defined;
int macro_alternate;
int macro_mri;
int macro_strip_at;
int macro_number;

namespace {

// Evaluates the operand of the alternate-mode % operator. It may be null, and get_any_string then
// copies % as ordinary text.
macro_expr_fn macro_expr;
// Generated LOCAL labels so far; never reset, so every label is unique in
// the run.
unsigned local_label_count;
// The names of macros, for as long as they are keys of macro_hash.
struct obstack macro_names;
// Tells a later macro_init that there is storage to release; obstack_free needs an obstack that
// has been begun.
bool macro_names_started;

bool is_white(char c) { return c == ' ' || c == '\t'; }

bool is_base_letter(char c) {
  return c == 'b' || c == 'B' || c == 'q' || c == 'Q' || c == 'h' || c == 'H' || c == 'd' ||
         c == 'D';
}

// Ends a base-prefixed literal, and bounds the look-ahead for a keyword.
bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '"' || c == ';' || c == ')' || c == '(' ||
         ((macro_alternate || macro_mri) && (c == '<' || c == '>'));
}

// The length bytes at index of buffer are not the start of a longer name.
bool ends_word(const sb* buffer, size_t index, size_t length) {
  // The caller has already checked that the length bytes lie inside the buffer. ENDM followed by a
  // blank or the end passes; the same four letters in ENDMX do not.
  return index + length == buffer->len || !is_part_of_name(buffer->data[index + length]);
}

// The text at index of buffer is word (in any case), not the start of a
// longer name.
bool is_word_at(const sb* buffer, size_t index, const char* word, size_t length) {
  // The first test guards the second: the lengths are unsigned, so an index past the end would
  // make the difference wrap to a huge value and let the comparison read outside the buffer.
  if (index > buffer->len || buffer->len - index < length) return false;
  return strncasecmp(buffer->data + index, word, length) == 0 && ends_word(buffer, index, length);
}

// A name at index appended to name. In alternate mode a '&' after it
// (which may join it to what follows) is skipped.
size_t get_token(size_t index, const sb* in, sb* name) {
  // When no name starts here, nothing is appended and the index stays put, apart from the '&'
  // below; callers take an empty name as the sign. The text is appended, so a token that is used
  // again must be reset first.
  if (index < in->len && is_name_beginner(in->data[index])) {
    sb_add_char(name, in->data[index++]);
    while (index < in->len && is_part_of_name(in->data[index])) sb_add_char(name, in->data[index++]);
  }
  if (macro_alternate && index < in->len && in->data[index] == '&') index++;
  return index;
}

// A parameter reference at start: a formal gives its value (the actual,
// else the default); anything else is copied back as written. The kind
// character right after the token may close the reference (the apostrophe
// of \name' or of a bare name, the '&' of &name&); after \name it goes
// with a parameter only.
size_t sub_actual(size_t start, const sb* in, sb* token, asm_hash_table* formal_hash, char kind,
                  sb* out, bool copy_if_not_there) {
  size_t src = get_token(start, in, token);
  // In MRI mode without macro_strip_at no kind character closes a reference; with macro_strip_at
  // only '@' does.
  const bool kind_follows = src < in->len && in->data[src] == kind &&
                            (!macro_mri || macro_strip_at) && (!macro_strip_at || kind == '@');
  const macro_param* formal = nullptr;
  // Where '@' is the closing character, a name without it is not looked up at all, so a word in a
  // quoted string that merely matches a formal stays as it is.
  if (!(macro_strip_at && kind == '@' && !kind_follows))
    formal = static_cast<const macro_param*>(hash_find(formal_hash, sb_terminate(token)));
  if (kind_follows && (formal != nullptr || copy_if_not_there || kind != '\'')) src++;

  if (formal != nullptr) {
    // The length decides, so an argument given as empty text also falls back to the default.
    sb_add_sb(out, formal->actual.len != 0 ? &formal->actual : &formal->default_value);
  } else if (kind == '&') {
    sb_add_char(out, '&');
    sb_add_sb(out, token);
    // The test against start keeps the opening '&' from being taken for a closing one. In "a & b"
    // the token is empty and src equals start, so one '&' is written; in "&x&" src has moved past
    // the second one and both are restored.
    if (src != start && in->data[src - 1] == '&') sb_add_char(out, '&');
  } else if (copy_if_not_there) {
    sb_add_sb(out, token);
  } else {
    // The caller has consumed the backslash, so it is put back: \n inside a string survives unless
    // a formal is named n.
    sb_add_char(out, '\\');
    sb_add_sb(out, token);
  }
  return src;
}

// The formals of a definition at index; returns the index after them.
size_t do_formals(macro_def* macro, size_t index, sb* in) {
  // The tail pointer keeps the list in source order, which is the order in which positional
  // arguments are handed out.
  macro_param** tail = &macro->formals;
  index = sb_skip_white(index, in);
  while (index < in->len) {
    macro_param* formal = new_formal();
    index = get_token(index, in, &formal->name);
    // No name ends the list without an error here. A closing parenthesis is expected by
    // define_macro, and any other leftover is reported there as a bad parameter list.
    if (formal->name.len == 0) {
      del_formal(formal);
      break;
    }
    index = sb_skip_white(index, in);
    const char* name = sb_terminate(&formal->name);

    // Accepts name:req and name:vararg. A missing or unknown qualifier is reported and the formal
    // stays optional, so the rest of the list is still read.
    if (!macro_mri && index < in->len && in->data[index] == ':') {
      sb qualifier;
      sb_new(&qualifier);
      index = get_token(sb_skip_white(index + 1, in), in, &qualifier);
      sb_terminate(&qualifier);
      if (qualifier.len == 0)
        korvo_bad_where(macro->file, macro->line,
                        _("Missing parameter qualifier for `%s' in macro `%s'"), name,
                        macro->name);
      else if (strcmp(qualifier.data, "req") == 0)
        formal->kind = formal_required;
      else if (strcmp(qualifier.data, "vararg") == 0)
        formal->kind = formal_vararg;
      else
        korvo_bad_where(macro->file, macro->line,
                        _("`%s' is not a valid parameter qualifier for `%s' in macro `%s'"),
                        qualifier.data, name, macro->name);
      sb_kill(&qualifier);
      index = sb_skip_white(index, in);
    }

    if (index < in->len && in->data[index] == '=') {
      index = get_any_string(index + 1, in, &formal->default_value);
      index = sb_skip_white(index, in);
      // The default must go, or sub_actual would put it in the place of the missing argument.
      if (formal->kind == formal_required) {
        sb_reset(&formal->default_value);
        korvo_warn_where(macro->file, macro->line,
                         _("Pointless default value for required parameter `%s' in macro `%s'"),
                         name, macro->name);
      }
    }

    // A duplicate is not entered in the table but stays in the list: it still takes an index and a
    // positional argument, while references by name reach the first one.
    if (hash_find(macro->formal_hash, name) == nullptr)
      hash_jam(macro->formal_hash, name, formal);
    else
      korvo_bad_where(macro->file, macro->line,
                      _("A parameter named `%s' already exists for macro `%s'"), name,
                      macro->name);

    formal->index = macro->formal_count++;
    *tail = formal;
    tail = &formal->next;
    // A vararg formal takes all remaining argument text, so no formal can follow it; text left
    // after it makes the caller reject the list.
    if (formal->kind == formal_vararg) break;

    const size_t before_comma = index;
    index = sb_skip_comma(index, in);
    // A comma with nothing after it is handed back unread. For "a, b," the index returns to the
    // last comma, and define_macro then finds text left over and rejects the definition.
    if (index != before_comma && index >= in->len) {
      index = before_comma;
      break;
    }
  }

  // In MRI mode every macro also gets a formal that macro_expand fills with the number of
  // non-empty arguments. hash_jam replaces an entry of that name, so after the error for a clash
  // the name still means the count.
  if (macro_mri) {
    macro_param* formal = new_formal();
    const char* name = macro_strip_at ? "$NARG" : "NARG";
    sb_add_string(&formal->name, name);
    if (hash_find(macro->formal_hash, name) != nullptr)
      korvo_bad_where(macro->file, macro->line,
                      _("Reserved word `%s' used as parameter in macro `%s'"), name, macro->name);
    hash_jam(macro->formal_hash, name, formal);
    formal->index = narg_index;
    *tail = formal;
  }
  return index;
}

// The length of the repeat opener at index, or 0; the shorter names are
// tried after the longer ones that begin with them.
size_t repeat_opener_length(const sb* line, size_t index) {
  static const char* const openers[] = {"IRPC", "IRP", "IREPC", "IREP", "REPT", "REP"};
  for (const char* opener : openers) {
    const size_t length = strlen(opener);
    // The index must not exceed the line length, as the subtraction is unsigned. The caller still
    // has to test the end of the word, since REP also matches the start of a longer name.
    if (line->len - index >= length && strncasecmp(line->data + index, opener, length) == 0)
      return length;
  }
  return 0;
}

// A LOCAL item that is no name: the text up to the next comma or the end
// of the list, without trailing blanks.
std::string bad_local_item(const sb* in, size_t start, size_t* end) {
  size_t e = start;
  while (e < in->len && in->data[e] != ',' && in->data[e] != '\n') e++;
  *end = e;
  while (e > start && is_white(in->data[e - 1])) e--;
  return std::string(in->data + start, e - start);
}

// LOCAL name, ...: each name gets a new generated label as its value for
// this expansion. The list runs to the end of the body line.
size_t declare_locals(size_t src, const sb* in, asm_hash_table* formal_hash,
                      const macro_def* macro, unsigned body_line, macro_param** locals) {
  src = sb_skip_white(src, in);
  // Each round uses up a name, or the text of a bad item, or at least the comma, so the loop
  // always reaches the end of the list. The newline is left unread for macro_expand_body, which
  // copies and counts it.
  while (src < in->len && in->data[src] != '\n') {
    macro_param* local = new_formal();
    const size_t start = src;
    src = get_token(src, in, &local->name);
    const char* name = sb_terminate(&local->name);
    // The bad text is skipped as a whole, which gives one message per item and not one per
    // character.
    if (local->name.len == 0) {
      const std::string item = bad_local_item(in, start, &src);
      korvo_bad_where(macro->file, macro->line + body_line, _("bad LOCAL name `%s' in macro `%s'"),
                      item.c_str(), macro->name);
      del_formal(local);
    } else if (hash_find(formal_hash, name) == nullptr) {
      // The item goes to the front of the list, which gives the newest-first order in which
      // macro_expand_body removes the names.
      local->index = local_index;
      local->next = *locals;
      *locals = local;
      // Three letters, at most eight hex digits and the terminator take 12 bytes. The counter is
      // raised before use, so the first label is .LL0001.
      char label[20];
      snprintf(label, sizeof label, ".LL%04x", ++local_label_count);
      sb_add_string(&local->actual, label);
      hash_jam(formal_hash, name, local);
    } else {
      korvo_bad_where(macro->file, macro->line + body_line,
                      _("`%s' was already used as parameter (or another local) name"), name);
      del_formal(local);
    }
    src = sb_skip_comma(src, in);
  }
  return src;
}

// Pushes an expansion as input and reads on in it.
void read_expansion(sb* expansion) {
  // The cursor is passed as the place to resume, so this must come before the next call moves it
  // into the pushed text. The expansion is released here, and callers must not kill it again.
  input_scrub_include_sb(expansion, input_line_pointer, 1);
  sb_kill(expansion);
  buffer_limit = input_scrub_next_buffer(&input_line_pointer);
}

// The rest of the statement at the cursor, which moves to its end.
void copy_rest_of_statement(sb* line) {
  // Builds the string buffer itself, so the caller passes an unbuilt one and kills it later. A
  // copy is needed because reading the body can move the input on to another buffer.
  char* eol = find_end_of_line(input_line_pointer, 0);
  const auto length = static_cast<uint64_t>(eol - input_line_pointer);
  sb_build(line, length);
  sb_add_buffer(line, input_line_pointer, length);
  input_line_pointer = eol;
}

// Purged macros keep their key with a null value, so there may be nothing to free.
void free_macro_entry(const char*, void* value) {
  if (value != nullptr) free_macro(static_cast<macro_def*>(value));
}

}  // namespace

void macro_init(int alternate, int mri, int strip_at, macro_expr_fn expression) {
  // On a repeated call the definitions are freed through the table first, then the table, and last
  // the name storage, since the table's keys point into it.
  if (macro_hash != nullptr) {
    hash_traverse(macro_hash, free_macro_entry);
    hash_die(macro_hash);
  }
  if (macro_names_started) obstack_free(&macro_names, nullptr);
  obstack_begin(&macro_names, 0);
  macro_names_started = true;
  macro_hash = hash_new();
  macro_defined = 0;
  macro_alternate = alternate;
  macro_mri = mri;
  macro_strip_at = strip_at;
  macro_expr = expression;
}

void macro_set_alternate(int alternate) { macro_alternate = alternate; }

// Changes the mode for later definitions and calls only. A macro defined before the switch has no
// NARG formal, which macro_expand allows for.
void macro_mri_mode(int mri) { macro_mri = mri; }

macro_param* new_formal() {
  // xmalloc does not clear memory, so every field is set below. The result must be released with
  // del_formal, which also kills the three buffers.
  auto* formal = static_cast<macro_param*>(xmalloc(sizeof(macro_param)));
  sb_new(&formal->name);
  sb_new(&formal->default_value);
  sb_new(&formal->actual);
  formal->next = nullptr;
  formal->index = 0;
  formal->kind = formal_optional;
  return formal;
}

// Does not unlink the formal; the caller must take it out of any list, and out of any table keyed
// by its name.
void del_formal(macro_param* formal) {
  sb_kill(&formal->actual);
  sb_kill(&formal->default_value);
  sb_kill(&formal->name);
  free(formal);
}

// Frees the formals, table and body but not the name, which belongs to macro_names and may still
// be a key of macro_hash.
void free_macro(macro_def* macro) {
  for (macro_param* formal = macro->formals; formal != nullptr;) {
    macro_param* next = formal->next;
    del_formal(formal);
    formal = next;
  }
  hash_die(macro->formal_hash);
  sb_kill(&macro->body);
  free(macro);
}

size_t get_line_sb(sb* line, int macro_body) {
  // A newline is counted when the following line is fetched, not when it is passed.
  if (input_line_pointer[-1] == '\n') bump_line_counters();
  // At the end of one buffer reading goes on in the one below it; 0 is returned only when no
  // buffer is left.
  if (input_line_pointer >= buffer_limit) {
    buffer_limit = input_scrub_next_buffer(&input_line_pointer);
    if (buffer_limit == nullptr) return 0;
  }
  char* eol = _find_end_of_line(input_line_pointer, 0, 0, macro_body);
  sb_add_buffer(line, input_line_pointer, static_cast<uint64_t>(eol - input_line_pointer));
  input_line_pointer = eol;
  // Returns the character that ended the line and steps over it. The cast keeps a byte above 127
  // from being extended to a huge size_t.
  return static_cast<unsigned char>(*input_line_pointer++);
}

size_t get_non_macro_line_sb(sb* line) { return get_line_sb(line, 0); }

size_t get_macro_line_sb(sb* line) { return get_line_sb(line, 1); }

// Appends lines to ptr until the end directive that matches an opener already read, and cuts that
// directive off. Returns 0 when the input ends first, with everything read so far left in ptr.
int buffer_and_nest(const char* from, const char* to, sb* ptr, macro_get_line_fn get_line) {
  const size_t to_len = strlen(to);
  // Any kind of repeat block nests inside any other.
  const bool any_repeat = to_len == 4 && strcasecmp(to, "ENDR") == 0;
  // For repeat blocks the opener's length is found anew on each line, and from is not touched:
  // expand_irp passes null for it.
  size_t from_len = any_repeat ? 0 : strlen(from);
  // The opener has been read by the caller, so the depth starts at 1. An .irp inside a .rept gives
  // 1, 2, then 1 at the first .endr and 0 at the second, which ends the body.
  int depth = 1;
  size_t line_start = ptr->len;
  size_t more = get_line(ptr);

  while (more != 0) {
    size_t i = line_start;
    while (i < ptr->len && is_white(ptr->data[i])) i++;
    // Labels in front of the directive stay in the body.
    for (;;) {
      if (i >= ptr->len || !is_name_beginner(ptr->data[i])) break;
      size_t j = i + 1;
      while (j < ptr->len && is_part_of_name(ptr->data[j])) j++;
      while (j < ptr->len && is_white(ptr->data[j])) j++;
      // The word is no label, so the scan returns to its start to examine it as a directive.
      if (j >= ptr->len || ptr->data[j] != ':') {
        i = line_start;
        break;
      }
      i = j + 1;
      // Moving the line start past the label is what keeps it in the body when this line turns out
      // to be the end directive.
      line_start = i;
    }
    while (i < ptr->len && is_white(ptr->data[i])) i++;

    // Directives need a leading dot except in MRI mode, where it is optional.
    if (i < ptr->len && (ptr->data[i] == '.' || macro_mri)) {
      if (ptr->data[i] == '.') i++;
      if (any_repeat) from_len = repeat_opener_length(ptr, i);
      const bool opens = any_repeat ? from_len != 0 && ends_word(ptr, i, from_len)
                                    : is_word_at(ptr, i, from, from_len);
      if (opens) depth++;
      // The depth is lowered only when the word matches, as the left side is tested first.
      // Truncating to line_start drops the directive and the blanks before it.
      if (is_word_at(ptr, i, to, to_len) && --depth == 0) {
        ptr->len = line_start;
        break;
      }
    }

    // The line's own terminator is stored, so statements keep the separators they were written
    // with.
    sb_add_char(ptr, static_cast<char>(more));
    line_start = ptr->len;
    more = get_line(ptr);
  }
  return depth == 0;
}

// Returns null on success, else a message format that takes the macro's name as its argument. The
// name comes back through namep in both cases and outlives a rejected definition.
const char* define_macro(size_t index, sb* in, sb* label, macro_get_line_fn get_line,
                         const char* file, unsigned line_number, const char** namep) {
  auto* macro = static_cast<macro_def*>(xmalloc(sizeof(macro_def)));
  sb_new(&macro->body);
  macro->formal_count = 0;
  macro->formals = nullptr;
  macro->formal_hash = hash_new_sized(7);
  macro->file = file;
  macro->line = line_number;

  sb name;
  sb_new(&name);
  const char* error = nullptr;

  index = sb_skip_white(index, in);
  // The body is read before the name and formals are examined, so even a faulty definition is
  // consumed whole and its lines are not assembled as ordinary statements.
  if (!buffer_and_nest("MACRO", "ENDM", &macro->body, get_line))
    error = _("unexpected end of file in macro `%s' definition");

  // With a label, the label is the macro's name and the statement holds only formals, which may
  // stand in parentheses.
  if (label != nullptr && label->len != 0) {
    sb_add_sb(&name, label);
    macro->name = sb_terminate(&name);
    if (index < in->len && in->data[index] == '(') {
      index = do_formals(macro, index + 1, in);
      if (index < in->len && in->data[index] == ')')
        index = sb_skip_white(index + 1, in);
      else if (error == nullptr)
        error = _("missing `)' after formals in macro definition `%s'");
    } else {
      index = do_formals(macro, index, in);
    }
  } else {
    index = get_token(index, in, &name);
    macro->name = sb_terminate(&name);
    if (name.len == 0) error = _("Missing macro name");
    // One comma may separate the name from the first formal, so "m a" and "m, a" define the same
    // thing.
    const size_t before_comma = sb_skip_white(index, in);
    index = sb_skip_comma(before_comma, in);
    // A lone comma at the end is left for the check below.
    if (index == before_comma || index < in->len)
      index = do_formals(macro, index, in);
    else
      index = before_comma;
  }
  // An earlier error is kept here, since leftover text may only be its consequence.
  if (error == nullptr && index < in->len) error = _("Bad parameter list for macro `%s'");

  // Names are folded to lower case here and in check_macro and delete_macro, so FOO and foo are
  // one macro. Folding after the formals are read lets their messages show the name as written.
  for (uint64_t i = 0; i < name.len; i++)
    name.data[i] = static_cast<char>(tolower(static_cast<unsigned char>(name.data[i])));
  asm_hash_item* entry = hash_lookup(macro_hash, name.data, name.len, nullptr, nullptr);
  // Only a live definition counts: a purged name has an entry with a null value and may be defined
  // again.
  if (entry != nullptr && entry->value != nullptr) error = _("Macro `%s' was already defined");
  // Until now the name pointed into the local buffer, which is killed next, so it must move to
  // lasting text. Reusing the key of a purged macro avoids another copy each time it is redefined.
  macro->name = entry != nullptr
                    ? entry->key
                    : static_cast<const char*>(obstack_copy0(&macro_names, name.data, name.len));
  sb_kill(&name);

  if (namep != nullptr) *namep = macro->name;
  if (error == nullptr) {
    hash_jam(macro_hash, macro->name, macro);
    macro_defined = 1;
  } else {
    // A rejected definition is dropped entirely, and an existing macro of the same name stays in
    // force.
    free_macro(macro);
  }
  return error;
}

// Returns 0 when the line does not start with a live macro's name, leaving expand, error and info
// untouched. With 1, expand has been initialised and is the caller's to kill, and error must be
// checked, as the expansion itself may have failed.
int check_macro(const char* line, sb* expand, const char** error, macro_def** info) {
  if (!is_name_beginner(*line) && (!macro_mri || *line != '.')) return 0;
  const char* s = line + 1;
  while (is_part_of_name(*s)) ++s;

  std::string copy(line, static_cast<size_t>(s - line));
  for (char& c : copy) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  auto* macro = static_cast<macro_def*>(hash_find(macro_hash, copy.c_str()));
  // Covers both an unknown name and a purged one, whose stored value is null.
  if (macro == nullptr) return 0;

  sb arguments;
  sb_new(&arguments);
  while (*s != '\0' && *s != '\n' && *s != '\r') sb_add_char(&arguments, *s++);
  sb_new(expand);
  *error = macro_expand(0, &arguments, macro, expand);
  sb_kill(&arguments);
  if (info != nullptr) *info = macro;
  return 1;
}

const char* macro_expand(size_t index, sb* in, macro_def* macro, sb* out) {
  const char* error = nullptr;
  bool is_keyword = false;
  int narg = 0;
  sb token;
  sb_new(&token);

  // The actuals live in the definition itself, so values from the previous call must be cleared
  // first.
  for (macro_param* f = macro->formals; f != nullptr; f = f->next) sb_reset(&f->actual);
  // Formals with a negative index are not filled by position, so they are passed over here and
  // after each positional argument.
  macro_param* f = macro->formals;
  while (f != nullptr && f->index < 0) f = f->next;

  if (macro_mri && index < in->len && in->data[index] == '.') {
    // A qualifier after the name, \0 in the body; a blank after the dot
    // means none.
    index++;
    if (index < in->len && !is_white(in->data[index])) {
      macro_param* qualifier = new_formal();
      // The qualifier gets no name and goes to the front of the list; the clean-up at the end
      // recognises it by the empty name.
      qualifier->index = qual_index;
      qualifier->next = macro->formals;
      macro->formals = qualifier;
      index = get_any_string(index, in, &qualifier->actual);
    }
  }

  index = sb_skip_white(index, in);
  while (index < in->len) {
    // Looks ahead for '=' before any separator to tell keyword from positional arguments. In x=1
    // the scan stops at '='; in "a=b" with its quotes it stops at the opening quote, so the string
    // is positional.
    size_t scan = index;
    while (scan < in->len && !is_separator(in->data[scan]) &&
           !(macro_mri && in->data[scan] == '\'') && (!macro_alternate && in->data[scan] != '='))
      scan++;

    if (scan < in->len && !macro_alternate && in->data[scan] == '=') {
      is_keyword = true;
      sb_reset(&token);
      index = get_token(index, in, &token);
      // The text before '=' must be exactly one name: a+b=1 stops at '+' and is refused.
      if (index >= in->len || in->data[index] != '=') {
        error = _("confusion in formal parameters");
        break;
      }
      auto* formal =
          static_cast<macro_param*>(hash_find(macro->formal_hash, sb_terminate(&token)));
      if (formal == nullptr) {
        korvo_bad(_("Parameter named `%s' does not exist for macro `%s'"), token.data,
                  macro->name);
        // The value of an unknown keyword is read into the scratch token only to move past it, so
        // the remaining arguments are still processed.
        sb_reset(&token);
        index = get_any_string(index + 1, in, &token);
      } else {
        if (formal->actual.len != 0) {
          korvo_warn(_("Value for parameter `%s' of macro `%s' was already specified"),
                     sb_terminate(&formal->name), macro->name);
          sb_reset(&formal->actual);
        }
        index = get_any_string(index + 1, in, &formal->actual);
        if (formal->actual.len > 0) ++narg;
      }
    } else {
      // Positional arguments may come before keyword ones but not after them.
      if (is_keyword) {
        error = _("can't mix positional and keyword arguments");
        break;
      }
      if (f == nullptr) {
        if (!macro_mri) {
          error = _("too many positional arguments");
          break;
        }
        // MRI: an unnamed formal with the next free index, dropped again
        // after the expansion.
        f = new_formal();
        // With formals at index 0 and 1 the new one gets 2, which the body reads as \3. When there
        // are only negative indexes it gets 0.
        int next_index = -1;
        macro_param** tail = &macro->formals;
        for (; *tail != nullptr; tail = &(*tail)->next)
          if ((*tail)->index >= next_index) next_index = (*tail)->index + 1;
        if (next_index == -1) next_index = 0;
        *tail = f;
        f->index = next_index;
      }
      if (f->kind != formal_vararg) {
        index = get_any_string(index, in, &f->actual);
      } else {
        // Takes the rest of the text as written, with its commas and quotes, and so ends the
        // argument loop.
        sb_add_buffer(&f->actual, in->data + index, in->len - index);
        index = in->len;
      }
      // Empty arguments are not counted: "a,,b" gives 2.
      if (f->actual.len > 0) ++narg;
      do f = f->next;
      while (f != nullptr && f->index < 0);
    }

    if (!macro_mri) {
      index = sb_skip_comma(index, in);
    } else {
      // The first blank after an argument starts the comment field.
      if (index < in->len && in->data[index] == ',') ++index;
      if (index < in->len && is_white(in->data[index])) break;
    }
  }

  if (error == nullptr) {
    // Missing required values are reported one by one, but the body is still expanded.
    for (macro_param* p = macro->formals; p != nullptr; p = p->next)
      if (p->kind == formal_required && p->actual.len == 0)
        korvo_bad(_("Missing value for required parameter `%s' of macro `%s'"),
                  sb_terminate(&p->name), macro->name);
    if (macro_mri) {
      // A macro defined outside MRI mode has no NARG to set.
      auto* count = static_cast<macro_param*>(
          hash_find(macro->formal_hash, macro_strip_at ? "$NARG" : "NARG"));
      if (count != nullptr) {
        char buffer[20];
        snprintf(buffer, sizeof buffer, "%d", narg);
        sb_add_string(&count->actual, buffer);
      }
    }
    error = macro_expand_body(&macro->body, out, macro->formals, macro->formal_hash, macro);
  }

  // Runs after errors too, since the unnamed formals added above belong to this call alone; left
  // in place, they would take arguments in the next one.
  if (macro_mri) {
    macro_param** p = &macro->formals;
    while (*p != nullptr) {
      if ((*p)->name.len != 0) {
        p = &(*p)->next;
      } else {
        macro_param* next = (*p)->next;
        del_formal(*p);
        *p = next;
      }
    }
  }

  sb_kill(&token);
  // Raised after the body is written, so each \@ in one expansion gives the same number and the
  // next expansion gets a new one.
  if (error == nullptr) macro_number++;
  return error;
}

// Copies the body to out, replacing references. The macro is null for irp blocks: LOCAL is then
// ordinary text, and an unclosed \( is returned as an error and not reported on the spot.
const char* macro_expand_body(sb* in, sb* out, macro_param* formals, asm_hash_table* formal_hash,
                              const macro_def* macro) {
  sb token;
  sb_new(&token);
  size_t src = 0;
  bool inquote = false;
  unsigned body_line = 0;
  macro_param* locals = nullptr;
  const char* error = nullptr;

  while (src < in->len && error == nullptr) {
    const char c = in->data[src];
    if (c == '&') {
      sb_reset(&token);
      if (macro_mri) {
        // In MRI mode only a doubled '&' introduces a parameter; a single one is copied.
        if (src + 1 < in->len && in->data[src + 1] == '&')
          src = sub_actual(src + 2, in, &token, formal_hash, '\'', out, true);
        else
          sb_add_char(out, in->data[src++]);
      } else {
        src = sub_actual(src + 1, in, &token, formal_hash, '&', out, false);
      }
    } else if (c == '\\') {
      src++;
      const char next = src < in->len ? in->data[src] : '\0';
      // The text between \( and ) is copied without substitution. An empty pair ends a name: with
      // x set to 4, \x\()b gives 4b, where \xb would look for a formal called xb.
      if (src < in->len && next == '(') {
        src++;
        while (src < in->len && in->data[src] != ')') sb_add_char(out, in->data[src++]);
        if (src < in->len)
          src++;
        else if (macro == nullptr)
          error = _("missing `)'");
        else
          korvo_bad_where(macro->file, macro->line + body_line, _("missing `)'"));
      } else if (src < in->len && next == '@') {
        src++;
        char buffer[20];
        snprintf(buffer, sizeof buffer, "%d", macro_number);
        sb_add_string(out, buffer);
      } else if (src < in->len && next == '&') {
        sb_add_char(out, '\\');
        sb_add_char(out, '&');
        src++;
      } else if (macro_mri && src < in->len && isalnum(static_cast<unsigned char>(next))) {
        // Digits and then letters number the arguments, without regard to case: \1 finds index 0,
        // \9 index 8 and \A, as 10, index 9. A number without a matching formal adds nothing.
        int wanted;
        if (isdigit(static_cast<unsigned char>(next)))
          wanted = next - '0';
        else if (isupper(static_cast<unsigned char>(next)))
          wanted = next - 'A' + 10;
        else
          wanted = next - 'a' + 10;
        ++src;
        for (const macro_param* f = formals; f != nullptr; f = f->next) {
          if (f->index == wanted - 1) {
            sb_add_sb(out, f->actual.len != 0 ? &f->actual : &f->default_value);
            break;
          }
        }
      } else {
        sb_reset(&token);
        src = sub_actual(src, in, &token, formal_hash, '\'', out, false);
      }
    } else if ((macro_alternate || macro_mri) && is_name_beginner(c) &&
               (!inquote || !macro_strip_at || (src > 0 && in->data[src - 1] == '@'))) {
      // LOCAL counts only in a macro, outside quotes and with a blank after it; more than five
      // characters must remain so that the blank can be examined.
      if (macro == nullptr || inquote || in->len - src <= 5 ||
          strncasecmp(in->data + src, "LOCAL", 5) != 0 || !is_white(in->data[src + 5])) {
        sb_reset(&token);
        src = sub_actual(src, in, &token, formal_hash, (macro_strip_at && inquote) ? '@' : '\'',
                         out, true);
      } else {
        src = declare_locals(src + 5, in, formal_hash, macro, body_line, &locals);
      }
    } else if (c == '"' || (macro_mri && c == '\'')) {
      // One flag serves both quote characters, so in MRI mode either kind ends a string opened by
      // the other.
      inquote = !inquote;
      sb_add_char(out, in->data[src++]);
    } else if (c == '@' && macro_strip_at) {
      // A single '@' is dropped and a doubled one gives one.
      ++src;
      if (src < in->len && in->data[src] == '@') {
        sb_add_char(out, '@');
        ++src;
      }
    } else if (macro_mri && c == '=' && src + 1 < in->len && in->data[src + 1] == '=') {
      sb_reset(&token);
      src = get_token(src + 2, in, &token);
      const auto* formal =
          static_cast<const macro_param*>(hash_find(formal_hash, sb_terminate(&token)));
      if (formal == nullptr) {
        // Left in place: a syntax error later unless it is in a comment.
        sb_add_char(out, '=');
        sb_add_char(out, '=');
        sb_add_sb(out, &token);
      } else {
        // Tests whether an argument was given: -1 for a non-empty one, else 0. A default value
        // does not count.
        sb_add_string(out, formal->actual.len != 0 ? "-1" : "0");
      }
    } else {
      if (c == '\n') ++body_line;
      sb_add_char(out, in->data[src++]);
    }
  }
  sb_kill(&token);

  // Newest first, so that each item is the table's newest allocation.
  while (locals != nullptr) {
    macro_param* next = locals->next;
    // The names must leave the table before the next expansion, or LOCAL would find them already
    // in use and make no new label. The entry goes before the formal, whose buffer holds the key.
    hash_delete(formal_hash, sb_terminate(&locals->name), 1);
    del_formal(locals);
    locals = next;
  }
  return error;
}

void delete_macro(const char* name) {
  std::string copy(name);
  for (char& c : copy) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  auto* macro = static_cast<macro_def*>(hash_find(macro_hash, copy.c_str()));
  // A name that was purged before also ends in the warning, since its stored value is null.
  if (macro != nullptr) {
    // The key is the macro's own name, which outlives it.
    hash_jam(macro_hash, macro->name, nullptr);
    free_macro(macro);
  } else {
    korvo_warn(_("Attempt to purge non-existant macro `%s'"), copy.c_str());
  }
}

// Expands the block once per value: per argument for irp, per character for irpc. The caller
// initialises out and owns it. On an error it may hold the expansions made so far.
const char* expand_irp(int irpc, size_t index, sb* in, sb* out, macro_get_line_fn get_line) {
  index = sb_skip_white(index, in);

  sb body;
  sb_new(&body);
  // The block is read before the parameter is checked, so a missing parameter does not leave the
  // body behind as ordinary input.
  if (!buffer_and_nest(nullptr, "ENDR", &body, get_line)) {
    sb_kill(&body);
    return _("unexpected end of file in irp or irpc");
  }

  macro_param model{};
  sb_new(&model.name);
  sb_new(&model.default_value);
  sb_new(&model.actual);
  const char* error = nullptr;
  asm_hash_table* formal_hash = nullptr;

  index = get_token(index, in, &model.name);
  if (model.name.len == 0) {
    error = _("missing model parameter");
  } else {
    formal_hash = hash_new();
    hash_jam(formal_hash, sb_terminate(&model.name), &model);
    model.index = 1;
    model.next = nullptr;
    model.kind = formal_optional;
    sb_reset(out);

    index = sb_skip_comma(index, in);
    // Without any values the body is still expanded once, with the parameter empty.
    if (index >= in->len) {
      error = macro_expand_body(&body, out, &model, formal_hash, nullptr);
    } else {
      bool in_quotes = false;
      if (irpc && in->data[index] == '"') {
        in_quotes = true;
        ++index;
      }
      while (index < in->len) {
        if (!irpc) {
          index = get_any_string(index, in, &model.actual);
        } else {
          // For "ab" in quotes the opening quote has been skipped, a and b are expanded, and the
          // closing quote with nothing after it ends the loop. A quote with more text behind it is
          // itself a value.
          if (in->data[index] == '"') {
            in_quotes = !in_quotes;
            const size_t next = sb_skip_white(index + 1, in);
            if (next >= in->len) break;
          }
          sb_reset(&model.actual);
          sb_add_char(&model.actual, in->data[index]);
          ++index;
        }
        error = macro_expand_body(&body, out, &model, formal_hash, nullptr);
        if (error != nullptr) break;
        if (!irpc)
          index = sb_skip_comma(index, in);
        else if (!in_quotes)
          index = sb_skip_white(index, in);
      }
    }
  }

  if (formal_hash != nullptr) hash_die(formal_hash);
  sb_kill(&model.actual);
  sb_kill(&model.default_value);
  sb_kill(&model.name);
  sb_kill(&body);
  return error;
}

// The body is read even when the count is zero or negative, so the block is skipped and an empty
// expansion is pushed.
void do_repeat(int64_t count, const char* start, const char* end) {
  sb one;
  sb_new(&one);
  if (!buffer_and_nest(start, end, &one, get_non_macro_line_sb)) {
    korvo_bad(_("%s without %s"), start, end);
    sb_kill(&one);
    return;
  }
  // The string buffer's own limit, reached before the copying starts.
  if (count > 0 && one.len != 0 && static_cast<uint64_t>(count) > INT64_MAX / one.len)
    korvo_fatal(_("string buffer overflow"));
  sb many;
  sb_new(&many);
  for (; count > 0; count--) sb_add_sb(&many, &one);
  sb_kill(&one);
  read_expansion(&many);
}

// Reads one argument from index into out, whose old contents are cleared, and returns the index
// after it. The separator stays unread for the caller.
size_t get_any_string(size_t index, sb* in, sb* out) {
  sb_reset(out);
  index = sb_skip_white(index, in);
  if (index >= in->len) return index;
  const char c = in->data[index];

  // A literal such as h'1F has a lone apostrophe that opens no string, so it is copied whole up to
  // a separator. At least three characters must remain.
  if (in->len > index + 2 && in->data[index + 1] == '\'' && is_base_letter(c)) {
    while (index < in->len && !is_separator(in->data[index])) sb_add_char(out, in->data[index++]);
  } else if (c == '%' && macro_alternate && macro_expr != nullptr) {
    int64_t value = 0;
    // xgettext: no-c-format
    index = macro_expr(_("% operator needs absolute expression"), index + 1, in, &value);
    // The longest value, the minimum of int64_t, takes 20 characters and a terminator.
    char buffer[24];
    snprintf(buffer, sizeof buffer, "%" PRId64, value);
    sb_add_string(out, buffer);
  } else if (c == '"' || (c == '<' && (macro_alternate || macro_mri)) ||
             (macro_alternate && c == '\'')) {
    // Alternate mode turns either kind of quoted string into a double-quoted one, so 'a b' becomes
    // "a b". Otherwise the delimiters are removed, as they are for <a b>.
    if (macro_alternate && !macro_strip_at && c != '<') {
      sb_add_char(out, '"');
      index = getstring(index, in, out);
      sb_add_char(out, '"');
    } else {
      index = getstring(index, in, out);
    }
  } else {
    // Blanks inside brackets belong to the argument; a closer pops only
    // its own opener.
    std::string brackets;
    // A blank ends the argument only outside brackets, so "(a + b) c" yields "(a + b)". A comma
    // ends it even inside them.
    while (index < in->len && (!brackets.empty() || !is_white(in->data[index])) &&
           in->data[index] != ',' && (in->data[index] != '<' || (!macro_alternate && !macro_mri))) {
      const char t = in->data[index];
      switch (t) {
        case '"':
        case '\'':
          // Copies the opening quote and the text; leaving the switch lets the common code below
          // add the closing one. An unclosed string ends with the input.
          sb_add_char(out, in->data[index++]);
          while (index < in->len && in->data[index] != t) sb_add_char(out, in->data[index++]);
          if (index == in->len) return index;
          break;
        case '(':
        case '[':
          brackets.push_back(t);
          break;
        case ')':
          if (!brackets.empty() && brackets.back() == '(') brackets.pop_back();
          break;
        case ']':
          if (!brackets.empty() && brackets.back() == '[') brackets.pop_back();
          break;
        default:
          break;
      }
      sb_add_char(out, t);
      ++index;
    }
  }
  return index;
}

// Appends the contents of one or more adjacent strings, without their delimiters, so <a><b> gives
// ab where angle brackets count as quotes.
size_t getstring(size_t index, sb* in, sb* acc) {
  while (index < in->len &&
         (in->data[index] == '"' || (in->data[index] == '<' && (macro_alternate || macro_mri)) ||
          (in->data[index] == '\'' && macro_alternate))) {
    if (in->data[index] == '<') {
      // Inner brackets are kept and only the outer pair is removed: <a<b>c> gives a<b>c. A '!'
      // makes the next character literal, so !> does not close.
      int nest = 0;
      index++;
      while (index < in->len && (in->data[index] != '>' || nest != 0)) {
        if (in->data[index] == '!') {
          index++;
          if (index < in->len) sb_add_char(acc, in->data[index++]);
        } else {
          if (in->data[index] == '>') nest--;
          if (in->data[index] == '<') nest++;
          sb_add_char(acc, in->data[index++]);
        }
      }
      if (index < in->len) index++;
    } else {
      const char quote = in->data[index];
      bool escaped = false;
      index++;
      while (index < in->len) {
        // A backslash escapes only when it is not escaped itself: in \\" the second backslash is
        // escaped, so the quote closes the string. The backslashes stay in the output.
        escaped = in->data[index - 1] == '\\' ? !escaped : false;
        if (macro_alternate && in->data[index] == '!') {
          index++;
          if (index < in->len) sb_add_char(acc, in->data[index++]);
        } else if (escaped && in->data[index] == quote) {
          sb_add_char(acc, quote);
          index++;
        } else {
          if (in->data[index] == quote) {
            index++;
            // A doubled quote stands for one.
            if (index >= in->len || in->data[index] != quote) break;
          }
          sb_add_char(acc, in->data[index]);
          index++;
        }
      }
    }
  }
  return index;
}

void s_macro(int) {
  const char* file;
  unsigned line;
  // The position is taken before the body is read, since reading moves the line counters; messages
  // then point at the directive.
  korvo_where(&file, &line);

  sb s;
  copy_rest_of_statement(&s);

  const char* name = nullptr;
  const char* error;
  if (line_label != nullptr) {
    const char* label_name = S_GET_NAME(line_label);
    const size_t len = strlen(label_name);
    sb label;
    sb_build(&label, len);
    sb_add_buffer(&label, label_name, len);
    error = define_macro(0, &s, &label, get_macro_line_sb, file, line, &name);
    sb_kill(&label);
  } else {
    error = define_macro(0, &s, nullptr, get_macro_line_sb, file, line, &name);
  }

  if (error != nullptr) {
    korvo_bad_where(file, line, error, name);
  } else {
    if (line_label != nullptr) {
      // The label served as the macro's name and marks no place in the section, so it is made the
      // absolute value 0.
      S_SET_SEGMENT(line_label, obx_abs_section_ptr);
      S_SET_VALUE(line_label, 0);
      symbol_set_frag(line_label, &zero_address_frag);
    }
    // The directive keeps its name: a statement .name still runs it.
    if (*name == '.' && hash_find(po_hash, name + 1) != nullptr)
      korvo_warn_where(file, line, _("attempt to redefine pseudo-op `%s' ignored"), name);
  }
  sb_kill(&s);
}

void s_mexit(int) {
  if (macro_nest != 0) {
    // Conditionals opened inside the macro are closed first, then the rest of the expansion is
    // dropped by moving to the buffer below.
    cond_exit_macro(macro_nest);
    buffer_limit = input_scrub_next_buffer(&input_line_pointer);
  } else {
    korvo_warn(_("ignoring macro exit outside a macro definition."));
  }
}

void s_purgem(int) {
  if (is_it_end_of_statement()) {
    demand_empty_rest_of_line();
    return;
  }
  do {
    skip_blank();
    char* name = input_line_pointer;
    // The name is terminated in place, so the character it overwrote must be put back before
    // scanning goes on.
    const char c = get_symbol_end();
    delete_macro(name);
    *input_line_pointer = c;
    skip_blank();
  } while (*input_line_pointer++ == ',');
  // The loop test also steps over the character that was no comma, so the cursor goes back to it.
  --input_line_pointer;
  demand_empty_rest_of_line();
}

void s_rept(int) {
  const int64_t count = get_absolute_expression();
  do_repeat(count, "REPT", "ENDR");
}

void s_irp(int irpc) {
  const char* file;
  unsigned line;
  korvo_where(&file, &line);

  sb s;
  copy_rest_of_statement(&s);
  sb out;
  sb_new(&out);
  const char* error = expand_irp(irpc, 0, &s, &out, get_non_macro_line_sb);
  if (error != nullptr) korvo_bad_where(file, line, "%s", error);
  sb_kill(&s);
  // Runs after an error too, pushing whatever was expanded; it also releases out.
  read_expansion(&out);
}

// Reached when an end directive runs as a statement of its own, as buffer_and_nest consumes those
// that close a block.
void s_bad_end(int endr) {
  korvo_warn(_(".end%c encountered without preceding %s"), endr ? 'r' : 'm',
             endr ? ".rept, .irp, or .irpc" : ".macro");
  demand_empty_rest_of_line();
}
