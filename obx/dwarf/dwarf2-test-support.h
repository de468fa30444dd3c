// Shared pieces of the DWARF 2-4 reader's tests: a byte builder for
// hand-made sections, a recorder for the reports, descriptors whose
// sections are held in memory, and files opened through the library.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "obx/dwarf/dwarf2.h"
#include "obx/core/format.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace dwarf2_testing {

// Big-endian bytes, as the PowerPC vectors read them.
struct bytes {
  std::vector<uint8_t> v;

  bytes& u8(uint64_t x) {
    v.push_back(static_cast<uint8_t>(x));
    return *this;
  }
  bytes& u16(uint64_t x) { return u8(x >> 8).u8(x); }
  bytes& u32(uint64_t x) { return u16(x >> 16).u16(x); }
  bytes& u64(uint64_t x) { return u32(x >> 32).u32(x); }
  bytes& uleb(uint64_t x) {
    do {
      uint8_t b = x & 0x7f;
      x >>= 7;
      if (x != 0) b |= 0x80;
      u8(b);
    } while (x != 0);
    return *this;
  }
  bytes& sleb(int64_t x) {
    for (;;) {
      uint8_t b = x & 0x7f;
      x >>= 7;
      const bool done = (x == 0 && (b & 0x40) == 0) || (x == -1 && (b & 0x40) != 0);
      if (!done) b |= 0x80;
      u8(b);
      if (done) return *this;
    }
  }
  bytes& str(const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    v.push_back(0);
    return *this;
  }
  bytes& raw(const std::vector<uint8_t>& other) {
    v.insert(v.end(), other.begin(), other.end());
    return *this;
  }
  size_t size() const { return v.size(); }
};

// One abbreviation: code, tag, children flag and (name, form) pairs.
inline bytes abbrev(bytes b, uint64_t code, uint64_t tag, bool children,
                    const std::vector<std::pair<uint64_t, uint64_t>>& attrs) {
  b.uleb(code).uleb(tag).u8(children ? 1 : 0);
  for (const auto& [name, form] : attrs) b.uleb(name).uleb(form);
  return b.u8(0).u8(0);
}

// A line program in the layout of its version, assembled from its parts.
struct line_program {
  uint16_t version = 4;
  uint8_t min_inst_length = 4;
  uint8_t max_ops = 1;
  uint8_t default_is_stmt = 1;
  int8_t line_base = -5;
  uint8_t line_range = 14;
  uint8_t opcode_base = 13;
  std::vector<uint8_t> opcode_lengths = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, uint64_t>> files = {{"a.c", 0}};
  bytes body;
  bool dwarf64 = false;

  line_program& set_address(uint32_t a) {
    body.u8(0).uleb(5).u8(DW_LNE_set_address).u32(a);
    return *this;
  }
  line_program& end_sequence() {
    body.u8(0).uleb(1).u8(DW_LNE_end_sequence);
    return *this;
  }
  line_program& op(uint8_t opcode) {
    body.u8(opcode);
    return *this;
  }
  line_program& op_uleb(uint8_t opcode, uint64_t n) {
    body.u8(opcode).uleb(n);
    return *this;
  }
  line_program& advance_line(int64_t n) {
    body.u8(DW_LNS_advance_line).sleb(n);
    return *this;
  }
  // A special opcode for the given steps.
  line_program& special(unsigned addr_step, int line_delta) {
    body.u8(static_cast<uint8_t>((line_delta - line_base) + line_range * addr_step + opcode_base));
    return *this;
  }

