// libFuzzer target: recognise the input as an ELF32 object and as a core
// file, then read everything a program could ask of it: symbols, dynamic
// symbols and their versions, the relocations of every section, dynamic
// relocations, synthetic "@plt" symbols and nearest lines, and what a dump
// prints of its private data and symbols; executables and shared objects
// are also copied into a new object in memory through the private-data copy
// operations.
//
// Some vectors carry a back-end record of their own that decodes every
// relocation type and lays out a PLT of its own, so that the generic
// reading paths run over every type; the registered PowerPC vectors are
// tried with their real records and hooks as well.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-notes.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-sections.h"
#include "obx/elf/elf.h"
#include "obx/core/format.h"
#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/reloc.h"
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
constexpr size_t max_symbols_for_lines = 256;

obx_howto howtos[256];

void fuzz_info_to_howto(obx*, obx_reloc* reloc, elf_internal_reloc* dst) {
  // Some types stay undecoded, as a back end's unknown types do.
  const unsigned type = dst->r_info & 0xff;
  reloc->howto = type < 200 ? &howtos[type] : nullptr;
}

obx_vma fuzz_plt_sym_val(uint64_t index, const obx_section* plt, const obx_reloc*) {
  return index % 3 == 2 ? ~obx_vma{0} : plt->vma + 72 + 8 * index;
}

bool fuzz_grok_prstatus(obx* aobx, elf_internal_note* note) {
  if (note->descsz < 8) return true;
  return _obx_elfcore_make_pseudosection(aobx, ".reg", note->descsz - 8,
                                         static_cast<file_ptr>(note->descpos + 8));
}

elf_backend_record make_record(uint32_t machine, uint32_t architecture) {
  elf_backend_record bed{};
  bed.architecture = architecture;
  bed.private_data_id = 19;
  bed.e_machine_value = machine;
  bed.max_page_size = 0x10000;
  bed.min_page_size = 0x1000;
  bed.common_page_size = 0x1000;
  bed.info_to_howto = fuzz_info_to_howto;
  bed.section_from_shdr = _obx_elf_make_section_from_shdr;
  bed.section_from_phdr = _obx_elf_make_section_from_phdr;
  bed.maybe_function_sym = _obx_elf_maybe_function_sym;
  bed.grok_prstatus = fuzz_grok_prstatus;
  bed.plt_sym_val = fuzz_plt_sym_val;
  bed.alt_machine_1 = EM_PPC_OLD;
  bed.alt_machine_2 = EM_PPC_ALT;
  bed.class_info = &_obx_elf32_size_info;
  bed.feature_bits = elf_feature_bytes(0x78, 0x28, 0x2f);
  return bed;
}

const elf_backend_record ppc_record = make_record(EM_PPC, 24);
const elf_backend_record generic_record = make_record(0, 0);

obx_target with_record(const obx_target& base, const elf_backend_record* bed) {
  obx_target vec = base;
  vec.backend_data = bed;
  vec.new_section_hook = _obx_elf_new_section_hook;
  vec.set_format[OBX_FORMAT_OBJECT] = obx_elf_make_object;
  vec.set_format[OBX_FORMAT_CORE] = obx_elf_mkcorefile;
  vec.get_relocated_section_contents = obx_generic_get_relocated_section_contents;
  return vec;
}

const obx_target big_vec = with_record(obx_elf32_amigaos_vec, &ppc_record);
const obx_target little_vec = with_record(obx_elf32_powerpcle_vec, &ppc_record);
const obx_target generic_big_vec = with_record(obx_elf32_big_generic_vec, &generic_record);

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

int stat_input(obx* aobx, void* stream, struct stat* sb) {
  (void)aobx;
  memset(sb, 0, sizeof *sb);
  sb->st_mode = S_IFREG | 0644;
  sb->st_size = static_cast<off_t>(static_cast<const input*>(stream)->size);
  return 0;
}

void quiet(const char*, ...) {}
void quiet_assert(const char*, const char*, const char*, int) {}

std::vector<obx_symbol*> read_symbols(obx* aobx, bool dynamic) {
  int64_t bound = dynamic ? aobx->target->get_dynamic_symtab_upper_bound(aobx)
                          : aobx->target->get_symtab_upper_bound(aobx);
  if (bound < 0) return {};
  std::vector<obx_symbol*> syms(static_cast<size_t>(bound) / sizeof(obx_symbol*) + 1, nullptr);
  int64_t n = dynamic ? aobx->target->canonicalize_dynamic_symtab(aobx, syms.data())
                      : aobx->target->canonicalize_symtab(aobx, syms.data());
  if (n < 0) return {};
  syms.resize(static_cast<size_t>(n) + 1);
  return syms;
}

// Touches what a reader of the results would touch.
volatile uint64_t sink;
FILE* dump = nullptr;

