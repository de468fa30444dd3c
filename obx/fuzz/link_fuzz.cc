// libFuzzer target: links up to four PowerPC inputs (objects, archives,
// shared objects) through the tests' link client, from one fixed layout
// table, the way a linker would: adding the symbols, collecting garbage,
// discarding call-frame entries of discarded code, merging, laying out,
// relocating and writing the output.
//
// Input: three option bytes, then each input file as a 32-bit big-endian
// size and its bytes (a short last size takes what is left).
//   byte 0: bits 0-1 the output (executable, shared, position-independent
//           executable, relocatable), bit 2 garbage collection, bit 3
//           .eh_frame_hdr, bit 4 emitted relocations, bit 5 the bss-plt
//           layout, bit 6 no TLS optimisation, bit 7 an entry symbol;
//   byte 1: bits 0-1 the vector (AmigaOS, the generic PowerPC one,
//           VxWorks), bit 2 combined dynamic relocations, bit 3 the SysV
//           hash section (else the GNU one), bit 4 both, bit 5 symbols
//           exported to the dynamic table, bits 6-7 the symbols left out
//           (none, debugging symbols, local symbols, all);
//   byte 2: bit 0 the small-data bases assigned (_SDA_BASE_ and
//           _SDA2_BASE_ 0x8000 past .sdata and .sdata2), bit 1
//           __ehdr_start provided (hidden) at 0x10000000.
// The inputs and the output are files in a directory of its own, removed
// at the end of the run. LINK_FUZZ_EVENTS=1 shows the library's reports,
// each link's result and the client's events.
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::layout;
using link_client::LinkClient;
using link_client::output_kind;
using link_client::output_section_spec;
using link_client::section_rule;

constexpr size_t max_inputs = 4;

std::string work_dir;
bool show_events = false;

std::string input_path(size_t k) { return work_dir + "/in" + std::to_string(k) + ".o"; }
std::string output_path() { return work_dir + "/out"; }