  std::vector<uint8_t> build() const {
    bytes header;
    header.u8(min_inst_length);
    if (version >= 4) header.u8(max_ops);
    header.u8(default_is_stmt).u8(static_cast<uint8_t>(line_base)).u8(line_range).u8(opcode_base);
    for (size_t i = 0; i + 1 < opcode_base; ++i)
      header.u8(i < opcode_lengths.size() ? opcode_lengths[i] : 0);
    for (const std::string& d : dirs) header.str(d);
    header.u8(0);
    for (const auto& [name, dir] : files) header.str(name).uleb(dir).uleb(0).uleb(0);
    header.u8(0);

    bytes after_version;
    if (dwarf64)
      after_version.u64(header.size());
    else
      after_version.u32(header.size());
    after_version.raw(header.v).raw(body.v);
    bytes out;
    if (dwarf64)
      out.u32(0xffffffff).u64(after_version.size() + 2);
    else
      out.u32(after_version.size() + 2);
    out.u16(version).raw(after_version.v);
    return out.v;
  }
};

// Every report of the library, formatted.
inline std::vector<std::string> reports;

inline void record_report(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  reports.emplace_back(buf);
}

// A descriptor over the big-endian PowerPC vector whose sections are heap
// blocks of exactly their size, so that a read past one shows under ASan.
class held_object {
 public:
  explicit held_object(uint32_t flags = OBX_EXECUTABLE | OBX_HAS_SYMBOLS) {
    vec_ = obx_elf32_powerpc_vec;
    vec_.new_section_hook = _obx_generic_new_section_hook;
    aobx_ = _obx_new_obx();
    aobx_->target = &vec_;
    aobx_->format = OBX_FORMAT_OBJECT;
    aobx_->direction = OBX_DIR_READ;
    aobx_->flags = flags;
    aobx_->filename = "held.o";
  }
  ~held_object() {
    _obx_dwarf2_cleanup_debug_info(aobx_, &state_slot);
    _obx_delete_obx(aobx_);
  }
  held_object(const held_object&) = delete;
  held_object& operator=(const held_object&) = delete;

  obx* get() const { return aobx_; }

  obx_section* add(const char* name, const std::vector<uint8_t>& contents, obx_vma vma = 0,
                   uint32_t flags = SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_DEBUGGING,
                   uint32_t alignment_power = 0) {
    obx_section* sec = obx_make_section_anyway_with_flags(aobx_, name, flags);
    if (sec == nullptr) return nullptr;
    blocks_.emplace_back(new uint8_t[contents.empty() ? 1 : contents.size()]);
    if (!contents.empty()) std::memcpy(blocks_.back().get(), contents.data(), contents.size());
    sec->contents = blocks_.back().get();
    sec->size = contents.size();
    sec->vma = sec->lma = vma;
    sec->alignment_power = alignment_power;
    return sec;
  }

  obx_dwarf2_state* state() { return static_cast<obx_dwarf2_state*>(state_slot); }

  // A state as the loader makes it, without any .debug_info.
  obx_dwarf2_state* bare_state() {
    if (state_slot == nullptr) {
      auto* s = static_cast<obx_dwarf2_state*>(obx_zalloc(aobx_, sizeof(obx_dwarf2_state)));
      s->sections = dwarf_debug_sections;
      s->debug_owner = aobx_;
      state_slot = s;
    }
    return state();
  }

  // A unit of the bare state, linked into it so that the clean-up frees
  // what it holds.
  dwarf2_comp_unit* bare_unit(uint8_t address_size = 4, int version = 4) {
    obx_dwarf2_state* s = bare_state();
    auto* unit = static_cast<dwarf2_comp_unit*>(obx_zalloc(aobx_, sizeof(dwarf2_comp_unit)));
    unit->owner = aobx_;
    unit->state = s;
    unit->version = version;
    unit->address_size = address_size;
    unit->offset_size = 4;
    unit->next_unit = s->all_units;
    if (s->all_units != nullptr) s->all_units->prev_unit = unit;
    s->all_units = unit;
    if (s->last_unit == nullptr) s->last_unit = unit;
    return unit;
  }

  struct answer {
    bool found = false;
    std::string file;
    std::string function;
    unsigned line = 0;
    unsigned discriminator = 0;
  };

