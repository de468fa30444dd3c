// The test link client: the call sequence of a linker, the layout table and
// its ld.lld equivalent, and the callbacks that record events.
//
// The steps follow the order in which the link operations depend on each
// other: inputs are opened and their sections offered to the duplicate
// check before their symbols are added (so that the symbols of a discarded
// copy enter the link as undefined); garbage collection runs right after
// the inputs, and the mapping of input sections to output sections comes
// next, because every pass after it asks where each input section goes;
// sizes and places are fixed only at the layout. A step whose operation the
// library does not have yet is skipped: its slot still holds the stub.
#include "tests/link-client/link-client.h"

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "obx/core/already-linked.h"
#include "obx/core/archinfo.h"
#include "obx/core/format.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-segments.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf.h"
#include "obx/link/eh-frame-hdr.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-link.h"
#include "obx/link/elf-size-dynamic.h"
#include "obx/link/excluded-sections.h"
#include "obx/link/reloc-cursors.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc-tls-opt.h"
#include "obx/queries.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"

namespace link_client {

namespace {

// One link runs in a process at a time; the message callbacks and the
// library's error handler have no link argument.
LinkClient* active_client = nullptr;

// Tells whether a vector slot still holds the library's placeholder by comparing its address with
// obx_false instantiated for the same parameter list. The parameter types are deduced from the
// slot, so a caller passes just the slot, and a slot whose signature changes keeps working here
// without an edit.
template <typename... A>
bool is_stub(bool (*slot)(A...)) {
  return slot == obx_false<A...>;
}

// The name to open a file with: the vector's own when it is registered,
// else the default's (the FreeBSD and VxWorks vectors are in no list); the
// client puts its vector in place right after.
const char* registered_name(const obx_target* vec) {
  // The list ends with a null pointer. Names are compared, not addresses, so a copied vector such
  // as the one from powerpc_unscanned, which keeps its original's name, is found whenever that
  // original is registered.
  for (const obx_target* const* t = obx_target_vector; *t != nullptr; ++t)
    if (std::strcmp((*t)->name, vec->name) == 0) return vec->name;
  return nullptr;
}

// The file as the library names it: an archive member as "lib.a(m.o)".
std::string file_name(const obx* aobx) {
  if (aobx == nullptr) return "(null)";
  const char* name = aobx->filename != nullptr ? aobx->filename : "(null)";
  if (aobx->containing_archive != nullptr && aobx->containing_archive->filename != nullptr)
    return std::string(aobx->containing_archive->filename) + "(" + name + ")";
  return name;
}

// The name ld.lld's file patterns see: "lib.a:m.o" for a member.
std::string script_file_name(const obx* aobx) {
  // Unlike file_name, this takes a file that must not be null, and gives an unnamed file the empty
  // string, which a pattern of "*" still matches. The result feeds fnmatch in rule_matches, so its
  // form has to stay the one the table's file patterns are written for.
  const char* name = aobx->filename != nullptr ? aobx->filename : "";
  if (aobx->containing_archive != nullptr && aobx->containing_archive->filename != nullptr)
    return std::string(aobx->containing_archive->filename) + ":" + name;
  return name;
}

std::string section_name(const obx_section* sec) {
  return sec != nullptr && sec->name != nullptr ? sec->name : "(null)";
}

std::string hex(uint64_t v) {
  // The longest text is "0x", sixteen digits and the terminating null, 19 bytes, so the buffer
  // cannot be outgrown.
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
  return buf;
}

// One printf conversion with its own argument.
void format_one(std::string* out, const std::string& spec, char conv, char length1, char length2,
                va_list* ap) {
  // The argument list comes in by pointer so that the argument taken here is also gone for the
  // caller, which goes on with the next conversion. Each branch must fetch the promoted type the
  // caller passed: a length of "h" or "hh" therefore takes the plain int branch, since such
  // arguments arrive as int. Text beyond 511 characters is cut.
  char buf[512];
  const std::string f = "%" + spec;
  switch (conv) {
    case 'd':
    case 'i':
      if (length1 == 'l' && length2 == 'l')
        std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, long long));
      else if (length1 == 'l' || length1 == 'z' || length1 == 'j' || length1 == 't')
        std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, long));
      else
        std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, int));
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      if (length1 == 'l' && length2 == 'l')
        std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, unsigned long long));
      else if (length1 == 'l' || length1 == 'z' || length1 == 'j' || length1 == 't')
        std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, unsigned long));
      else
        std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, unsigned));
      break;
    case 'c':
      std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, int));
      break;
    case 's': {
      const char* s = va_arg(*ap, const char*);
      // Passing a null pointer to %s is undefined in printf, so the text is put in its place here.
      std::snprintf(buf, sizeof buf, f.c_str(), s != nullptr ? s : "(null)");
      break;
    }
    case 'p':
      std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, void*));
      break;
    case 'e':
    case 'f':
    case 'g':
      std::snprintf(buf, sizeof buf, f.c_str(), va_arg(*ap, double));
      break;
    default:
      // A conversion not known here is written out as it stood, so "%q" yields "%q". No argument
      // is consumed for it, because its type is unknown.
      std::snprintf(buf, sizeof buf, "%%%s", spec.c_str());
      break;
  }
  *out += buf;
}

