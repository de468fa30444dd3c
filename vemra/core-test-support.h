// A fixture for the assembler core: an "elf32-amigaos" output, the layers
// started as the driver starts them, the standard and internal sections made,
// .text current; everything given back at the end, so that each test starts
// from nothing. There is no statement reader yet: tests call the core's
// functions directly, with input_line_pointer on a NUL-terminated text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "obx/obx.h"
#include "obx/core/format.h"
#include "obx/section.h"
#include "obx/target.h"
#include "vemra/expr.h"
#include "vemra/frags.h"
#include "vemra/hash.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/local-labels.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

namespace core_test {

// What reading one expression gave.
struct parsed {
  asm_expr e{};
  obx_section* section = nullptr;
  std::string rest;      // the text the parser left unread
  std::string messages;  // what it reported
  int errors = 0;
  int warnings = 0;
};

class core_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    obx_init();
    char name[] = "/tmp/vcore-out-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    out_path_ = name;
    stdoutput = obx_openw(out_path_.c_str(), "elf32-amigaos");
    ASSERT_NE(stdoutput, nullptr);
    ASSERT_TRUE(obx_set_format(stdoutput, OBX_FORMAT_OBJECT));

    error_count = 0;
    warning_count = 0;
    // Messages, fragments and expression symbols record this place.
    new_logical_line("t.s", 3);
    flag_keep_locals = 0;
    flag_mri = 0;
    flag_strip_local_absolute = 0;
    read_begin();
    symbol_begin();
    frag_init();
    subsegs_begin();
    expr_begin();
    dot_symbol_init();

    const uint32_t mask = stdoutput->target->section_flags;
    text_section = subseg_new(".text", 0);
    data_section = subseg_new(".data", 0);
    bss_section = subseg_new(".bss", 0);
    obx_set_section_flags(stdoutput, text_section,
                          mask & (SEC_ALLOC | SEC_LOAD | SEC_RELOC | SEC_READONLY | SEC_CODE));
    obx_set_section_flags(stdoutput, data_section,
                          mask & (SEC_ALLOC | SEC_LOAD | SEC_RELOC | SEC_DATA));
    obx_set_section_flags(stdoutput, bss_section, mask & SEC_ALLOC);
    asm_section_info_of(bss_section)->bss = 1;
    subseg_new("*ABS*", 0);
    subseg_new("*UND*", 0);
    reg_section = subseg_new("*VEMRA `reg' section*", 0);
    expr_section = subseg_new("*VEMRA `expr' section*", 0);
    subseg_set(text_section, 0);
  }

  void TearDown() override {
    for (obx_section* s = stdoutput->sections; s != nullptr; s = s->next) release(s);
    for (obx_section& s : std_section) release(&s);
    obstack_free(&frchains, nullptr);
    hash_die(sy_hash);
    hash_die(local_hash);
    obstack_free(&notes, nullptr);
    release_read_state();
    free(fb_labels);
    free(fb_label_instances);
    free(dollar_labels);
    free(dollar_label_instances);
    free(dollar_label_defines);
    fb_labels = fb_label_instances = dollar_labels = dollar_label_instances = nullptr;
    dollar_label_defines = nullptr;
    fb_label_count = fb_label_max = dollar_label_count = dollar_label_max = 0;

    symbol_rootP = symbol_lastP = nullptr;
    sy_hash = local_hash = nullptr;
    local_symbol_count = local_symbol_conversion_count = 0;
    dot_symbol = asm_symbol{};
    symbol_table_frozen = 0;
    finalize_syms = 0;
    mri_common_symbol = nullptr;
    expr_symbol_lines = nullptr;
    now_seg = nullptr;
    now_subseg = 0;
    frchain_now = nullptr;
    frag_now = nullptr;
    abs_section_offset = 0;
    input_line_pointer = nullptr;

    obx_close_all_done(stdoutput);
    stdoutput = nullptr;
    unlink(out_path_.c_str());
  }

  // Reads one whole expression from text.
  parsed parse(const std::string& text, expr_mode mode = EXPR_MODE_NORMAL) {
    parsed p;
    std::string buffer = text;
    input_line_pointer = buffer.data();
    const int errors = error_count, warnings = warning_count;
    ::testing::internal::CaptureStderr();
    p.section = expr(0, &p.e, mode);
    p.messages = ::testing::internal::GetCapturedStderr();
    p.rest = input_line_pointer;
    p.errors = error_count - errors;
    p.warnings = warning_count - warnings;
    input_line_pointer = nullptr;
    return p;
  }

  // Runs fn and gives back what it reported on the error stream.
  template <typename F>
  std::string messages_of(F fn) {
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  static void release(obx_section* s) {
    asm_section_info* info = asm_section_info_of(s);
    if (info == nullptr) return;
    for (asm_frchain* c = info->frchain; c != nullptr; c = c->next) obstack_free(&c->storage, nullptr);
    s->user_data = nullptr;
  }

  // What read_begin started.
  static void release_read_state() {
    obstack_free(&cond_obstack, nullptr);
    if (po_hash != nullptr) hash_die(po_hash);
    po_hash = nullptr;
  }

  std::string out_path_;
};

}  // namespace core_test
