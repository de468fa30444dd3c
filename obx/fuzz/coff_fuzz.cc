// libFuzzer target: the COFF helpers through the tests' COFF back end.
//
// Each input is recognised by both test vectors (long names in the string
// table, and debugging names in ".debug"); then everything a reader would
// ask of a COFF object is asked: the canonical symbols with their native
// and auxiliary entries, each section's relocations, a printed listing,
// the link-once decision and nearest lines. Last, the symbols are written
// into a new object, which renumbers them and turns the links between
// their entries back into indices.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "obx/coff/coff-test-support.h"
#include "obx/core/already-linked.h"
#include "obx/core/format.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

struct input {
  const uint8_t* data;
  size_t size;
};

// Limits that keep one run short without hiding any code path.
constexpr int max_sections_asked = 16;
constexpr size_t max_symbols_written = 4096;

// The vector of stubs in the byte order of the layout.
const obx_target stub{.data_byte_order = OBX_LITTLE_ENDIAN, .header_byte_order = OBX_LITTLE_ENDIAN};
const obx_target plain_vec =
    coff_testing::coff_vector(stub, "coff-fuzz", &coff_testing::i386_backend);
const obx_target debug_vec =
    coff_testing::coff_vector(stub, "coff-fuzz-debug", &coff_testing::i386_debug_names_backend);

void* open_input(obx*, void* closure) { return closure; }

file_ptr read_input(obx*, void* stream, void* buf, file_ptr nbytes, file_ptr offset) {
  const auto* in = static_cast<const input*>(stream);
  if (offset < 0 || static_cast<uint64_t>(offset) >= in->size) return 0;
  size_t n = in->size - static_cast<size_t>(offset);
  if (static_cast<uint64_t>(nbytes) < n) n = static_cast<size_t>(nbytes);
  memcpy(buf, in->data + offset, n);
  return static_cast<file_ptr>(n);
}

int close_input(obx*, void*) { return 0; }

int stat_input(obx*, void* stream, struct stat* sb) {
  memset(sb, 0, sizeof *sb);
  sb->st_mode = S_IFREG | 0644;
  sb->st_size = static_cast<off_t>(static_cast<const input*>(stream)->size);
  return 0;
}

void quiet(const char*, ...) {}
void quiet_assert(const char*, const char*, const char*, int) {}

volatile uint64_t sink;
FILE* dump = nullptr;
char copy_path[64];

const obx_link_callbacks callbacks = {.einfo = quiet};

std::vector<obx_symbol*> read_symbols(obx* aobx) {
  const int64_t bound = aobx->target->get_symtab_upper_bound(aobx);
  if (bound < 0) return {};
  std::vector<obx_symbol*> syms(static_cast<size_t>(bound) / sizeof(obx_symbol*) + 1, nullptr);
  const int64_t n = aobx->target->canonicalize_symtab(aobx, syms.data());
  if (n < 0) return {};
  syms.resize(static_cast<size_t>(n) + 1);
  return syms;
}

// The debug readers allocate a section's size before they read it; sizes
// beyond the input are left to their own tests.
bool sections_fit(obx* aobx, size_t input_size) {
  for (obx_section* sec = aobx->sections; sec != nullptr; sec = sec->next)
    if ((sec->flags & SEC_HAS_CONTENTS) != 0 && sec->size > input_size) return false;
  return true;
}