// The client's message conversions, taking arguments in format order:
// %P the program, %B a file, %A a section, %H file(section+offset), %E the
// library's last error, %R a relocation's method; %X marks the link failed
// and %F ends it.
std::string format_client_message(const char* fmt, va_list* ap, bool* failed, bool* fatal) {
  // Copies ordinary characters and handles one conversion per turn of the loop. The client's own
  // letters are expanded here, the rest goes to format_one with its flags, width and length. The
  // flags behind failed and fatal are only ever set, so the caller must clear them first. Trailing
  // newlines are dropped at the end, which keeps an event free of them.
  std::string out;
  for (const char* p = fmt; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    ++p;
    // Collects flags, width and precision. The test for the end of the string has to come first,
    // because strchr also finds the terminating null of its own list and would let the loop run
    // past the format.
    std::string spec;
    while (*p != '\0' && std::strchr("-+ #0123456789.", *p) != nullptr) spec += *p++;
    char length1 = 0;
    char length2 = 0;
    if (*p == 'l' || *p == 'h' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'L') {
      length1 = *p;
      spec += *p++;
      // A second length letter counts only when it repeats the first, as in "ll" or "hh". For
      // "%08lx" the spec becomes "08l", length1 is 'l', length2 stays 0 and conv is 'x', so
      // format_one gets "08lx" and takes an unsigned long.
      if (*p == length1) {
        length2 = *p;
        spec += *p++;
      }
    }
    const char conv = *p;
    // The format ended inside a conversion. Leaving the loop here matters, since its increment
    // would step over the terminating null.
    if (conv == '\0') break;
    switch (conv) {
      case '%':
        out += '%';
        break;
      case 'P':
        out += "link-client";
        break;
      case 'X':
        *failed = true;
        break;
      case 'F':
        *failed = true;
        *fatal = true;
        break;
      case 'E':
        out += obx_errmsg(obx_get_error());
        break;
      case 'B':
        out += file_name(va_arg(*ap, obx*));
        break;
      case 'A':
        out += section_name(va_arg(*ap, obx_section*));
        break;
      case 'H': {
        // The three arguments are fetched in statements of their own because the order in which
        // operands of one expression are evaluated is not fixed, and they must leave the list in
        // the order file, section, offset.
        obx* aobx = va_arg(*ap, obx*);
        obx_section* sec = va_arg(*ap, obx_section*);
        const obx_vma off = va_arg(*ap, obx_vma);
        out += file_name(aobx) + "(" + section_name(sec) + "+" + hex(off) + ")";
        break;
      }
      case 'R': {
        auto* rel = va_arg(*ap, obx_reloc*);
        out += rel != nullptr && rel->howto != nullptr && rel->howto->name != nullptr
                   ? rel->howto->name
                   : "(null)";
        break;
      }
      default:
        format_one(&out, spec + conv, conv, length1, length2, ap);
        break;
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The library's own reporter: %B and %A take their arguments first, in
// format order, then the rest is formatted as printf does.
std::string format_library_report(const char* fmt, va_list ap) {
  // Works in two passes over one argument list. The first replaces %B and %A and takes their
  // arguments, the second hands the remaining text and arguments to vsnprintf. With "%B: bad count
  // %d" and a file a.o, rest becomes "a.o: bad count %d" and the number is still waiting in the
  // list.
  std::string rest;
  for (const char* p = fmt; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 'B') {
      // A percent sign in a file name is doubled, since rest is used as a format afterwards and a
      // bare one would be read as a conversion. Section names get the same treatment below.
      for (char c : file_name(va_arg(ap, obx*))) rest += c == '%' ? "%%" : std::string(1, c);
      ++p;
    } else if (p[0] == '%' && p[1] == 'A') {
      for (char c : section_name(va_arg(ap, obx_section*)))
        rest += c == '%' ? "%%" : std::string(1, c);
      ++p;
    } else {
      rest += *p;
    }
  }
  // A report longer than 2047 characters is cut by vsnprintf rather than overflowing.
  char buf[2048];
  std::vsnprintf(buf, sizeof buf, rest.c_str(), ap);
  std::string out = buf;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Installed by the LinkClient constructor and taken out by the destructor. A report that comes
// while no client is active is formatted and then dropped.
void client_error_handler(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = format_library_report(fmt, ap);
  va_end(ap);
  if (active_client != nullptr) active_client->event("error_handler: " + text);
}

// Shared tail of client_einfo and client_map_info: formats the message, records it as an event
// under the callback's name, then passes on what %X or %F asked for. The event is recorded before
// the link is marked, so the text that caused a failure is in the record.
void client_message(const char* name, const char* fmt, va_list ap) {
  bool failed = false;
  bool fatal = false;
  va_list copy;
  // The formatter needs a pointer to a va_list. Where va_list is an array type, as on x86-64, the
  // parameter has decayed to a pointer and its address has the wrong type, while the address of a
  // local copy is right on every platform. The copy also leaves the caller's list untouched for
  // its va_end.
  va_copy(copy, ap);
  const std::string text = format_client_message(fmt, &copy, &failed, &fatal);
  va_end(copy);
  if (active_client == nullptr) return;
  active_client->event(std::string(name) + ": " + text);
  if (failed) active_client->mark_failed(fatal);
}

void client_einfo(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  client_message("einfo", fmt, ap);
  va_end(ap);
}

void client_map_info(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  client_message("map_info", fmt, ap);
  va_end(ap);
}

std::string link_symbol_name(const obx_link_hash_symbol* h) {
  return h != nullptr && h->root.string != nullptr ? h->root.string : "(null)";
}

// Common path of the link callbacks: the event is recorded first and the answer looked up second,
// so a refused call still shows among the events. The returned value is what the library sees as
// the callback's result, true unless the test asked for a refusal through refuse.
bool record(const std::string& callback, const std::string& text) {
  if (active_client == nullptr) return true;
  active_client->event(callback + ": " + text);
  return active_client->answer(callback);
}

// A refused member is recorded but does not join the link, because on_archive_member is then not
// reached. Otherwise the member is appended to the inputs at once, before the library goes on to
// its symbols. The last parameter, through which another file could be given instead, is left
// untouched.
bool cb_add_archive_element(obx_link_info*, obx* member, const char* name, obx**) {
  if (!record("add_archive_element", file_name(member) + " " + (name != nullptr ? name : "")))
    return false;
  return active_client->on_archive_member(member);
}

bool cb_multiple_definition(obx_link_info*, obx_link_hash_symbol* h, obx* aobx,
                            obx_section* section, obx_vma value) {
  return record("multiple_definition", link_symbol_name(h) + " " + file_name(aobx) + "(" +
                                           section_name(section) + "+" + hex(value) + ")");
}

bool cb_multiple_common(obx_link_info*, obx_link_hash_symbol* h, obx* aobx,
                        obx_link_symbol_kind kind, obx_vma value) {
  return record("multiple_common", link_symbol_name(h) + " " + file_name(aobx) + " " +
                                       std::to_string(kind) + " " + hex(value));
}

bool cb_add_to_set(obx_link_info*, obx_link_hash_symbol* h, obx_reloc_code_real, obx* aobx,
                   obx_section*, obx_vma) {
  return record("add_to_set", link_symbol_name(h) + " " + file_name(aobx));
}

bool cb_constructor(obx_link_info*, bool is_constructor, const char* name, obx* aobx, obx_section*,
                    obx_vma) {
  return record("constructor", std::string(is_constructor ? "constructor " : "destructor ") + name +
                                   " " + file_name(aobx));
}

bool cb_warning(obx_link_info*, const char* text, const char* symbol, obx* aobx, obx_section*,
                obx_vma) {
  return record("warning", std::string(text != nullptr ? text : "(null)") + " " +
                               (symbol != nullptr ? symbol : "(null)") + " " + file_name(aobx));
}

// The place is built up from what is given: no file leaves it out, no section leaves out the
// offset. For foo at offset 4 of .text in a.o with fatal set, the event reads "undefined_symbol:
// foo a.o(.text+0x4) error".
bool cb_undefined_symbol(obx_link_info*, const char* name, obx* aobx, obx_section* section,
                         obx_vma address, bool fatal) {
  std::string where = aobx != nullptr ? " " + file_name(aobx) : "";
  if (section != nullptr) where += "(" + section_name(section) + "+" + hex(address) + ")";
  return record("undefined_symbol",
                std::string(name != nullptr ? name : "(null)") + where + (fatal ? " error" : ""));
}

bool cb_reloc_overflow(obx_link_info*, obx_link_hash_symbol*, const char* name,
                       const char* reloc_name, obx_vma addend, obx*, obx_section*, obx_vma) {
  return record("reloc_overflow", std::string(name != nullptr ? name : "(null)") + " " +
                                      (reloc_name != nullptr ? reloc_name : "(null)") + " " +
                                      hex(addend));
}

bool cb_reloc_dangerous(obx_link_info*, const char* message, obx* aobx, obx_section*, obx_vma) {
  return record("reloc_dangerous",
                std::string(message != nullptr ? message : "(null)") + " " + file_name(aobx));
}

bool cb_unattached_reloc(obx_link_info*, const char* name, obx*, obx_section*, obx_vma) {
  return record("unattached_reloc", name != nullptr ? name : "(null)");
}

// Without a hash entry the value stands in for the symbol's name, written in decimal and not in
// the hexadecimal form used by the other callbacks.
bool cb_notice(obx_link_info*, obx_link_hash_symbol* h, obx* aobx, obx_section*, obx_vma value,
               uint32_t, const char*) {
  return record("notice", (h != nullptr ? link_symbol_name(h) : std::to_string(value)) + " " +
                              file_name(aobx));
}

// With no flags given, '*' also matches a slash and a leading dot. So "*.o" matches "/tmp/x.o",
// and "*" matches ".text"; patterns in the tables rely on neither needing special care.
bool matches(const std::string& pattern, const std::string& name) {
  return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

// The file pattern is tested first, then the section patterns until one fits. A rule with no
// section patterns matches nothing.
bool rule_matches(const section_rule& rule, const obx_section* isec) {
  if (!matches(rule.file, script_file_name(isec->owner))) return false;
  for (const std::string& p : rule.sections)
    if (matches(p, isec->name)) return true;
  return false;
}

bool has_wildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// Works as an iterator: with prev null the search starts at the head of the list, otherwise right
// after prev, so repeated calls walk through the matches in script order until null comes back.
// Literal entries are compared as plain strings; version_script decides which kind an entry is
// when it reads it.
obx_version_expr* version_match(obx_version_expr* list, obx_version_expr* prev, const char* name) {
  for (obx_version_expr* e = prev != nullptr ? prev->next : list; e != nullptr; e = e->next) {
    if (e->literal ? std::strcmp(e->pattern, name) == 0 : fnmatch(e->pattern, name, 0) == 0)
      return e;
  }
  return nullptr;
}

// Unlinks an output section from the output's list.
void remove_output_section(obx* output, obx_section* sec) {
  // Closes the gap by repairing both neighbours, or the list's head or tail where a neighbour is
  // lacking. The section's own next and prev stay as they were. lay_out can call this while it
  // runs because it walks its own order vector and not this list.
  if (sec->prev != nullptr)
    sec->prev->next = sec->next;
  else
    output->sections = sec->next;
  if (sec->next != nullptr)
    sec->next->prev = sec->prev;
  else
    output->section_last = sec->prev;
  --output->section_count;
}

obx_vma align_up(obx_vma v, uint32_t power) {
  // A shift by 64 or more is undefined for a 64-bit value, so such a power leaves the address
  // alone. Otherwise the value is rounded up to a multiple of 2 to the power: 0x13 with power 2
  // gives (0x13 + 3) with the low two bits cleared, 0x14.
  if (power >= 64) return v;
  const obx_vma a = obx_vma{1} << power;
  return (v + a - 1) & ~(a - 1);
}

// Where a defined link symbol ends up in the output.
bool symbol_address(const obx_link_hash_symbol* h, obx_vma* value, obx_section** osec) {
  while (h->kind == obx_link_hash_indirect || h->kind == obx_link_hash_warning) h = h->link;
  // Indirect and warning entries have been followed to the real one by now. An undefined or still
  // common symbol has no address, and the caller must not use value or osec after a false return.
  if (h->kind != obx_link_hash_defined && h->kind != obx_link_hash_defweak) return false;
  obx_section* sec = h->def_section;
  if (obx_is_abs_section(sec)) {
    *value = h->def_value;
    *osec = obx_abs_section_ptr;
    return true;
  }
  // An input section contributes its offset in the output section; a section with no mapping is
  // taken as an output section itself, at offset 0. With an output section at 0x1000, an offset of
  // 0x20 and a symbol value of 4, the address is 0x1024.
  obx_section* out = sec->output_section != nullptr ? sec->output_section : sec;
  const obx_vma offset = sec->output_section != nullptr ? sec->output_offset : 0;
  *value = out->vma + offset + h->def_value;
  *osec = out;
  return true;
}

// A copy of a vector with a back-end record of its own, for tests that
// change one hook of the real record.
struct powerpc_variant_vector {
  // vec points at the bed beside it once make_powerpc_variant has run. The object must therefore
  // stay where it is: a copy would still point at the back-end record of the first.
  elf_backend_record bed;
  obx_target vec;
};

// Both copies are shallow, so pointers inside them go on referring to the real vector's tables.
// Changing a slot of bed affects the variant alone, whereas writing through one of its pointers
// would change the real vector too.
void make_powerpc_variant(powerpc_variant_vector* s, const obx_target& real) {
  s->bed = *static_cast<const elf_backend_record*>(real.backend_data);
  s->vec = real;
  s->vec.backend_data = &s->bed;
}

}  // namespace

// Runs a shell command and gathers its standard output, standard error and exit status. popen
// offers one stream, so standard error goes by way of a temporary file, read once the command has
// ended. If the file or the pipe cannot be made, status keeps its initial value.
tool_result run_tool(const std::string& command) {
  tool_result r;
  char err_path[] = "/tmp/link-client-err-XXXXXX";
  const int fd = mkstemp(err_path);
  if (fd < 0) return r;
  close(fd);
  // The redirection is appended to the text, so in a pipeline it covers the last command, not
  // those before it.
  FILE* p = popen((command + " 2>" + err_path).c_str(), "r");
  if (p != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Output has been read to its end before this wait; a command blocked on a full pipe would
    // otherwise not finish. The status is taken only from a normal exit, so death by a signal
    // leaves the initial value in place.
    const int status = pclose(p);
    if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  }
  std::ifstream in(err_path, std::ios::binary);
  r.err.assign(std::istreambuf_iterator<char>(in), {});
  unlink(err_path);
  return r;
}

// Returns the section's bytes as one run of hex digits, without spaces or addresses. A failing
// llvm-readelf is noted by a non-fatal expectation, and the output is parsed all the same.
std::string readelf_section_hex(const std::string& file, const std::string& name) {
  const tool_result r = run_tool(std::string(LLVM_BIN) + "/llvm-readelf -x " + name + " " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string hex;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // Rows of the dump begin with an address, so headings and blank lines are passed over. The row
    // "0x00001000 48000008 4e800020 H...N.." adds "480000084e800020": the address is read and
    // dropped, and the text column stops the loop as it is not hex.
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || line.compare(first, 2, "0x") != 0) continue;
    std::istringstream words(line);
    std::string address, word;
    words >> address;
    // Up to four words of hex digits, then the bytes as text.
    for (int k = 0; k < 4 && words >> word; ++k) {
      if (word.size() % 2 != 0 || word.find_first_not_of("0123456789abcdef") != std::string::npos)
        break;
      hex += word;
    }
  }
  return hex;
}

// The variant is built on the first call and is not freed, so the pointer stays good until the
// process ends and repeated calls give the same vector. Its back-end record differs from the real
// one in the null check_relocs alone.
const obx_target* powerpc_unscanned() {
  static powerpc_variant_vector* unscanned = [] {
    auto* s = new powerpc_variant_vector;
    make_powerpc_variant(s, obx_elf32_amigaos_vec);
    s->bed.check_relocs = nullptr;
    return s;
  }();
  return &unscanned->vec;
}

// Becomes the active client and takes over the library's error handler, keeping the previous one
// for the destructor. The callbacks find their client through active_client, so a second client
// must not be made while this one is linking.
LinkClient::LinkClient(const obx_target* target, output_kind kind) : target_(target), kind_(kind) {
  active_client = this;
  old_error_handler_ = obx_set_error_handler(client_error_handler);
  callbacks_ = obx_link_callbacks{
      .add_archive_element = cb_add_archive_element,
      .multiple_definition = cb_multiple_definition,
      .multiple_common = cb_multiple_common,
      .add_to_set = cb_add_to_set,
      .constructor = cb_constructor,
      .warning = cb_warning,
      .undefined_symbol = cb_undefined_symbol,
      .reloc_overflow = cb_reloc_overflow,
      .reloc_dangerous = cb_reloc_dangerous,
      .unattached_reloc = cb_unattached_reloc,
      .notice = cb_notice,
      .einfo = client_einfo,
      .map_info = client_map_info,
  };
  info_.callbacks = &callbacks_;
  // The tail starts out pointing at the head of the input chain, so the first append fills the
  // head and later ones fill the link_next of the file before. As info_ points into itself here,
  // the object must not be copied or moved.
  info_.input_tail = &info_.input_obxs;
  switch (kind) {
    case output_kind::executable:
      info_.output_executable = 1;
      break;
    case output_kind::shared:
      info_.output_shared = 1;
      break;
    case output_kind::pie:
      // A position-independent executable sets both bits; code that tests output_shared alone
      // takes it for a shared object.
      info_.output_shared = 1;
      info_.output_pie = 1;
      break;
    case output_kind::relocatable:
      info_.relocatable = 1;
      break;
  }
}

// Files are closed while the client's handler is still installed and the client still active, so
// that reports made during closing end up among its events.
LinkClient::~LinkClient() {
  close_all();
  obx_set_error_handler(old_error_handler_);
  if (active_client == this) active_client = nullptr;
}

// Frees what the link has made, in the order output, link table, already-linked table, inputs.
// Each step has its own condition and resets it, so a test may call this early and the destructor
// may call it again. After a failure part way through the link, just the pieces that came into
// being are released.
void LinkClient::close_all() {
  if (output_ != nullptr && !output_closed_) {
    // Never written: the layout was all a test wanted, or the final link
    // failed. What the writer made for it (its section-name table) is
    // freed all the same.
    output_->target->close_and_cleanup(output_);
    obx_close_all_done(output_);
    output_closed_ = true;
  }
  // The table must be freed by the vector that created it, and open_output made the same choice
  // between the two. The vector cannot be asked of output_, which is already null after a
  // completed link.
  if (table_created_ && info_.hash != nullptr) {
    (output_target_ != nullptr ? output_target_ : target_)->link_hash_table_free(info_.hash);
    info_.hash = nullptr;
  }
  table_created_ = false;
  if (already_linked_ready_) {
    obx_section_already_linked_table_free();
    already_linked_ready_ = false;
  }
  for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) {
    obx* in = *it;
    // The archive lets go of its member cache on close; the members it
    // opened for the link are closed here, the first one included.
    if (in->format == OBX_FORMAT_ARCHIVE && in->private_data != nullptr) {
      obx_archive_data* ardata = obx_ardata(in);
      ardata->unclaimed_member = nullptr;
      _obx_close_archive_cache_members(ardata);
    }
    obx_close(in);
  }
  // linked_ repeats the objects of opened_ and adds archive members, both closed by now, so it is
  // only emptied. From here on input finds nothing.
  opened_.clear();
  linked_.clear();
  output_ = nullptr;
}

// The file is merely queued; open_inputs opens it later. The order of the calls is the link order,
// and add_inputs depends on pending_ and opened_ having the same indexes.
void LinkClient::add_input(const std::string& path, const input_options& options) {
  pending_.push_back({path, options});
}

void LinkClient::keep(const std::string& name) { keep_names_.push_back(name); }

// Counts from 1. A second call for the same callback replaces the first, and a value of 0 refuses
// nothing.
void LinkClient::refuse(const std::string& callback, int n) { refusals_[callback] = n; }

// Each call is counted, and a single one is refused. After refuse(name, 2) the answers are true,
// false, true and so on.
bool LinkClient::answer(const std::string& callback) {
  const int n = ++calls_[callback];
  auto it = refusals_.find(callback);
  return it == refusals_.end() || it->second != n;
}

// A plain failure lets the link run on, so later messages are collected too, and makes link return
// false at its end. A fatal one is noticed at the next test of fatal_ between the steps, which
// stops the link there.
void LinkClient::mark_failed(bool fatal) {
  failed_ = true;
  if (fatal) fatal_ = true;
}

// The characters live in a heap block of their own. When strings_ grows, only the owning pointers
// move, so an address handed out earlier remains valid for the client's lifetime. Names given to
// the library go through here for that reason.
const char* LinkClient::keep_string(const std::string& s) {
  auto p = std::make_unique<char[]>(s.size() + 1);
  std::memcpy(p.get(), s.c_str(), s.size() + 1);
  strings_.push_back(std::move(p));
  return strings_.back().get();
}

bool LinkClient::version_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  version_script_path_ = path;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();

  // Tokens: words, and the punctuation { } ; : one character each.
  std::vector<std::string> tokens;
  // Punctuation ends a word even without a space. The text "V1{global:foo;};" gives the tokens V1,
  // {, global, :, foo, ;, } and a last semicolon. A '#' skips to the end of the line.
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '{' || c == '}' || c == ';' || c == ':') {
      tokens.emplace_back(1, c);
      ++i;
    } else {
      size_t j = i;
      while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) &&
             std::strchr("{};:", text[j]) == nullptr)
        ++j;
      tokens.push_back(text.substr(i, j - i));
      i = j;
    }
  }

  obx_version_tree** tail = &versions_;
  uint32_t vernum = 0;
  size_t i = 0;
  while (i < tokens.size()) {
    auto node = std::make_unique<obx_version_tree>();
    // A block that opens without a name is the anonymous version, with an empty name and number 0.
    // Named versions are numbered from 1 in script order.
    if (tokens[i] != "{") {
      node->name = keep_string(tokens[i]);
      node->vernum = ++vernum;
      ++i;
    } else {
      node->name = keep_string("");
      node->vernum = 0;
    }
    if (i >= tokens.size() || tokens[i] != "{") return false;
    ++i;
    node->match = version_match;
    obx_version_expr** globals = &node->globals;
    obx_version_expr** locals = &node->locals;
    bool local = false;
    while (i < tokens.size() && tokens[i] != "}") {
      // The words count as labels only with a colon after them; otherwise they are symbol patterns
      // like any other. Patterns that come before a label go to the global list.
      if ((tokens[i] == "global" || tokens[i] == "local") && i + 1 < tokens.size() &&
          tokens[i + 1] == ":") {
        local = tokens[i] == "local";
        i += 2;
        continue;
      }
      if (tokens[i] == ";") {
        ++i;
        continue;
      }
      auto e = std::make_unique<obx_version_expr>();
      e->pattern = keep_string(tokens[i]);
      e->literal = !has_wildcard(tokens[i]);
      // list is a reference to the chosen tail pointer, so moving it on below moves globals or
      // locals itself. That way a block may switch between the labels several times and each list
      // still grows at its end.
      obx_version_expr**& list = local ? locals : globals;
      *list = e.get();
      list = &e->next;
      version_exprs_.push_back(std::move(e));
      ++i;
    }
    if (i >= tokens.size()) return false;
    ++i;  // }
    // Versions this one depends on.
    obx_version_deps** deps = &node->deps;
    // Words between the closing brace and the semicolon name versions this one depends on. The
    // node is linked into versions_ only afterwards, so the search sees the versions before it and
    // not itself.
    while (i < tokens.size() && tokens[i] != ";") {
      auto d = std::make_unique<obx_version_deps>();
      for (obx_version_tree* t = versions_; t != nullptr; t = t->next)
        if (tokens[i] == t->name) d->version_needed = t;
      *deps = d.get();
      deps = &d->next;
      version_deps_.push_back(std::move(d));
      ++i;
    }
    if (i < tokens.size()) ++i;  // ;
    *tail = node.get();
    tail = &node->next;
    version_nodes_.push_back(std::move(node));
  }
  // Set after the whole script has been read. A syntax error returns earlier, and the link
  // information is then left as it was.
  info_.version_info = versions_;
  return true;
}

