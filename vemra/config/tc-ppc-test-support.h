// Test helpers for the PowerPC target: the core fixture with the target
// started, assembling statements with md_assemble in a forked child (so that
// every case starts from the same state and may change the processor), and
// reading back the bytes and fix-ups it made.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "vemra/config/tc-ppc.h"
#include "vemra/core-test-support.h"
#include "vemra/fixups.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo-test-support.h"

namespace tc_ppc_test {

using option_list = std::vector<std::pair<int, const char*>>;

// The bytes of a section's fragments so far (fixed parts only), as hex.
inline std::string section_hex(obx_section* sec) {
  std::string hex;
  asm_section_info* info = asm_section_info_of(sec);
  if (info == nullptr) return hex;
  for (asm_frchain* c = info->frchain; c != nullptr; c = c->next)
    for (asm_frag* f = c->root; f != nullptr; f = f->next) {
      const int64_t n = f == frag_now ? static_cast<int64_t>(frag_now_fix()) : f->fix;
      for (int64_t i = 0; i < n; i++) {
        char b[3];
        snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(f->literal[i]));
        hex += b;
      }
    }
  return hex;
}

// One line per fix-up of a section: "@where/size CODE pcrel opindex name".
inline std::string section_fixups(obx_section* sec) {
  std::string text;
  asm_section_info* info = asm_section_info_of(sec);
  if (info == nullptr) return text;
  for (asm_frchain* c = info->frchain; c != nullptr; c = c->next)
    for (asm_fixup* f = c->fix_root; f != nullptr; f = f->next) {
      char line[256];
      snprintf(line, sizeof line, "@%lld/%u %s%s op%d %s%s%lld\n", static_cast<long long>(f->where),
               f->size,
               f->reloc_type == OBX_RELOC_UNUSED ? "OBX_RELOC_UNUSED"
                                                 : obx_get_reloc_code_name(f->reloc_type),
               f->pcrel ? " pcrel" : "", static_cast<int>(static_cast<uint8_t>(f->pcrel_adjust)),
               f->add_symbol != nullptr ? S_GET_NAME(f->add_symbol) : "-",
               static_cast<int64_t>(f->offset) < 0 ? "" : "+", static_cast<long long>(f->offset));
      text += line;
    }
  return text;
}

class ppc_fixture : public core_test::core_fixture {
 protected:
  void SetUp() override {
    core_test::core_fixture::SetUp();
    ppc_cpu = 0;
    sticky = 0;
    ppc_obj64 = 0;
    reg_names_p = 0;
    target_big_endian = 1;
    set_target_endian = 0;
    ppc_hash = ppc_macro_hash = nullptr;
  }
  void TearDown() override {
    if (ppc_hash != nullptr) hash_die(ppc_hash);
    if (ppc_macro_hash != nullptr) hash_die(ppc_macro_hash);
    ppc_hash = ppc_macro_hash = nullptr;
    ppc_apuinfo_list.clear();
    ppc_apuinfo_list.shrink_to_fit();
    core_test::core_fixture::TearDown();
    // Back to no file, as the other suites expect.
    new_logical_line_flags("", -1, 4);
  }

 public:

  // In a child: takes the options, starts the target, assembles each line
  // (a line ".byte" appends one zero byte instead) and prints the .text
  // bytes, then the fix-ups.
  korvo_test::run_result assemble(const option_list& options,
                                  const std::vector<std::string>& lines) {
    return assemble_lines(options, lines);
  }
  korvo_test::run_result assemble_lines(const option_list& options,
                                        const std::vector<std::string>& lines) {
    return korvo_test::run_in_child([&] {
      for (const auto& [code, arg] : options) md_parse_option(code, arg);
      md_begin();
      for (const std::string& line : lines) {
        if (line == ".byte") {
          frag_append_1_char(0);
          continue;
        }
        std::string text = line;
        md_assemble(text.data());
      }
      printf("%s\n%s", section_hex(text_section).c_str(), section_fixups(text_section).c_str());
    });
  }
};

}  // namespace tc_ppc_test