void remove_work_dir() {
  if (work_dir.empty()) return;
  for (size_t k = 0; k < max_inputs; ++k) unlink(input_path(k).c_str());
  unlink(output_path().c_str());
  rmdir(work_dir.c_str());
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

section_rule rule(std::initializer_list<std::string> names, bool keep = false,
                  bool by_name = false) {
  section_rule r{"*", names};
  r.keep = keep;
  r.by_name = by_name;
  return r;
}

output_section_spec spec(const char* name, std::optional<obx_vma> address,
                         std::initializer_list<section_rule> rules) {
  return output_section_spec{name, address, 0, rules};
}

// The sections of executables and shared objects in the usual order, the
// dynamic ones included, and then every other section under its own name,
// so that renamed sections still link.
layout make_table(bool entry, uint8_t assignments) {
  layout t;
  t.sections = {
      spec(".interp", 0x10000100, {rule({".interp"})}),
      spec(".hash", std::nullopt, {rule({".hash"})}),
      spec(".gnu.hash", std::nullopt, {rule({".gnu.hash"})}),
      spec(".dynsym", std::nullopt, {rule({".dynsym"})}),
      spec(".dynstr", std::nullopt, {rule({".dynstr"})}),
      spec(".gnu.version", std::nullopt, {rule({".gnu.version"})}),
      spec(".gnu.version_d", std::nullopt, {rule({".gnu.version_d"})}),
      spec(".gnu.version_r", std::nullopt, {rule({".gnu.version_r"})}),
      spec(".rela", std::nullopt, {rule({".rela.*"}, false, true)}),
      spec(".init", std::nullopt, {rule({".init"}, true)}),
      spec(".text", std::nullopt, {rule({".text", ".text.*"})}),
      spec(".fini", std::nullopt, {rule({".fini"}, true)}),
      spec(".glink", std::nullopt, {rule({".glink"})}),
      spec(".rodata", std::nullopt, {rule({".rodata", ".rodata.*"})}),
      spec(".sdata2", std::nullopt, {rule({".sdata2", ".sdata2.*"})}),
      spec(".sbss2", std::nullopt, {rule({".sbss2", ".sbss2.*"})}),
      spec(".eh_frame_hdr", std::nullopt, {rule({".eh_frame_hdr"})}),
      spec(".eh_frame", std::nullopt, {rule({".eh_frame"}, true)}),
      spec(".gcc_except_table", std::nullopt, {rule({".gcc_except_table", ".gcc_except_table.*"})}),
      spec(".tdata", 0x10020000, {rule({".tdata", ".tdata.*"})}),
      spec(".tbss", std::nullopt, {rule({".tbss", ".tbss.*"})}),
      spec(".ctors", std::nullopt, {rule({".ctors", ".ctors.*"}, true)}),
      spec(".dtors", std::nullopt, {rule({".dtors", ".dtors.*"}, true)}),
      spec(".init_array", std::nullopt, {rule({".init_array", ".init_array.*"}, true)}),
      spec(".fini_array", std::nullopt, {rule({".fini_array", ".fini_array.*"}, true)}),
      spec(".data.rel.ro", std::nullopt, {rule({".data.rel.ro", ".data.rel.ro.*"})}),
      spec(".dynamic", std::nullopt, {rule({".dynamic"})}),
      spec(".got2", std::nullopt, {rule({".got2"})}),
      spec(".got", std::nullopt, {rule({".got"})}),
      spec(".plt", std::nullopt, {rule({".plt"})}),
      spec(".data", std::nullopt, {rule({".data", ".data.*"})}),
      spec(".sdata", std::nullopt, {rule({".sdata", ".sdata.*"})}),
      spec(".sbss", std::nullopt, {rule({".sbss", ".sbss.*", ".dynsbss"})}),
      spec(".bss", std::nullopt, {rule({".bss", ".bss.*", "COMMON", ".dynbss"})}),
      spec(".debug", std::nullopt, {rule({".debug_*"}, false, true)}),
      spec(".other", 0x30000000, {rule({"*"}, false, true)}),
  };
  if (entry) t.entry = "_start";
  using link_client::assignment;
  using link_client::term;
  const term offset{term::kind::number, "", 0x8000};
  if ((assignments & 1) != 0) {
    t.assignments.push_back(
        assignment{"_SDA_BASE_", term{term::kind::addr, ".sdata", 0}, '+', offset});
    t.assignments.push_back(
        assignment{"_SDA2_BASE_", term{term::kind::addr, ".sdata2", 0}, '+', offset});
  }
  if ((assignments & 2) != 0) {
    assignment a{"__ehdr_start", term{term::kind::number, "", 0x10000000}, 0, term{}};
    a.provide = true;
    a.hidden = true;
    t.assignments.push_back(a);
  }
  return t;
}

const obx_target* vector_of(unsigned choice) {
  switch (choice) {
    case 1:
      return &obx_elf32_powerpc_vec;
    case 2:
      return &obx_elf32_powerpc_vxworks_vec;
    default:
      return &obx_elf32_amigaos_vec;
  }
}

// Links whose layout spans more than a few megabytes, or is aligned that
// coarsely, stop before the final link: the sizes and alignments are the
// inputs' own (a merged string section aligned to 2^30 takes 2^30 bytes a
// string), and their zero fill would only make the run slow and the
// output large.
bool layout_is_small(LinkClient& client) {
  constexpr obx_vma max_size = 4 << 20;
  constexpr unsigned max_alignment_power = 16;
  obx_vma total = 0;
  for (obx_section* s = client.output()->sections; s != nullptr; s = s->next) {
    if (s->alignment_power > max_alignment_power || s->size > max_size) return false;
    total += s->size;
    if (total > 4 * max_size) return false;
  }
  for (obx* in : client.inputs())
    for (obx_section* s = in->sections; s != nullptr; s = s->next)
      if (s->alignment_power > max_alignment_power) return false;
  return true;
}

// Uninstrumented, so that the fuzzer does not learn the text and put it
// into inputs.
__attribute__((no_sanitize("coverage"))) bool is_internal_error(const char* fmt) {
  static const char text[] = "internal error, aborting";
  for (const char* p = fmt; *p != '\0'; ++p) {
    size_t i = 0;
    while (text[i] != '\0' && p[i] == text[i]) ++i;
    if (text[i] == '\0') return true;
  }
  return false;
}

// The library's reports go nowhere (to the standard error with
// LINK_FUZZ_EVENTS=1), but for an internal error: the library ends the
// process there, which is a fault the run must show with its input, so it
// becomes a crash.
void fuzz_error_handler(const char* fmt, ...) {
  if (!is_internal_error(fmt)) {
    // The library's own conversions (%B, %A) are not printf's: the format
    // alone.
    if (show_events) std::fprintf(stderr, "report: %s\n", fmt);
    return;
  }
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  abort();
}

void quiet_assert(const char*, const char*, const char*, int) {}

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  obx_init();
  obx_set_assert_handler(quiet_assert);
  const char* tmp = getenv("TMPDIR");
  std::string templ =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/link-fuzz-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    std::perror("link_fuzz: mkdtemp");
    abort();
  }
  work_dir = templ;
  show_events = getenv("LINK_FUZZ_EVENTS") != nullptr;
  atexit(remove_work_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t opt0 = data[0];
  const uint8_t opt1 = data[1];
  const uint8_t opt2 = data[2];
  size_t at = 3;
  size_t count = 0;
  while (count < max_inputs && at < size) {
    size_t n = size - at;
    if (n >= 4) {
      const uint32_t want = be32(data + at);
      at += 4;
      n = size - at;
      if (want < n) n = want;
    } else {
      at = size;
      n = 0;
    }
    if (!write_file(input_path(count), data + at, n)) abort();
    at += n;
    ++count;
  }
  if (count == 0) return 0;

  static const output_kind kinds[] = {output_kind::executable, output_kind::shared,
                                      output_kind::pie, output_kind::relocatable};
  const layout table = make_table((opt0 & 0x80) != 0, opt2);
  {
    LinkClient client(vector_of(opt1 & 3), kinds[opt0 & 3]);
    // In place of the client's handler, which records reports as events.
    obx_set_error_handler(fuzz_error_handler);
    obx_link_info& info = client.info();
    info.gc_sections_on = (opt0 & 0x04) != 0;
    info.build_eh_frame_hdr = (opt0 & 0x08) != 0;
    info.emit_relocations = (opt0 & 0x10) != 0;
    info.combine_relocs = (opt1 & 0x04) != 0;
    info.want_sysv_hash = (opt1 & 0x18) != 0;
    info.want_gnu_hash = (opt1 & 0x18) != 0x08;
    info.export_all_dynamic = (opt1 & 0x20) != 0;
    switch (opt1 >> 6) {
      case 1:
        info.strip_mode = 1;
        break;
      case 2:
        info.discard_mode = 2;
        break;
      case 3:
        info.strip_mode = 3;
        break;
    }
    info.warn_textrel_in_shared = 1;
    client.powerpc().plt_style = (opt0 & 0x20) != 0 ? 1 : 2;
    client.powerpc().tls_optimize = (opt0 & 0x40) == 0;
    client.before_final_link(layout_is_small);
    for (size_t k = 0; k < count; ++k) client.add_input(input_path(k));
    const bool linked = client.link(table, output_path());
    // For a look at what a saved input does: LINK_FUZZ_EVENTS=1.
    if (show_events) {
      std::fprintf(stderr, "link: %s\n", linked ? "done" : "failed");
      for (const std::string& e : client.events()) std::fprintf(stderr, "  %s\n", e.c_str());
    }
  }
  for (size_t k = 0; k < count; ++k) unlink(input_path(k).c_str());
  unlink(output_path().c_str());
  return 0;
}