// Compares the end of the name that file_name gives and returns the first match in link order. A
// member is found with its closing parenthesis, as in "(m.o)"; the bare suffix "m.o" does not
// match "lib.a(m.o)".
obx* LinkClient::input(const std::string& path_suffix) const {
  for (obx* in : linked_) {
    const std::string name = file_name(in);
    if (name.size() >= path_suffix.size() &&
        name.compare(name.size() - path_suffix.size(), path_suffix.size(), path_suffix) == 0)
      return in;
  }
  return nullptr;
}

// Searches the output's present section list. A section that lay_out dropped for being empty is
// not in it, and once link has closed the output the answer is null for every name.
obx_section* LinkClient::output_section(const std::string& name) const {
  if (output_ == nullptr) return nullptr;
  for (obx_section* s = output_->sections; s != nullptr; s = s->next)
    if (name == s->name) return s;
  return nullptr;
}

bool LinkClient::open_inputs() {
  for (const pending_input& p : pending_) {
    const char* path = keep_string(p.path);
    obx* aobx = obx_openr(path, registered_name(target_));
    if (aobx == nullptr) {
      event("client: cannot open " + p.path + ": " + obx_errmsg(obx_get_error()));
      return false;
    }
    // The file was opened under a registered name or the default, so the client's own vector has
    // to be set before the format checks below, which work on the file's target.
    aobx->target = target_;
    aobx->target_defaulted = 0;
    // Recorded before the format is known, so that close_all also closes a file that turns out to
    // be neither an object nor an archive.
    opened_.push_back(aobx);
    if (!obx_check_format(aobx, OBX_FORMAT_OBJECT) && !obx_check_format(aobx, OBX_FORMAT_ARCHIVE)) {
      event("client: " + p.path + ": " + obx_errmsg(obx_get_error()));
      return false;
    }
  }
  return true;
}