void read_everything(obx* aobx, size_t input_size, std::vector<obx_symbol*>& syms) {
  for (obx_symbol* s : syms) {
    if (s == nullptr) continue;
    sink = sink + strlen(s->name) + s->value;
    coff_internal_syment syment;
    if (obx_coff_get_syment(aobx, s, &syment))
      for (int j = 0; j < syment.n_numaux; ++j) {
        coff_internal_auxent aux;
        if (obx_coff_get_auxent(aobx, s, j, &aux)) sink = sink + aux.x_sym.tagndx.index;
      }
    obx_symbol_info_record info;
    aobx->target->get_symbol_info(aobx, s, &info);
    aobx->target->print_symbol(aobx, dump, s, obx_print_symbol_all);
  }

  const bool lines_ok = sections_fit(aobx, input_size);
  obx_link_info link{};
  link.callbacks = &callbacks;
  int asked = 0;
  for (obx_section* sec = aobx->sections; sec != nullptr && asked < max_sections_asked;
       sec = sec->next, ++asked) {
    if (const coff_internal_reloc* r =
            _obx_coff_read_internal_relocs(aobx, sec, true, nullptr, false, nullptr))
      for (uint32_t i = 0; i < sec->reloc_count; ++i) sink = sink + r[i].r_symndx;
    if (const char* group = obx_section_group_name(sec)) sink = sink + strlen(group);
    aobx->target->section_already_linked(aobx, sec, &link);
    if (!lines_ok || syms.empty()) continue;
    for (obx_vma offset : {obx_vma{0}, sec->size / 2, sec->size + 0x200}) {
      const char* file = nullptr;
      const char* func = nullptr;
      unsigned line = 0, disc = 0;
      if (aobx->target->find_nearest_line_discriminator(aobx, sec, syms.data(), offset, &file,
                                                        &func, &line, &disc)) {
        if (file != nullptr) sink = sink + strlen(file);
        if (func != nullptr) sink = sink + strlen(func);
        while (aobx->target->find_inliner_info(aobx, &file, &func, &line)) sink = sink + line;
      }
    }
  }
}

// Writes the symbols into a new object of the same vector. The output's
// sections take no file space, so that large sizes cost nothing.
void write_symbols(obx* iobx, std::vector<obx_symbol*>& syms) {
  if (syms.size() > max_symbols_written) return;
  obx* oobx = obx_openw(copy_path, "binary");
  if (oobx == nullptr) return;
  oobx->target = iobx->target;
  bool ok = obx_set_format(oobx, OBX_FORMAT_OBJECT);
  for (obx_section* s = iobx->sections; ok && s != nullptr; s = s->next) {
    const uint32_t flags = s->flags & ~SEC_HAS_CONTENTS;
    obx_section* o = obx_make_section_anyway_with_flags(oobx, s->name, flags);
    ok = o != nullptr;
    if (!ok) break;
    o->size = s->size;
    o->vma = o->lma = s->vma;
    s->output_section = o;
    s->output_offset = 0;
  }
  if (ok && !syms.empty()) {
    auto** table = static_cast<obx_symbol**>(obx_alloc(oobx, syms.size() * sizeof(obx_symbol*)));
    ok = table != nullptr;
    if (ok) {
      std::copy(syms.begin(), syms.end(), table);
      ok = obx_set_symtab(oobx, table, static_cast<uint32_t>(syms.size() - 1));
    }
  }
  // A close that fails to write leaves the descriptor to its caller.
  if (!ok || !obx_close(oobx)) {
    oobx->target->close_and_cleanup(oobx);
    obx_close_all_done(oobx);
  }
}

void try_vector(input* in, const obx_target* vec) {
  obx* aobx =
      obx_openr_iovec("fuzz.obj", "binary", open_input, in, read_input, close_input, stat_input);
  if (aobx == nullptr) return;
  aobx->target = vec;
  aobx->target_defaulted = 0;
  aobx->format = OBX_FORMAT_OBJECT;
  obx_set_error(obx_error_wrong_format);
  if (obx_seek(aobx, 0, SEEK_SET) == 0 && coff_object_p(aobx) != nullptr) {
    std::vector<obx_symbol*> syms = read_symbols(aobx);
    if (!obx_section_already_linked_table_init()) abort();
    read_everything(aobx, in->size, syms);
    obx_section_already_linked_table_free();
    write_symbols(aobx, syms);
  } else {
    aobx->format = OBX_FORMAT_UNKNOWN;
  }
  obx_close(aobx);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  obx_init();
  obx_set_error_handler(quiet);
  obx_set_assert_handler(quiet_assert);
  dump = fopen("/dev/null", "w");
  if (dump == nullptr) abort();
  const char* tmp = getenv("TMPDIR");
  snprintf(copy_path, sizeof copy_path, "%s/coff-fuzz-copy-%d.obj",
           tmp != nullptr && strlen(tmp) < 32 ? tmp : "/tmp", static_cast<int>(getpid()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input in{data, size};
  try_vector(&in, &plain_vec);
  try_vector(&in, &debug_vec);
  return 0;
}