void walk_relocs(obx_reloc** rels, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    sink = sink + rels[i]->address + rels[i]->howto->type;
    const obx_symbol* s = *rels[i]->sym_ptr;
    sink = sink + strlen(s->name) + s->value;
  }
}

// The debug readers allocate a section's size before they read it; sizes
// beyond the input are left to their own tests.
bool sections_fit(obx* aobx, size_t input_size) {
  for (obx_section* sec = aobx->sections; sec != nullptr; sec = sec->next)
    if ((sec->flags & SEC_HAS_CONTENTS) != 0 && sec->size > input_size) return false;
  return true;
}

void read_everything(obx* aobx, size_t input_size) {
  const bool lines_ok = sections_fit(aobx, input_size);
  std::vector<obx_symbol*> syms = read_symbols(aobx, false);
  std::vector<obx_symbol*> dynsyms = read_symbols(aobx, true);
  for (obx_symbol* s : syms)
    if (s != nullptr) sink = sink + strlen(s->name) + s->section->vma;

  int asked = 0;
  for (obx_section* sec = aobx->sections; sec != nullptr && asked < max_sections_asked;
       sec = sec->next, ++asked) {
    int64_t bound = aobx->target->get_reloc_upper_bound(aobx, sec);
    if (bound >= 0) {
      std::vector<obx_reloc*> rels(static_cast<size_t>(bound) / sizeof(obx_reloc*) + 1);
      int64_t n = aobx->target->canonicalize_reloc(aobx, sec, rels.data(),
                                                   syms.empty() ? nullptr : syms.data());
      if (n >= 0) walk_relocs(rels.data(), n);
    }
    if (lines_ok && !syms.empty() && syms.size() <= max_symbols_for_lines) {
      for (obx_vma offset : {obx_vma{0}, sec->size / 2}) {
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

  if (!dynsyms.empty()) {
    int64_t bound = aobx->target->get_dynamic_reloc_upper_bound(aobx);
    if (bound >= 0) {
      std::vector<obx_reloc*> rels(static_cast<size_t>(bound) / sizeof(obx_reloc*) + 1);
      int64_t n = aobx->target->canonicalize_dynamic_reloc(aobx, rels.data(), dynsyms.data());
      if (n >= 0) walk_relocs(rels.data(), n);
    }
    obx_symbol* synthetic = nullptr;
    int64_t n = _obx_elf_get_synthetic_symtab(aobx, static_cast<int64_t>(syms.size()),
                                              syms.data(),
                                              static_cast<int64_t>(dynsyms.size() - 1),
                                              dynsyms.data(), &synthetic);
    for (int64_t i = 0; i < n; ++i) sink = sink + strlen(synthetic[i].name);
    free(synthetic);
    // The vector's own answer: the PowerPC vectors look for call stubs.
    synthetic = nullptr;
    n = aobx->target->get_synthetic_symtab(aobx, static_cast<int64_t>(syms.size()), syms.data(),
                                           static_cast<int64_t>(dynsyms.size() - 1),
                                           dynsyms.data(), &synthetic);
    for (int64_t i = 0; i < n; ++i) sink = sink + strlen(synthetic[i].name);
    free(synthetic);
  }

  // What a dump of the file prints.
  aobx->target->print_private_file_data(aobx, dump);
  for (obx_symbol* s : syms)
    if (s != nullptr) aobx->target->print_symbol(aobx, dump, s, obx_print_symbol_all);
}

// Copies an executable or shared object section by section through the
// private-data copy operations into a new object in memory, as a copying
// tool would, and drops it: no file is written. Layouts spanning more than
// a few megabytes, or aligned that coarsely, are skipped: their zero fill
// would only make the run slow and the image large.
void copy_through(obx* iobx, size_t input_size) {
  constexpr obx_vma max_span = 4 << 20;
  constexpr unsigned max_alignment_power = 16;
  obx_vma low = ~obx_vma{0}, high = 0;
  obx_vma contents = 0;
  for (obx_section* s = iobx->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_HAS_CONTENTS) != 0 && s->size > input_size) return;
    // Every section may start on its alignment in the copy.
    if (s->alignment_power > max_alignment_power) return;
    if ((s->flags & SEC_HAS_CONTENTS) != 0) contents += s->size + (obx_vma{1} << s->alignment_power);
    if (contents > max_span) return;
    if ((s->flags & SEC_ALLOC) == 0) continue;
    if (s->size > max_span) return;
    for (obx_vma a : {s->vma, s->lma}) {
      if (a < low) low = a;
      if (a + s->size > high) high = a + s->size;
    }
  }
  // A segment's alignment, or its file size (zero-filled where no section
  // holds it), is as good as a gap of that size in the copy. The copy keeps
  // the input's segments, and a section goes at its distance from the start
  // of the loaded segment that holds it: a segment starting far below its
  // sections is a gap as large.
  const elf_file_data* tdata = elf_file_data_of(iobx);
  for (uint32_t i = 0; i < tdata->header.e_phnum && tdata->program_headers != nullptr; ++i) {
    const auto& phdr = tdata->program_headers[i];
    if (phdr.p_align > max_span || phdr.p_filesz > max_span) return;
    if (phdr.p_type != PT_LOAD) continue;
    for (obx_vma a : {obx_vma{phdr.p_vaddr}, obx_vma{phdr.p_paddr}}) {
      if (a < low) low = a;
      if (a > high) high = a;
    }
  }
  if (high > low && high - low > max_span) return;

  obx* oobx = obx_create("elf-fuzz-copy", iobx);
  if (oobx == nullptr) return;
  if (!obx_make_writable(oobx)) {
    oobx->target->close_and_cleanup(oobx);
    obx_close_all_done(oobx);
    return;
  }
  bool ok = obx_set_format(oobx, OBX_FORMAT_OBJECT) &&
            oobx->target->set_arch_mach(oobx, obx_get_arch(iobx), obx_get_mach(iobx)) &&
            obx_set_file_flags(oobx, iobx->flags & (OBX_EXECUTABLE | OBX_DYNAMIC |
                                                    OBX_DEMAND_PAGED)) &&
            obx_set_start_address(oobx, iobx->start_address);
  for (obx_section* s = iobx->sections; ok && s != nullptr; s = s->next) {
    obx_section* o = obx_make_section_anyway_with_flags(oobx, s->name, s->flags);
    ok = o != nullptr && obx_set_section_size(oobx, o, s->size);
    if (!ok) break;
    o->vma = s->vma;
    o->lma = s->lma;
    o->alignment_power = s->alignment_power;
    s->output_section = o;
    s->output_offset = 0;
    ok = oobx->target->copy_private_section_data(iobx, s, oobx, o);
  }
  ok = ok && oobx->target->copy_private_header_data(iobx, oobx);
  std::vector<uint8_t> bytes;
  for (obx_section* s = iobx->sections; ok && s != nullptr; s = s->next) {
    if ((s->flags & SEC_HAS_CONTENTS) == 0 || s->size == 0) continue;
    bytes.resize(s->size);
    ok = obx_get_section_contents(iobx, s, bytes.data(), 0, s->size) &&
         obx_set_section_contents(oobx, s->output_section, bytes.data(), 0, s->size);
  }
  // A close that fails to write leaves the descriptor to its caller.
  if (!ok || !obx_close(oobx)) {
    oobx->target->close_and_cleanup(oobx);
    obx_close_all_done(oobx);
  }
}

void try_vector(input* in, const obx_target* vec, obx_format format, bool copy = false) {
  obx* aobx = obx_openr_iovec("fuzz.elf", "binary", open_input, in, read_input, close_input,
                              stat_input);
  if (aobx == nullptr) return;
  aobx->target = vec;
  aobx->target_defaulted = 0;
  aobx->format = format;
  obx_set_error(obx_error_wrong_format);
  if (obx_seek(aobx, 0, SEEK_SET) == 0 && vec->check_format[format](aobx) != nullptr) {
    read_everything(aobx, in->size);
    if (copy && (aobx->flags & (OBX_EXECUTABLE | OBX_DYNAMIC)) != 0) copy_through(aobx, in->size);
  } else
    aobx->format = OBX_FORMAT_UNKNOWN;
  obx_close(aobx);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  obx_init();
  obx_set_error_handler(quiet);
  obx_set_assert_handler(quiet_assert);
  dump = fopen("/dev/null", "w");
  if (dump == nullptr) abort();
  static char names[256][16];
  for (unsigned i = 0; i < 256; ++i) {
    snprintf(names[i], sizeof names[i], "R_FUZZ_%u", i);
    howtos[i].type = i;
    howtos[i].size_code = 2;
    howtos[i].bit_size = 32;
    howtos[i].name = names[i];
    howtos[i].dst_mask = 0xffffffff;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input in{data, size};
  const bool little = size > 5 && data[5] == ELFDATA2LSB;
  const obx_target* vec = little ? &little_vec : &big_vec;
  try_vector(&in, vec, OBX_FORMAT_OBJECT);
  try_vector(&in, vec, OBX_FORMAT_CORE);
  if (!little) try_vector(&in, &generic_big_vec, OBX_FORMAT_CORE);
  // The registered vectors with their own PowerPC records and hooks.
  try_vector(&in, little ? &obx_elf32_powerpcle_vec : &obx_elf32_amigaos_vec, OBX_FORMAT_OBJECT,
             true);
  try_vector(&in, little ? &obx_elf32_powerpcle_vec : &obx_elf32_powerpc_vec, OBX_FORMAT_CORE);
  return 0;
}