bool LinkClient::open_output(const std::string& path) {
  // Makes the output, gives it the first usable input's architecture, and creates the two tables
  // the link needs. The inputs must be open already. output_target_ takes precedence over target_
  // when a test has set it.
  output_path_ = path;
  const obx_target* vec = output_target_ != nullptr ? output_target_ : target_;
  output_ = obx_openw(keep_string(path), registered_name(vec));
  if (output_ == nullptr) {
    event("client: cannot create " + path + ": " + obx_errmsg(obx_get_error()));
    return false;
  }
  output_->target = vec;
  if (!obx_set_format(output_, OBX_FORMAT_OBJECT)) return false;
  switch (kind_) {
    case output_kind::executable:
      output_->flags |= OBX_EXECUTABLE | OBX_DEMAND_PAGED;
      break;
    case output_kind::shared:
    case output_kind::pie:
      output_->flags |= OBX_DYNAMIC;
      break;
    case output_kind::relocatable:
      break;
  }
  // The architecture of the first input.
  for (obx* in : opened_) {
    obx* first = in;
    // An archive has no architecture of its own, so its first member is asked. An archive that is
    // empty, or whose first member is not an object, is passed over for the next input.
    if (in->format == OBX_FORMAT_ARCHIVE) {
      first = in->target->openr_next_archived_file(in, nullptr);
      if (first == nullptr || !obx_check_format(first, OBX_FORMAT_OBJECT)) continue;
    }
    // An unknown architecture is what a new output has already.
    if (obx_get_arch(first) != obx_arch_unknown &&
        !output_->target->set_arch_mach(output_, obx_get_arch(first), obx_get_mach(first))) {
      event("client: the output takes no architecture of " + file_name(first));
      return false;
    }
    // The first usable input decides even if its architecture is unknown; later ones are not
    // looked at.
    break;
  }

  // The output is entered in the link information before its table is made, and the table is then
  // reachable from both info_ and the output. This has to be in place before add_inputs, whose
  // library calls work on that table.
  info_.output_obx = output_;
  info_.hash = output_->target->link_hash_table_create(output_);
  if (info_.hash == nullptr) {
    event("client: no link table: " + std::string(obx_errmsg(obx_get_error())));
    return false;
  }
  table_created_ = true;
  output_->link_table = info_.hash;
  if (!obx_section_already_linked_table_init()) {
    event("client: no already-linked table");
    return false;
  }
  // Set only after the table has been initialised, since close_all frees it on the strength of
  // this flag.
  already_linked_ready_ = true;
  return true;
}

void LinkClient::offer_sections(obx* aobx) {
  if (is_stub(aobx->target->section_already_linked)) return;
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next)
    aobx->target->section_already_linked(aobx, s, &info_);
}

// Reached through the add_archive_element callback while link_add_symbols is working on the
// archive. The member is put on linked_ and on the library's input chain together, so the two keep
// the same order, and its sections are offered before the library reads its symbols. A fatal
// message during that offer refuses the member.
bool LinkClient::on_archive_member(obx* member) {
  linked_.push_back(member);
  *info_.input_tail = member;
  info_.input_tail = &member->link_next;
  member->link_next = nullptr;
  offer_sections(member);
  return !fatal_;
}

bool LinkClient::add_inputs() {
  // The index ties an opened file to its options. An archive is not put on the input chain itself:
  // link_add_symbols pulls in the members it needs through the callback, and those are appended in
  // on_archive_member.
  for (size_t k = 0; k < opened_.size(); ++k) {
    obx* in = opened_[k];
    const input_options& options = pending_[k].options;
    if (in->format == OBX_FORMAT_OBJECT) {
      // These settings describe the file to the library and must be in place before
      // link_add_symbols below reads it.
      if (options.dyn_lib_class) obx_elf_set_dyn_lib_class(in, *options.dyn_lib_class);
      if (!options.dt_needed.empty())
        obx_elf_set_dt_needed_name(in, keep_string(options.dt_needed));
      if (options.gp_size) obx_set_gp_size(in, *options.gp_size);
      linked_.push_back(in);
      *info_.input_tail = in;
      info_.input_tail = &in->link_next;
      in->link_next = nullptr;
      // A shared object's sections are not copied into the output, so they have no part in the
      // duplicate check.
      if ((in->flags & OBX_DYNAMIC) == 0) offer_sections(in);
      if (fatal_) return false;
    }
    if (!is_stub(in->target->link_add_symbols) && !in->target->link_add_symbols(in, &info_)) {
      event("client: adding the symbols of " + file_name(in) +
            " failed: " + obx_errmsg(obx_get_error()));
      return false;
    }
    if (fatal_) return false;
    if (in->format == OBX_FORMAT_OBJECT && !is_stub(output_->target->merge_private_file_data) &&
        !output_->target->merge_private_file_data(in, output_)) {
      event("client: " + file_name(in) + " cannot be merged into the output");
      return false;
    }
  }
  return true;
}

