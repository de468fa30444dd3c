// libFuzzer target: the DWARF 2-4 reader over fuzzed debug sections.
//
// Input layout (big-endian):
//   byte 0        bit 0: the object is relocatable (its sections get placed)
//   bytes 1-10    lengths of .debug_abbrev, .debug_line, .debug_str,
//                 .debug_ranges and a second .debug_info, 16 bits each
//   bytes 11-18   four offsets into .text, 16 bits each, to look up
//   then          the five sections in that order; the rest is the first
//                 .debug_info
// Every section is a heap block of exactly its size, so that a read past
// one shows. Each run asks for the nearest line of every offset, walks the
// inlining chain, and makes enough symbol lookups to switch the name hash
// tables on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "obx/dwarf/dwarf2.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

void quiet(const char*, ...) {}

constexpr size_t header_size = 19;
constexpr obx_vma text_vma = 0x10010000;
constexpr obx_size_type text_size = 0x10000;

uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

struct section_block {
  std::unique_ptr<uint8_t[]> bytes;
};

obx_section* add_section(obx* aobx, const char* name, const uint8_t* data, size_t size, obx_vma vma,
                         uint32_t flags, std::vector<section_block>& blocks) {
  obx_section* sec = obx_make_section_anyway_with_flags(aobx, name, flags);
  if (sec == nullptr) return nullptr;
  blocks.push_back({std::unique_ptr<uint8_t[]>(new uint8_t[size == 0 ? 1 : size])});
  if (size != 0) std::memcpy(blocks.back().bytes.get(), data, size);
  sec->contents = blocks.back().bytes.get();
  sec->size = size;
  sec->vma = sec->lma = vma;
  return sec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static obx_target vec = [] {
    obx_init();
    obx_set_error_handler(quiet);
    obx_target v = obx_elf32_powerpc_vec;
    v.new_section_hook = _obx_generic_new_section_hook;
    return v;
  }();
  if (size < header_size) return 0;
  const bool relocatable = (data[0] & 1) != 0;
  size_t lengths[5];
  size_t used = header_size;
  for (int i = 0; i < 5; ++i) {
    lengths[i] = be16(data + 1 + 2 * i);
    used += lengths[i];
  }
  if (used > size) return 0;
  obx_vma probes[4];
  for (int i = 0; i < 4; ++i) probes[i] = be16(data + 11 + 2 * i);

  obx* aobx = _obx_new_obx();
  if (aobx == nullptr) return 0;
  aobx->target = &vec;
  aobx->format = OBX_FORMAT_OBJECT;
  aobx->direction = OBX_DIR_READ;
  aobx->flags = relocatable ? OBX_HAS_RELOCS | OBX_HAS_SYMBOLS : OBX_EXECUTABLE | OBX_HAS_SYMBOLS;
  aobx->filename = "fuzz.o";

  std::vector<section_block> blocks;
  const uint32_t code = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS | SEC_IN_MEMORY;
  const uint32_t debug = SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_DEBUGGING;
  std::vector<uint8_t> zeros(text_size / 2);
  obx_section* text = add_section(aobx, ".text", zeros.data(), zeros.size(),
                                  relocatable ? 0 : text_vma, code, blocks);
  obx_section* text2 = add_section(aobx, ".text.more", zeros.data(), zeros.size(),
                                   relocatable ? 0 : text_vma + zeros.size(), code, blocks);
  static const char* const names[] = {".debug_abbrev", ".debug_line", ".debug_str", ".debug_ranges",
                                      ".debug_info"};
  const uint8_t* p = data + header_size;
  const uint8_t* info = p;
  for (int i = 0; i < 5; ++i) p += lengths[i];
  add_section(aobx, ".debug_info", p, size - used, 0, debug, blocks);
  p = info;
  for (int i = 0; i < 5; ++i) {
    if (i < 4 || lengths[i] != 0) add_section(aobx, names[i], p, lengths[i], 0, debug, blocks);
    p += lengths[i];
  }

  void* state = nullptr;
  for (int i = 0; i < 4; ++i) {
    obx_section* sec = probes[i] < zeros.size() ? text : text2;
    const obx_vma offset = probes[i] < zeros.size() ? probes[i] : probes[i] - zeros.size();
    const char* file;
    const char* func;
    unsigned line;
    unsigned disc;
    _obx_dwarf2_find_nearest_line(aobx, dwarf_debug_sections, sec, nullptr, offset, &file, &func,
                                  &line, &disc, 0, &state);
    if (file != nullptr) (void)std::strlen(file);
    if (func != nullptr) (void)std::strlen(func);
    for (int depth = 0;
         depth < 64 && _obx_dwarf2_find_inliner_info(aobx, &file, &func, &line, &state); ++depth) {
      if (file != nullptr) (void)std::strlen(file);
      if (func != nullptr) (void)std::strlen(func);
    }
  }

  static const char* const symbol_names[] = {"main", "compute", "other", "global_var"};
  obx_symbol symbols[4] = {};
  for (int i = 0; i < 4; ++i) {
    symbols[i].owner = aobx;
    symbols[i].name = symbol_names[i];
    symbols[i].value = probes[i] % zeros.size();
    symbols[i].section = text;
    symbols[i].flags = i < 3 ? SYM_FUNCTION | SYM_GLOBAL : SYM_OBJECT | SYM_GLOBAL;
  }
  for (int round = 0; round < 104; ++round) {
    const char* file;
    unsigned line;
    unsigned disc;
    if (_obx_dwarf2_find_line(aobx, nullptr, &symbols[round % 4], &file, &line, &disc, 0, &state) &&
        file != nullptr)
      (void)std::strlen(file);
  }

  _obx_dwarf2_cleanup_debug_info(aobx, &state);
  _obx_delete_obx(aobx);
  return 0;
}
