// libFuzzer target: recognise the input as S-records, symbol S-records,
// Tektronix hex and Intel hex, each vector named in turn, and read what a
// program could ask of it: every section's contents (whole, in pieces and
// at its end), the symbols, their summaries and how they print.
//
// The input is handed to the library through caller callbacks, so no file
// is written per run.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "obx/core/format.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

struct input {
  const uint8_t* data;
  size_t size;
};

// Limits that keep one run short without hiding any code path: a
// Tektronix section may claim any range, and is read in pieces of it.
constexpr obx_size_type max_read = 1 << 16;
constexpr int max_sections = 64;
constexpr int64_t max_symbols = 4096;

void* open_input(obx*, void* closure) { return closure; }

file_ptr pread_input(obx*, void* stream, void* buf, file_ptr nbytes, file_ptr offset) {
  const auto* in = static_cast<const input*>(stream);
  if (offset < 0 || static_cast<uint64_t>(offset) >= in->size) return 0;
  size_t avail = in->size - static_cast<size_t>(offset);
  size_t n = static_cast<uint64_t>(nbytes) < avail ? static_cast<size_t>(nbytes) : avail;
  memcpy(buf, in->data + offset, n);
  return static_cast<file_ptr>(n);
}

int stat_input(obx*, void* stream, struct stat* sb) {
  *sb = {};
  sb->st_size = static_cast<off_t>(static_cast<const input*>(stream)->size);
  sb->st_mode = S_IFREG | 0644;
  return 0;
}

void quiet(const char*, ...) {}

void read_sections(obx* aobx, std::vector<uint8_t>& buf) {
  int n = 0;
  for (obx_section* s = aobx->sections; s != nullptr && n < max_sections; s = s->next, ++n) {
    const obx_size_type size = s->size < max_read ? s->size : max_read;
    buf.resize(size + 1);
    obx_get_section_contents(aobx, s, buf.data(), 0, size);
    if (size >= 2) obx_get_section_contents(aobx, s, buf.data(), 1, size - 2);
    if (s->size > 0)
      obx_get_section_contents(aobx, s, buf.data(), static_cast<file_ptr>(s->size - 1), 1);
    // Beyond the end: refused, never read.
    aobx->target->get_section_contents(aobx, s, buf.data(), static_cast<file_ptr>(s->size), 1);
  }
}

void read_symbols(obx* aobx) {
  const int64_t storage = aobx->target->get_symtab_upper_bound(aobx);
  if (storage <= 0 || storage > max_symbols * static_cast<int64_t>(sizeof(obx_symbol*))) return;
  auto** syms = static_cast<obx_symbol**>(malloc(static_cast<size_t>(storage)));
  if (syms == nullptr) return;
  const int64_t count = aobx->target->canonicalize_symtab(aobx, syms);
  FILE* sink = fopen("/dev/null", "w");
  for (int64_t i = 0; i < count; ++i) {
    obx_symbol_info_record info{};
    aobx->target->get_symbol_info(aobx, syms[i], &info);
    if (sink != nullptr)
      for (obx_print_symbol_type how :
           {obx_print_symbol_name, obx_print_symbol_more, obx_print_symbol_all})
        aobx->target->print_symbol(aobx, sink, syms[i], how);
  }
  if (sink != nullptr) fclose(sink);
  free(syms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready =
      (obx_set_error_handler(quiet),
       obx_set_assert_handler([](const char*, const char*, const char*, int) {}), true);
  (void)ready;
  static const obx_target* const vectors[] = {&srec_vec, &symbolsrec_vec, &tekhex_vec, &ihex_vec};
  static const obx_target* const none[] = {nullptr};

  std::vector<uint8_t> buf;
  for (const obx_target* vector : vectors) {
    input in{data, size};
    obx* aobx =
        obx_openr_iovec("input", vector->name, open_input, &in, pread_input, nullptr, stat_input);
    if (aobx == nullptr) continue;
    const obx_target* only[] = {vector, nullptr};
    if (_obx_check_format_matches_over(aobx, OBX_FORMAT_OBJECT, nullptr, {only, nullptr, none})) {
      read_sections(aobx, buf);
      read_symbols(aobx);
    }
    obx_close(aobx);
  }
  return 0;
}