LinkClient::placed_section* LinkClient::make_output_section(const output_section_spec* spec,
                                                            const std::string& name) {
  // The "anyway" form makes a new section even if the name is taken, which a relocatable link
  // needs for several group sections of one name.
  obx_section* sec = obx_make_section_anyway_with_flags(output_, keep_string(name), 0);
  if (sec == nullptr) {
    event("client: cannot make output section " + name);
    return nullptr;
  }
  // An output section is its own output section, so symbols that assign_symbols defines relative
  // to it resolve like those of an input.
  sec->output_section = sec;
  placed_section p;
  p.spec = spec;
  p.section = sec;
  p.name = name;
  // One list of inputs per rule keeps the rules' order in the output: lay_out joins the lists rule
  // by rule. Sections without a table entry get a single list.
  p.rule_inputs.resize(spec != nullptr ? spec->rules.size() : 1);
  placed_.push_back(std::move(p));
  // Callers keep this address in table_placed_ and by_name_placed_ while more sections are added,
  // so placed_ must be a container that does not move its elements when it grows at the end.
  return &placed_.back();
}

bool LinkClient::place_section(obx_section* isec, const layout& table) {
  // Makes repeated calls harmless: map_sections and each lay_out go over the inputs again, and
  // sections that already have a place are left alone. Discarded sections count as placed too,
  // since they point at the absolute section.
  if (isec->output_section != nullptr) return true;
  // A relocatable link keeps excluded sections, except under garbage collection, where the flag
  // may mean that nothing refers to them.
  if ((isec->flags & SEC_EXCLUDE) != 0 && (!info_.relocatable || info_.gc_sections_on)) {
    isec->output_section = obx_abs_section_ptr;
    return true;
  }

  placed_section* target = nullptr;
  size_t rule_index = 0;
  // Group sections matter only to a later link, so a final link drops them. In a relocatable one
  // each gets an output section of its own, and as target is then set the rules below are skipped.
  if ((isec->flags & SEC_GROUP) != 0) {
    if (!info_.relocatable) {
      isec->output_section = obx_abs_section_ptr;
      return true;
    }
    target = make_output_section(nullptr, isec->name);
    if (target == nullptr) return false;
    target->group = true;
  }

  // The first matching rule wins, in table order and then in rule order, so a narrow pattern has
  // to stand before a wide one that would also match.
  for (size_t k = 0; target == nullptr && k < table_placed_.size(); ++k) {
    placed_section& p = *table_placed_[k];
    for (size_t r = 0; r < p.spec->rules.size(); ++r) {
      const section_rule& rule = p.spec->rules[r];
      if (!rule_matches(rule, isec)) continue;
      if (rule.keep) isec->flags |= SEC_KEEP;
      if (!rule.by_name) {
        target = &p;
        rule_index = r;
        break;
      }
      // A by-name rule makes one output section per input section name. With a pattern ".text.*",
      // the inputs .text.a and .text.b go to two output sections of those names, while a second
      // .text.a joins the first through this map.
      const auto known = by_name_placed_.find({p.spec, isec->name});
      if (known != by_name_placed_.end()) target = known->second;
      if (target == nullptr) {
        const output_section_spec* spec = p.spec;
        target = make_output_section(spec, isec->name);
        if (target == nullptr) return false;
        target->by_name_of = spec;
        // Whatever by-name rule matched, its inputs share one list here, which is why rule_index
        // is set to 0 below.
        target->rule_inputs.assign(1, {});
        by_name_placed_[{spec, isec->name}] = target;
      }
      rule_index = 0;
      break;
    }
  }

  if (target == nullptr) {
    // The discard rules are tried after the table's own, so a section both would match is kept.
    // What no rule names is dropped if it takes no memory at run time.
    for (const section_rule& rule : table.discard) {
      if (rule_matches(rule, isec)) {
        isec->output_section = obx_abs_section_ptr;
        return true;
      }
    }
    if ((isec->flags & SEC_ALLOC) == 0) {
      isec->output_section = obx_abs_section_ptr;
      return true;
    }
    // An empty section needs no rule yet, but a linker-made one may be given a size later. It is
    // parked on unplaced_, and lay_out looks at it again.
    if (isec->size == 0) {
      isec->output_section = obx_abs_section_ptr;
      unplaced_.push_back(isec);
      return true;
    }
    // The dynamic sections the link made and sized go where a linker puts
    // them without a script rule.
    if ((isec->flags & SEC_LINKER_CREATED) != 0) target = linker_made_output_section(isec->name);
    if (target == nullptr) {
      event("client: no rule places " + file_name(isec->owner) + "(" + section_name(isec) + ")");
      failed_ = true;
      return false;
    }
  }

  obx_section* osec = target->section;
  constexpr uint32_t taken = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_DATA | SEC_HAS_CONTENTS |
                             SEC_THREAD_LOCAL | SEC_DEBUGGING | SEC_SMALL_DATA | SEC_NEVER_LOAD |
                             SEC_GROUP | SEC_LINK_ONCE | SEC_LINK_DUPLICATES;
  // The first input sets the flags and later ones add to them. Read-only is treated the other way
  // round: it comes from the first input and is lost at the first writable one, so a read-only
  // input followed by a writable one gives a writable section, and a further read-only input does
  // not change that back.
  if (!osec->linker_has_input) {
    osec->flags = isec->flags & (taken | SEC_READONLY);
  } else {
    osec->flags |= isec->flags & taken;
    // Writable as soon as one input is.
    if ((isec->flags & SEC_READONLY) == 0) osec->flags &= ~SEC_READONLY;
  }
  osec->linker_has_input = 1;
  isec->output_section = osec;
  target->rule_inputs[rule_index].push_back(isec);
  output_->target->init_private_section_data(isec->owner, isec, output_, osec, &info_);
  return true;
}

LinkClient::placed_section* LinkClient::linker_made_output_section(const std::string& name) {
  // Looks only among sections made here, so a table section of the same name whose rules did not
  // match is not reused.
  for (placed_section& p : placed_)
    if (p.linker_made && p.name == name) return &p;
  placed_section* p = make_output_section(nullptr, name);
  if (p != nullptr) p->linker_made = true;
  return p;
}

bool LinkClient::map_sections(const layout& table) {
  // The table's sections are made before any input is placed, since place_section tries rules
  // through table_placed_. The records keep pointers into the table, which must therefore outlive
  // the link and not be changed meanwhile.
  for (const output_section_spec& spec : table.sections) {
    placed_section* p = make_output_section(&spec, spec.name);
    if (p == nullptr) return false;
    table_placed_.push_back(p);
  }
  for (obx* in : linked_) {
    // Of a shared object only what the link made in it (it may be the
    // dynamic object) is placed; its own sections are never linked.
    const bool shared = (in->flags & OBX_DYNAMIC) != 0;
    for (obx_section* s = in->sections; s != nullptr; s = s->next)
      if ((!shared || (s->flags & SEC_LINKER_CREATED) != 0) && !place_section(s, table))
        return false;
  }
  return true;
}