  answer nearest(obx_section* sec, obx_vma offset, obx_symbol** symbols = nullptr) {
    answer a;
    const char* file = nullptr;
    const char* func = nullptr;
    a.found =
        _obx_dwarf2_find_nearest_line(aobx_, dwarf_debug_sections, sec, symbols, offset, &file,
                                      &func, &a.line, &a.discriminator, 0, &state_slot);
    if (file != nullptr) a.file = file;
    if (func != nullptr) a.function = func;
    return a;
  }

  // The frames of the last nearest-line answer after the first: (function,
  // file, line) of each inlining caller, innermost first.
  std::vector<answer> inliners() {
    std::vector<answer> out;
    const char* file;
    const char* func;
    unsigned line;
    while (_obx_dwarf2_find_inliner_info(aobx_, &file, &func, &line, &state_slot)) {
      answer a;
      a.found = true;
      if (file != nullptr) a.file = file;
      if (func != nullptr) a.function = func;
      a.line = line;
      out.push_back(a);
    }
    return out;
  }

  void* state_slot = nullptr;

 private:
  obx_target vec_;
  obx* aobx_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

// A file opened and recognised through the library, with its symbol
// table, asked through the reader with a state slot of its own.
class opened_object {
 public:
  explicit opened_object(const std::string& path) : path_(path) {
    aobx_ = obx_openr(path_.c_str(), nullptr);
    if (aobx_ == nullptr) return;
    if (!obx_check_format(aobx_, OBX_FORMAT_OBJECT)) {
      obx_close(aobx_);
      aobx_ = nullptr;
      return;
    }
    const int64_t bytes = aobx_->target->get_symtab_upper_bound(aobx_);
    if (bytes > 0) {
      symbols_.resize(static_cast<size_t>(bytes) / sizeof(obx_symbol*) + 1);
      const int64_t count = aobx_->target->canonicalize_symtab(aobx_, symbols_.data());
      symbols_.resize(count > 0 ? static_cast<size_t>(count) + 1 : 1);
      symbols_.back() = nullptr;
    }
  }
  ~opened_object() {
    if (aobx_ == nullptr) return;
    _obx_dwarf2_cleanup_debug_info(aobx_, &state_slot);
    obx_close(aobx_);
  }
  opened_object(const opened_object&) = delete;
  opened_object& operator=(const opened_object&) = delete;

  obx* get() const { return aobx_; }
  obx_symbol** symbols() { return symbols_.empty() ? nullptr : symbols_.data(); }
  obx_dwarf2_state* state() { return static_cast<obx_dwarf2_state*>(state_slot); }

  held_object::answer nearest(obx_section* sec, obx_vma offset) {
    held_object::answer a;
    const char* file = nullptr;
    const char* func = nullptr;
    a.found =
        _obx_dwarf2_find_nearest_line(aobx_, dwarf_debug_sections, sec, symbols(), offset, &file,
                                      &func, &a.line, &a.discriminator, 0, &state_slot);
    if (file != nullptr) a.file = file;
    if (func != nullptr) a.function = func;
    return a;
  }

  std::vector<held_object::answer> inliners() {
    std::vector<held_object::answer> out;
    const char* file;
    const char* func;
    unsigned line;
    while (_obx_dwarf2_find_inliner_info(aobx_, &file, &func, &line, &state_slot)) {
      held_object::answer a;
      a.found = true;
      if (file != nullptr) a.file = file;
      if (func != nullptr) a.function = func;
      a.line = line;
      out.push_back(a);
    }
    return out;
  }

  void* state_slot = nullptr;

 private:
  std::string path_;
  obx* aobx_ = nullptr;
  std::vector<obx_symbol*> symbols_;
};

// Reports recorded and the last error cleared around each test.
class recording_test : public ::testing::Test {
 protected:
  void SetUp() override {
    reports.clear();
    saved_handler_ = obx_set_error_handler(record_report);
    obx_set_error(obx_error_no_error);
  }
  void TearDown() override { obx_set_error_handler(saved_handler_); }

 private:
  obx_error_handler_type saved_handler_ = nullptr;
};

}  // namespace dwarf2_testing
