// Dependency file and debug-prefix map.

#include "vemra/depend.h"

#include <cstdlib>
#include <cstring>

#include <libiberty/libiberty.h>

#include "vemra/korvo.h"
#include "vemra/messages.h"

// These libiberty comparisons follow the host's rules for file names, so that two spellings the
// host treats as equal also count as equal here.
extern "C" int filename_cmp(const char* s1, const char* s2);
extern "C" int filename_ncmp(const char* s1, const char* s2, size_t n);

namespace {

// A node owns its file string, which is a copy made by register_dependency.
struct dependency {
  char* file;
  dependency* next;
};

// Both prefixes are copies owned by the node. Their lengths are kept so that remap_debug_filename
// need not measure them for each name.
struct debug_prefix_map {
  const char* old_prefix;
  const char* new_prefix;
  size_t old_len;
  size_t new_len;
  debug_prefix_map* next;
};

// The caller's pointer is kept, not a copy, so the string must live until print_dependencies. Null
// means that no dependency file is wanted.
const char* dep_file;
dependency* dep_chain;
// Carried from one wrap_output call to the next, and set back to 0 by print_dependencies at the
// start of a rule.
int column;
debug_prefix_map* prefix_maps;

}  // namespace

void start_dependencies(const char* filename) { dep_file = filename; }

// A name already in the chain is dropped. New names go to the front, so the rule lists them in
// reverse: a.s, b.s, a.s gives b.s a.s.
void register_dependency(const char* filename) {
  if (dep_file == nullptr) return;
  for (dependency* dep = dep_chain; dep != nullptr; dep = dep->next)
    if (filename_cmp(filename, dep->file) == 0) return;
  auto* dep = static_cast<dependency*>(xmalloc(sizeof(dependency)));
  dep->file = xstrdup(filename);
  dep->next = dep_chain;
  dep_chain = dep;
}

// Counting and writing share one path, so the returned length matches what a call with a file
// writes. For "a b" it is 4.
int quote_string_for_make(FILE* file, const char* src) {
  const char* p = src;
  int i = 0;
  for (;;) {
    // p now points past c, so the character before c is p[-2]. The backslash loop starts there and
    // stops at the start of src.
    const char c = *p++;
    switch (c) {
      case '\0':
      case ' ':
      case '\t': {
        // A run of backslashes before a blank, a tab or the end is doubled,
        // so make sees the backslashes and not an escape.
        for (const char* q = p - 2; q >= src && *q == '\\'; q--) {
          i++;
          if (file != nullptr) putc('\\', file);
        }
        if (c == '\0') return i;
        i++;
        if (file != nullptr) putc('\\', file);
        break;
      }
      // make reads a single $ as the start of a variable, and $$ as a plain one.
      case '$':
        i++;
        if (file != nullptr) putc(c, file);
        break;
      default:
        break;
    }
    i++;
    if (file != nullptr) putc(c, file);
  }
}

void wrap_output(FILE* f, const char* string, int spacer) {
  const int len = quote_string_for_make(nullptr, string);
  if (len == 0) return;
  // An item at the start of a line is not wrapped however long it is, since a new line would give
  // it no more room.
  if (column != 0 && column + len >= 70) {
    fputs(" \\\n ", f);
    column = 0;
    // The continuation already ended with a blank, so a second one is not needed.
    if (spacer == ' ') spacer = '\0';
  }
  if (spacer == ' ') {
    putc(spacer, f);
    column++;
  }
  quote_string_for_make(f, string);
  column += len;
  if (spacer == ':') {
    putc(spacer, f);
    column++;
  }
}

void print_dependencies() {
  if (dep_file == nullptr) return;
  FILE* f = fopen(dep_file, "w");
  if (f == nullptr) {
    korvo_warn(_("can't open `%s' for writing"), dep_file);
    return;
  }
  column = 0;
  wrap_output(f, out_file_name, ':');
  // The output file has gone first as the target, and the colon after it makes these names its
  // prerequisites.
  for (dependency* dep = dep_chain; dep != nullptr; dep = dep->next) wrap_output(f, dep->file, ' ');
  putc('\n', f);
  // Buffered text may reach the disk only now, so a full disk can first show up here.
  if (fclose(f) != 0) korvo_warn(_("can't close `%s'"), dep_file);
}

void add_debug_prefix_map(const char* arg) {
  // The split is at the first '=', so the new prefix may contain further ones but the old prefix
  // cannot.
  const char* p = strchr(arg, '=');
  if (p == nullptr) korvo_fatal(_("invalid argument '%s' to -fdebug-prefix-map"), arg);
  auto* map = static_cast<debug_prefix_map*>(xmalloc(sizeof(debug_prefix_map)));
  const size_t old_len = static_cast<size_t>(p - arg);
  char* o = static_cast<char*>(xmalloc(old_len + 1));
  memcpy(o, arg, old_len);
  o[old_len] = '\0';
  map->old_prefix = o;
  map->old_len = old_len;
  map->new_prefix = xstrdup(p + 1);
  map->new_len = strlen(map->new_prefix);
  map->next = prefix_maps;
  // Put in front, so that the rule given last is tried first.
  prefix_maps = map;
}

// Only the first matching rule is applied. The prefix is compared as plain text and may end inside
// a path component: with /home=/h, /homes/y.s becomes /hs/y.s.
char* remap_debug_filename(const char* filename) {
  for (debug_prefix_map* map = prefix_maps; map != nullptr; map = map->next) {
    if (filename_ncmp(filename, map->old_prefix, map->old_len) != 0) continue;
    const char* rest = filename + map->old_len;
    const size_t rest_len = strlen(rest);
    char* s = static_cast<char*>(xmalloc(map->new_len + rest_len + 1));
    memcpy(s, map->new_prefix, map->new_len);
    // The extra byte copies the closing NUL along with the rest.
    memcpy(s + map->new_len, rest, rest_len + 1);
    return s;
  }
  return xstrdup(filename);
}

void ecoff_generate_asm_lineno() {}