bool LinkClient::lay_out(const layout& table) {
  // Sections made since the mapping (the linker-made ones) are mapped now.
  for (obx* in : linked_) {
    const bool shared = (in->flags & OBX_DYNAMIC) != 0;
    for (obx_section* s = in->sections; s != nullptr; s = s->next)
      if ((!shared || (s->flags & SEC_LINKER_CREATED) != 0) && !place_section(s, table))
        return false;
  }
  // Sized since the mapping: a linker-made one is placed now, any other
  // had to stay empty.
  std::vector<obx_section*> still_unplaced;
  // Goes over the empty sections parked by place_section. Those with a size by now are placed, and
  // the rest wait for the next layout.
  for (obx_section* s : unplaced_) {
    if (s->size == 0) {
      still_unplaced.push_back(s);
      continue;
    }
    if ((s->flags & SEC_LINKER_CREATED) == 0) {
      event("client: no rule places " + file_name(s->owner) + "(" + section_name(s) + ")");
      failed_ = true;
      return false;
    }
    // Cleared because place_section returns at once for a section that has an output section. As
    // the size is not zero here, the call cannot append to unplaced_ while this loop walks it.
    s->output_section = nullptr;
    if (!place_section(s, table)) return false;
  }
  unplaced_ = std::move(still_unplaced);

  // The output's list in table order: each table section followed by the
  // sections its by-name rules made, then the group sections.
  std::vector<placed_section*> order;
  for (const output_section_spec& spec : table.sections) {
    for (placed_section& p : placed_)
      if (p.spec == &spec && p.by_name_of == nullptr) order.push_back(&p);
    for (placed_section& p : placed_)
      if (p.by_name_of == &spec) order.push_back(&p);
  }
  // Linker-made sections without a rule follow the whole table; lld_script writes them in the same
  // position.
  for (placed_section& p : placed_)
    if (p.linker_made) order.push_back(&p);
  for (placed_section& p : placed_)
    if (p.group) order.push_back(&p);

  // A section taken out while it was empty comes back once an input of it
  // has contents: the dynamic sizing fills linker-made sections after the
  // first layout.
  for (placed_section* p : order) {
    if (!p->removed) continue;
    for (const auto& list : p->rule_inputs)
      for (const obx_section* isec : list)
        if (isec->size != 0 && (isec->flags & SEC_EXCLUDE) == 0) p->removed = false;
    // Undoes the flag set when the section was dropped, before the list is rebuilt.
    if (!p->removed) p->section->flags &= ~SEC_EXCLUDE;
  }

  obx_section* prev = nullptr;
  // The list is rebuilt from nothing on each layout, with dropped sections left out, so the order
  // does not depend on when a section was made.
  output_->sections = nullptr;
  uint32_t count = 0;
  for (placed_section* p : order) {
    if (p->removed) continue;
    obx_section* s = p->section;
    s->prev = prev;
    s->next = nullptr;
    if (prev != nullptr)
      prev->next = s;
    else
      output_->sections = s;
    prev = s;
    ++count;
  }
  output_->section_last = prev;
  output_->section_count = count;

  bool removed_any = false;
  obx_vma dot = 0;
  bool first_by_name = true;
  const output_section_spec* last_spec = nullptr;
  // Assigns addresses in list order. dot is the end of the section before, and each section is
  // computed anew from its inputs' present sizes, so the layout can be repeated after sizing or
  // relaxation changes them.
  for (placed_section* p : order) {
    if (p->removed) continue;
    obx_section* osec = p->section;
    std::vector<obx_section*> inputs;
    for (auto& list : p->rule_inputs) inputs.insert(inputs.end(), list.begin(), list.end());
    // A merged section that kept nothing takes no room: another section of
    // its group holds its entities.
    std::erase_if(inputs, [](const obx_section* isec) {
      return isec->info_kind == 2 && (isec->flags & SEC_EXCLUDE) != 0;
    });

    uint32_t power = 0;
    // Stays true for a section that received no inputs at all, so an unused table entry is dropped
    // like one whose inputs are empty.
    bool all_empty = true;
    for (obx_section* isec : inputs) {
      power = std::max(power, isec->alignment_power);
      if (isec->size != 0) all_empty = false;
    }
    // Only the first section a by-name rule makes takes the table's
    // address; the others follow it.
    if (p->spec != last_spec) first_by_name = true;
    last_spec = p->spec;
    const bool own_address = p->spec != nullptr && p->spec->address && first_by_name;
    first_by_name = false;
    // A section without an address of its own starts at the end of the one before, rounded up to
    // its strictest input: with dot at 0x1013 and a power of 4 it starts at 0x1020. An address
    // from the table is taken as it is. In a relocatable output sections start at 0.
    obx_vma addr = own_address ? *p->spec->address : align_up(dot, power);
    if (info_.relocatable) addr = 0;

    if (all_empty) {
      // As ld.lld drops it. Its place stays known: the symbols defined in
      // it move to a neighbour at the same address.
      osec->vma = addr;
      osec->lma = addr;
      for (obx_section* isec : inputs) isec->output_offset = 0;
      osec->flags |= SEC_EXCLUDE;
      remove_output_section(output_, osec);
      p->removed = true;
      removed_any = true;
      continue;
    }

    // Forgets the pieces of an earlier layout; without this a second pass would append the same
    // inputs again.
    osec->map_head = nullptr;
    osec->map_tail = nullptr;
    // Pieces only for what is written, and for thread-local sections, whose
    // size in memory the writer takes from their last piece.
    const bool pieces = (osec->flags & (SEC_HAS_CONTENTS | SEC_THREAD_LOCAL)) != 0;
    const uint32_t fill = p->spec != nullptr ? p->spec->fill : 0;
    obx_vma offset = 0;
    for (obx_section* isec : inputs) {
      // Each input starts at its own alignment. After 6 bytes, an input with power 3 goes to
      // offset 8, and the 2 bytes between become a fill piece if the section has contents in the
      // file.
      const obx_vma at = align_up(offset, isec->alignment_power);
      if (at > offset && (osec->flags & SEC_HAS_CONTENTS) != 0) {
        obx_link_order* lo = obx_new_link_order(output_, osec);
        auto* bytes = static_cast<uint8_t*>(obx_alloc(output_, 4));
        if (lo == nullptr || bytes == nullptr) return false;
        // ld.lld writes the fill word big-endian, from the start of each
        // gap.
        obx_putb32(fill, bytes);
        lo->kind = obx_data_link_order;
        lo->offset = offset;
        lo->size = at - offset;
        lo->data.fill = bytes;
        lo->data.fill_size = 4;
      }
      offset = at;
      isec->output_offset = offset;
      if (pieces) {
        obx_link_order* lo = obx_new_link_order(output_, osec);
        if (lo == nullptr) return false;
        lo->kind = obx_indirect_link_order;
        lo->offset = offset;
        lo->size = isec->size;
        lo->section = isec;
      }
      offset += isec->size;
    }
    osec->vma = addr;
    osec->lma = addr;
    osec->alignment_power = power;
    // The size includes the gaps before inputs but no padding after the last one; the next
    // section's alignment provides for that.
    if (!obx_set_section_size(output_, osec, offset)) return false;
    dot = addr + offset;
  }
  // Done once after the loop, when the remaining sections have their addresses, because the
  // symbols of dropped sections are moved to neighbours.
  if (removed_any) _obx_fix_excluded_sec_syms(output_, &info_);
  return true;
}

bool LinkClient::define_commons() {
  // A relocatable output keeps its commons for the final link to allocate.
  if (info_.relocatable || is_stub(output_->target->define_common_symbol)) return true;
  struct walk {
    LinkClient* client;
    bool ok;
  } w{this, true};
  // The lambda captures nothing, since the traversal takes a plain function and a data pointer. A
  // false return ends the walk, and the failure itself is carried back in ok.
  obx_link_hash_traverse(
      info_.hash,
      [](obx_link_hash_symbol* h, void* data) {
        auto* w = static_cast<walk*>(data);
        if (h->kind != obx_link_hash_common) return true;
        obx* out = w->client->output_;
        if (!out->target->define_common_symbol(out, &w->client->info_, h)) {
          w->ok = false;
          return false;
        }
        return true;
      },
      &w);
  return w.ok;
}

bool LinkClient::assign_symbols(const layout& table) {
  auto eval = [&](const term& t, obx_vma* value, obx_section** sec) {
    switch (t.what) {
      case term::kind::number:
        *value = t.number;
        *sec = obx_abs_section_ptr;
        return true;
      case term::kind::addr: {
        // Looks through the output's list, so ADDR of a section dropped as empty cannot be
        // evaluated and fails the link.
        obx_section* s = output_section(t.name);
        if (s == nullptr) return false;
        *value = s->vma;
        *sec = s;
        return true;
      }
      case term::kind::symbol: {
        obx_link_hash_symbol* h =
            obx_link_hash_lookup(info_.hash, t.name.c_str(), false, false, true);
        return h != nullptr && symbol_address(h, value, sec);
      }
    }
    return false;
  };
  for (const assignment& a : table.assignments) {
    obx_vma value;
    obx_section* sec;
    if (!eval(a.first, &value, &sec)) {
      event("client: cannot evaluate " + a.name);
      return false;
    }
    if (a.op != 0) {
      obx_vma v2;
      obx_section* sec2;
      if (!eval(a.second, &v2, &sec2)) {
        event("client: cannot evaluate " + a.name);
        return false;
      }
      // The section stays that of the first term. With .got at 0x2000, ADDR(.got) + 0x8000 gives
      // 0xa000 in .got, which is stored below as 0x8000 relative to the section.
      value = a.op == '+' ? value + v2 : value - v2;
    }
    // A plain assignment creates the symbol if there is none; PROVIDE only looks, and a name
    // nobody mentioned is passed over.
    obx_link_hash_symbol* h =
        obx_link_hash_lookup(info_.hash, a.name.c_str(), !a.provide, true, false);
    if (h == nullptr) {
      if (a.provide) continue;
      return false;
    }
    // PROVIDE defines only what is referenced and not defined; recording
    // the assignment has already turned such a reference into a new entry.
    if (a.provide && h->kind != obx_link_hash_undefined && h->kind != obx_link_hash_undefweak &&
        h->kind != obx_link_hash_new)
      continue;
    h->kind = obx_link_hash_defined;
    h->def_section = sec;
    // Stored relative to the section, since symbol_address adds the section's address back. A
    // later layout that moves the section thus carries the symbol along.
    h->def_value = obx_is_abs_section(sec) ? value : value - sec->vma;
    if (elf_link_hash_table* htab = elf_hash_table(&info_)) {
      (void)htab;
      auto* eh = reinterpret_cast<elf_link_hash_symbol*>(h);
      eh->defined_regular = 1;
      eh->non_elf = 0;
      // Visibility is held in the low two bits of st_other; the mask replaces those and keeps the
      // others, so 0x60 becomes 0x62.
      if (a.hidden) eh->st_other = static_cast<uint8_t>((eh->st_other & ~3) | STV_HIDDEN);
    }
  }
  return true;
}

// The PowerPC operations a linker runs itself, after adding the inputs;
// the VxWorks table keeps its own PLT layout.
bool LinkClient::select_plt_layout() {
  // A link whose table is not the PowerPC one has nothing to choose, and that counts as success.
  // The same holds for VxWorks and for a test that switched these steps off.
  ppc_link_symbol_table* htab = ppc_hash_table(&info_);
  if (htab == nullptr || htab->vxworks || !powerpc_.run) return true;
  const bool amigaos = std::strcmp(target_->name, "elf32-amigaos") == 0;
  const auto style = static_cast<ppc_plt_layout>(powerpc_.plt_style);
  plt_layout_ = amigaos ? ppc_elf_amigaos_select_plt_layout(output_, &info_, style,
                                                            powerpc_.emit_stub_symbols)
                        : ppc_elf_select_plt_layout(output_, &info_, style,
                                                    powerpc_.emit_stub_symbols);
  // A negative layout is the library's sign of failure. Any other value is kept in plt_layout_.
  if (plt_layout_ < 0) event("client: selecting the PLT layout failed");
  return plt_layout_ >= 0;
}

// Before the dynamic sizing, which allocates GOT words from the masks.
bool LinkClient::optimize_tls() {
  if (ppc_hash_table(&info_) == nullptr || !powerpc_.run) return true;
  const bool amigaos = std::strcmp(target_->name, "elf32-amigaos") == 0;
  // A null section can simply mean that the link has no thread-local data. Clearing the error
  // first lets the test below tell that apart from a real failure.
  obx_set_error(obx_error_no_error);
  obx_section* tls = amigaos ? ppc_elf_amigaos_tls_setup(output_, &info_,
                                                         powerpc_.no_tls_get_addr_opt)
                             : ppc_elf_tls_setup(output_, &info_, powerpc_.no_tls_get_addr_opt);
  if (tls == nullptr && obx_get_error() != obx_error_no_error) {
    event("client: the TLS set-up failed: " + std::string(obx_errmsg(obx_get_error())));
    return false;
  }
  // The set-up above has run even when the optimisation itself is not wanted.
  if (!powerpc_.tls_optimize) return true;
  if (!(amigaos ? ppc_elf_amigaos_tls_optimize(output_, &info_)
                : ppc_elf_tls_optimize(output_, &info_))) {
    event("client: the TLS optimisation failed: " + std::string(obx_errmsg(obx_get_error())));
    return false;
  }
  return true;
}

// Lets the back end change section sizes until it has no more to do. Whenever a section asks for
// another turn, the whole output is laid out again, because new sizes move what follows and
// distances have to be judged anew. A relocatable output is skipped unless the test asks for it.
bool LinkClient::relax() {
  if (info_.relocatable && !relax_relocatable_) return true;
  // Bounds the work in case two sections keep undoing each other's changes; reaching the limit
  // fails the link.
  for (int round = 0; round < 100; ++round) {
    bool again_any = false;
    for (obx* in : linked_) {
      if ((in->flags & OBX_DYNAMIC) != 0 || is_stub(in->target->relax_section)) continue;
      for (obx_section* s = in->sections; s != nullptr; s = s->next) {
        // Discarded or unmapped sections have no address to measure distances from.
        if (s->output_section == nullptr || obx_is_abs_section(s->output_section)) continue;
        bool again = false;
        if (!in->target->relax_section(in, s, &info_, &again)) return false;
        again_any |= again;
      }
    }
    if (fatal_) return false;
    if (!again_any) return true;
    if (!lay_out(*current_table_)) return false;
  }
  event("client: relaxation does not settle");
  return false;
}

bool LinkClient::run_to_layout(const layout& table, const std::string& path) {
  // Kept as a pointer for relax and plan_segments, which run after this method returns, so the
  // caller's table has to live until they are done.
  current_table_ = &table;
  // 1 and 2: the inputs are recognised before the output is made, which
  // takes the first one's architecture.
  if (!open_inputs() || !open_output(path)) return false;
  if (!add_inputs()) return false;
  if (!select_plt_layout()) return false;

  // 3: what the script's assignments do to their symbols before any value
  // is known (an ELF table only; the operation is a no-op on others).
  for (const assignment& a : table.assignments) {
    if (!obx_elf_record_link_assignment(output_, &info_, a.name.c_str(), a.provide, a.hidden)) {
      event("client: recording the assignment to " + a.name +
            " failed: " + obx_errmsg(obx_get_error()));
      return false;
    }
  }

  // 4: garbage collection, then the mapping.
  if (info_.gc_sections_on && !is_stub(output_->target->gc_sections)) {
    // As in a linker script, KEEP rules make roots.
    for (obx* in : linked_)
      for (obx_section* s = in->sections; s != nullptr; s = s->next)
        for (const output_section_spec& spec : table.sections)
          for (const section_rule& rule : spec.rules)
            if (rule.keep && rule_matches(rule, s)) s->flags |= SEC_KEEP;
    keep_chain_.clear();
    std::vector<std::string> names = keep_names_;
    if (!table.entry.empty()) names.push_back(table.entry);
    // Sized in full before it is linked up, because the entries point at one another and growth of
    // the vector would move them. The entry symbol is added to the names, so its section survives
    // the collection.
    keep_chain_.resize(names.size());
    for (size_t k = 0; k < names.size(); ++k) {
      keep_chain_[k].name = keep_string(names[k]);
      keep_chain_[k].next = k + 1 < names.size() ? &keep_chain_[k + 1] : nullptr;
    }
    info_.gc_keep_list = keep_chain_.empty() ? nullptr : &keep_chain_[0];
    if (!output_->target->gc_sections(output_, &info_)) return false;
  }
  // The link's .eh_frame_hdr, made in the first input for the mapping to
  // place.
  elf_link_hash_table* eh_htab = elf_hash_table(&info_);
  if (info_.build_eh_frame_hdr && !info_.relocatable && eh_htab != nullptr && !linked_.empty() &&
      eh_htab->eh_info.hdr_sec == nullptr) {
    obx_section* hdr = obx_make_section_with_flags(
        linked_.front(), ".eh_frame_hdr",
        SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_LINKER_CREATED);
    if (hdr == nullptr) return false;
    hdr->alignment_power = 2;
    eh_htab->eh_info.hdr_sec = hdr;
  }
  if (!map_sections(table)) return false;
  // Until the dynamic sizing decides it: whether .eh_frame_hdr stays, and
  // with a search table, is known before discarding sizes it.
  if (eh_htab != nullptr && eh_htab->eh_info.hdr_sec != nullptr &&
      !_obx_elf_maybe_strip_eh_frame_hdr(&info_))
    return false;

  // 6: commons.
  if (!define_commons()) return false;

  // Comes after the commons have been given sections and before the dynamic sizing below.
  if (!optimize_tls()) return false;

  // 7: the dynamic sizing before the layout.
  if (size_dynamic_) {
    obx_section* interp = nullptr;
    if (!obx_elf_size_dynamic_sections(output_, soname_.empty() ? nullptr : soname_.c_str(),
                                       nullptr, nullptr, nullptr, nullptr, nullptr, &info_,
                                       &interp)) {
      event("client: sizing the dynamic sections failed: " +
            std::string(obx_errmsg(obx_get_error())));
      return false;
    }
  }

  // 8: the stabs and call-frame entries of discarded code.
  if (elf_hash_table(&info_) != nullptr) obx_elf_discard_info(output_, &info_);

  // 9: merging. The ELF operation refuses a table of another kind, which
  // is what the generic ELF vectors link with: they merge nothing.
  const bool merges =
      output_->target->flavour != obx_target_elf_flavour || elf_hash_table(&info_) != nullptr;
  if (merges && !is_stub(output_->target->merge_sections) &&
      !output_->target->merge_sections(output_, &info_)) {
    event("client: merging sections failed: " + std::string(obx_errmsg(obx_get_error())));
    return false;
  }

  // 10: the layout, then the assignments' values.
  if (!lay_out(table) || !assign_symbols(table)) return false;
  // 11: .dynsym, the hash sections and .dynstr, which the layout then
  // makes room for.
  if (size_dynamic_) {
    if (!obx_elf_size_dynsym_hash_dynstr(output_, &info_)) {
      event("client: sizing .dynsym failed: " + std::string(obx_errmsg(obx_get_error())));
      return false;
    }
    // The dynamic symbol and string sections have their sizes only now, which shifts the sections
    // after them. Layout and assignments are therefore run a second time.
    if (!lay_out(table) || !assign_symbols(table)) return false;
  }
  return !fatal_;
}

bool LinkClient::plan_segments() {
  if (kind_ == output_kind::relocatable || output_->target->flavour != obx_target_elf_flavour)
    return true;
  // Reads addresses, so it must follow the last layout. With the first section at 0x3000 and the
  // last at 0x3800 of size 0x100, the range is 0x3000 to 0x3900. Naming a section that was dropped
  // as empty is an error.
  if (current_table_ != nullptr && !current_table_->relro_first.empty()) {
    const obx_section* first = output_section(current_table_->relro_first);
    const obx_section* last = output_section(current_table_->relro_last);
    if (first == nullptr || last == nullptr) {
      event("client: no output section " +
            (first == nullptr ? current_table_->relro_first : current_table_->relro_last) +
            " for the read-only-after-relocation range");
      return false;
    }
    info_.want_relro_segment = 1;
    info_.relro_range_start = first->vma;
    info_.relro_range_end = last->vma + last->size;
  }
  // With a link context the writer plans no segments itself.
  return _obx_elf_map_sections_to_segments(output_, &info_);
}

// Stops with addresses and segments fixed and nothing written; close_all later discards the
// output. No relaxation takes place, unlike in relax_only.
bool LinkClient::prepare(const layout& table, const std::string& path) {
  return run_to_layout(table, path) && plan_segments();
}

bool LinkClient::relax_only(const layout& table, const std::string& path) {
  return run_to_layout(table, path) && relax() && plan_segments();
}

bool LinkClient::partial(const layout& table, const std::string& path,
                         const std::function<bool(LinkClient&)>& write) {
  // Replaces the final link by the test's own write step. File positions are computed beforehand,
  // so that write can place contents. If it fails, the output is left open and close_all disposes
  // of it.
  if (!prepare(table, path)) return false;
  if (output_->target->flavour == obx_target_elf_flavour &&
      !_obx_elf_compute_section_file_positions(output_, &info_))
    return false;
  if (!write(*this)) return false;
  // Set before the close, so that close_all does not close the file a second time even if this
  // attempt fails.
  output_closed_ = true;
  const bool ok = obx_close(output_);
  output_ = nullptr;
  return ok;
}

bool LinkClient::link(const layout& table, const std::string& path) {
  // The complete link. Segments are planned after relaxation, since it may still move sections,
  // and the final link comes last because it writes contents at the addresses settled until then.
  if (!run_to_layout(table, path)) return false;
  if (!relax() || !plan_segments()) return false;

  // 13: the entry, the final link and the close.
  if (!table.entry.empty()) {
    obx_link_hash_symbol* h =
        obx_link_hash_lookup(info_.hash, table.entry.c_str(), false, false, true);
    obx_vma value;
    obx_section* sec;
    if (h == nullptr || !symbol_address(h, &value, &sec)) {
      event("client: no entry symbol " + table.entry);
      return false;
    }
    // The start address is the symbol's place in the output, which is known only after the layout
    // and relaxation.
    obx_set_start_address(output_, value);
  }
  if (is_stub(output_->target->final_link)) {
    event("client: the output vector has no final link");
    return false;
  }
  // Gives a test its chance to inspect or change the finished layout before contents are written.
  if (before_final_link_ && !before_final_link_(*this)) {
    event("client: the step before the final link failed");
    return false;
  }
  if (!output_->target->final_link(output_, &info_)) {
    event("client: the final link failed: " + std::string(obx_errmsg(obx_get_error())));
    return false;
  }
  if (fatal_) return false;
  output_closed_ = true;
  const bool closed = obx_close(output_);
  output_ = nullptr;
  if (!closed) {
    event("client: closing the output failed: " + std::string(obx_errmsg(obx_get_error())));
    return false;
  }
  // The file has been written and closed even when a non-fatal failure was recorded; the result
  // still reports it.
  return !failed_;
}

std::string LinkClient::lld_script(const layout& table) const {
  // Writes the table as a linker script. It has to be called after the mapping with the same table
  // object: by-name and linker-made sections are taken from placed_, whose records are matched by
  // the address of their table entry. An entry reads, for example, ".text 0x1000 : { *(.text) }
  // =0x60000000".
  std::ostringstream s;
  auto rule_text = [](const section_rule& rule, const std::string& only) {
    std::string t = rule.file + "(";
    if (!only.empty()) {
      t += only;
    } else {
      for (size_t k = 0; k < rule.sections.size(); ++k) t += (k != 0 ? " " : "") + rule.sections[k];
    }
    t += ")";
    return rule.keep ? "KEEP(" + t + ")" : t;
  };
  auto fill_text = [](uint32_t fill) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", fill);
    return std::string(buf);
  };
  s << "SECTIONS {\n";
  for (const output_section_spec& spec : table.sections) {
    s << "  " << spec.name;
    if (spec.address) s << " " << hex(*spec.address);
    s << " : {";
    bool any_by_name = false;
    for (const section_rule& rule : spec.rules) {
      if (rule.by_name) {
        any_by_name = true;
        continue;
      }
      s << " " << rule_text(rule, "");
    }
    s << " } =" << fill_text(spec.fill) << "\n";
    if (!any_by_name) continue;
    // A by-name rule has no direct script form here, so each section it made is written as an
    // entry of its own, with the section's exact name in place of the rule's patterns.
    for (const placed_section& p : placed_) {
      if (p.by_name_of != &spec) continue;
      const section_rule* rule = nullptr;
      for (const section_rule& r : spec.rules)
        if (r.by_name) rule = &r;
      s << "  " << p.name << " : { " << rule_text(*rule, p.name) << " } =" << fill_text(spec.fill)
        << "\n";
    }
  }
  for (const placed_section& p : placed_)
    if (p.linker_made) s << "  " << p.name << " : { *(" << p.name << ") }\n";
  if (!table.discard.empty()) {
    s << "  /DISCARD/ : {";
    for (const section_rule& rule : table.discard) s << " " << rule_text(rule, "");
    s << " }\n";
  }
  auto term_text = [](const term& t) {
    switch (t.what) {
      case term::kind::symbol:
        return t.name;
      case term::kind::addr:
        return "ADDR(" + t.name + ")";
      case term::kind::number:
        return hex(t.number);
    }
    return std::string();
  };
  // Assignments come after the output sections, in table order. A hidden provided one is written
  // as "PROVIDE_HIDDEN(x = ADDR(.got) + 0x8000);".
  for (const assignment& a : table.assignments) {
    std::string e = a.name + " = " + term_text(a.first);
    if (a.op != 0) e += std::string(" ") + a.op + " " + term_text(a.second);
    if (a.provide)
      e = (a.hidden ? "PROVIDE_HIDDEN(" : "PROVIDE(") + e + ")";
    else if (a.hidden)
      e = "HIDDEN(" + e + ")";
    s << "  " << e << ";\n";
  }
  s << "}\n";
  if (!table.entry.empty()) s << "ENTRY(" << table.entry << ")\n";
  return s.str();
}

std::string LinkClient::lld_command(const std::string& script, const std::string& out,
                                    const std::string& map) const {
  // A vector without a back-end record, or with no machine number, counts as generic and is linked
  // under the i386 emulation; others use the 32-bit PowerPC one.
  const auto* bed = static_cast<const elf_backend_record*>(target_->backend_data);
  const bool generic = bed == nullptr || bed->e_machine_value == EM_NONE;
  std::string c = std::string(LLVM_BIN) + "/ld.lld -m " + (generic ? "elf_i386" : "elf32ppc");
  switch (kind_) {
    case output_kind::executable:
      break;
    case output_kind::shared:
      c += " -shared";
      break;
    case output_kind::pie:
      c += " -pie";
      break;
    case output_kind::relocatable:
      c += " -r";
      break;
  }
  if (!soname_.empty()) c += " -soname " + soname_;
  if (!version_script_path_.empty()) c += " --version-script " + version_script_path_;
  if (info_.want_sysv_hash && info_.want_gnu_hash)
    c += " --hash-style=both";
  else if (info_.want_sysv_hash)
    c += " --hash-style=sysv";
  else if (info_.want_gnu_hash)
    c += " --hash-style=gnu";
  // The extra option makes ld.lld keep sections that are reached through __start_ and __stop_
  // symbols.
  if (info_.gc_sections_on) c += " --gc-sections -z nostart-stop-gc";
  if (info_.build_eh_frame_hdr) c += " --eh-frame-hdr";
  if (info_.emit_relocations) c += " --emit-relocs";
  if (info_.strip_mode == 3) c += " -s";
  if (info_.strip_mode == 1) c += " -S";
  if (info_.discard_mode == 3) c += " --discard-all";
  if (info_.discard_mode == 2) c += " --discard-locals";
  c += " -T " + script;
  // Inputs follow in the order they were added. Bit 0 of the library class turns on --as-needed,
  // switched off again right after so that it covers that one file. Paths are put in without
  // quoting, so they must hold no spaces or other characters special to the shell.
  for (const pending_input& p : pending_) {
    const bool as_needed = p.options.dyn_lib_class && (*p.options.dyn_lib_class & 1) != 0;
    if (as_needed) c += " --as-needed";
    c += " " + p.path;
    if (as_needed) c += " --no-as-needed";
  }
  c += " -o " + out;
  if (!map.empty()) c += " -Map=" + map;
  return c;
}

}  // namespace link_client
