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

// Inlined code split in pieces: one unit over [0x1000, 0x1100) of "split.c"
// in "/src", one line per word (line 1 at 0x1000), with two functions.
//   split_outer, ranges [0x1000, 0x1060) and [0x1080, 0x1090), inlines
//     piece (call line 10), ranges [0x1010, 0x1050) and [0x1084, 0x1088);
//   nest_outer, [0x10a0, 0x1100), inlines
//     mid (call line 30), ranges [0x10a0, 0x10d0) and [0x10e0, 0x10f0),
//     which inlines leaf (call line 20), ranges [0x10a4, 0x10cc) and
//     [0x10e4, 0x10e8).
// At 0x1084 and at 0x10e4 the innermost function's second, shorter piece
// holds the address, inside an enclosing piece that is shorter than that
// function's first piece.
struct split_inline_sections {
  static constexpr uint32_t text_address = 0x1000;
  static constexpr uint32_t text_size = 0x100;
  static constexpr uint32_t in_second_piece = 0x1084;
  static constexpr uint32_t nested_in_second_piece = 0x10e4;

  std::vector<uint8_t> abbrev;
  std::vector<uint8_t> info;
  std::vector<uint8_t> line;
  std::vector<uint8_t> ranges;
};

inline split_inline_sections split_inline_fixture() {
  enum : uint64_t { cu = 1, ranged_outer, outer, abstract, inlined };
  constexpr uint64_t DW_AT_inline = 0x20;
  constexpr uint32_t base = split_inline_sections::text_address;
  split_inline_sections out;

  bytes a;
  a = abbrev(a, cu, DW_TAG_compile_unit, true,
             {{DW_AT_name, DW_FORM_string},
              {DW_AT_stmt_list, DW_FORM_sec_offset},
              {DW_AT_low_pc, DW_FORM_addr},
              {DW_AT_high_pc, DW_FORM_data4},
              {DW_AT_comp_dir, DW_FORM_string}});
  a = abbrev(a, ranged_outer, DW_TAG_subprogram, true,
             {{DW_AT_name, DW_FORM_string}, {DW_AT_ranges, DW_FORM_sec_offset}});
  a = abbrev(a, outer, DW_TAG_subprogram, true,
             {{DW_AT_name, DW_FORM_string},
              {DW_AT_low_pc, DW_FORM_addr},
              {DW_AT_high_pc, DW_FORM_data4}});
  a = abbrev(a, abstract, DW_TAG_subprogram, false,
             {{DW_AT_name, DW_FORM_string}, {DW_AT_inline, DW_FORM_data1}});
  a = abbrev(a, inlined, DW_TAG_inlined_subroutine, true,
             {{DW_AT_abstract_origin, DW_FORM_ref4},
              {DW_AT_ranges, DW_FORM_sec_offset},
              {DW_AT_call_file, DW_FORM_data1},
              {DW_AT_call_line, DW_FORM_data1}});
  out.abbrev = a.u8(0).v;

  // Range lists relative to the unit's base address.
  bytes r;
  auto range_list = [&](std::initializer_list<std::pair<uint32_t, uint32_t>> pieces) {
    const uint32_t offset = static_cast<uint32_t>(r.size());
    for (const auto& [low, high] : pieces) r.u32(low - base).u32(high - base);
    r.u32(0).u32(0);
    return offset;
  };
  const uint32_t split_outer_ranges = range_list({{0x1000, 0x1060}, {0x1080, 0x1090}});
  const uint32_t piece_ranges = range_list({{0x1010, 0x1050}, {0x1084, 0x1088}});
  const uint32_t mid_ranges = range_list({{0x10a0, 0x10d0}, {0x10e0, 0x10f0}});
  const uint32_t leaf_ranges = range_list({{0x10a4, 0x10cc}, {0x10e4, 0x10e8}});
  out.ranges = r.v;

  line_program p;
  p.files = {{"split.c", 0}};
  p.set_address(base).op(DW_LNS_copy);
  for (uint32_t i = 1; i < split_inline_sections::text_size / 4; ++i) p.special(1, 1);
  p.op_uleb(DW_LNS_advance_pc, 1).end_sequence();
  out.line = p.build();

  // Entries at their offsets from the unit's start: 11 header bytes.
  bytes body;
  auto offset = [&] { return static_cast<uint32_t>(11 + body.size()); };
  body.uleb(cu).str("split.c").u32(0).u32(base).u32(split_inline_sections::text_size).str("/src");
  const uint32_t piece = offset();
  body.uleb(abstract).str("piece").u8(1);
  const uint32_t mid = offset();
  body.uleb(abstract).str("mid").u8(1);
  const uint32_t leaf = offset();
  body.uleb(abstract).str("leaf").u8(1);
  body.uleb(ranged_outer).str("split_outer").u32(split_outer_ranges);
  body.uleb(inlined).u32(piece).u32(piece_ranges).u8(1).u8(10);
  body.u8(0).u8(0);
  body.uleb(outer).str("nest_outer").u32(0x10a0).u32(0x60);
  body.uleb(inlined).u32(mid).u32(mid_ranges).u8(1).u8(30);
  body.uleb(inlined).u32(leaf).u32(leaf_ranges).u8(1).u8(20);
  body.u8(0).u8(0).u8(0);
  body.u8(0);
  bytes info;
  info.u32(2 + 4 + 1 + body.size()).u16(4).u32(0).u8(4).raw(body.v);
  out.info = info.v;
  return out;
}

// One section of a file that yaml2obj writes: its contents and any further
// YAML lines of the section (each indented by four spaces).
struct yaml_section {
  std::string name;
  std::vector<uint8_t> contents;
  std::string more = "";
};

// A big-endian PowerPC ELF executable with .text at its address and the
// given sections, as YAML for yaml2obj.
inline std::string debug_elf_yaml(uint32_t text_address, uint32_t text_size,
                                  const std::vector<yaml_section>& sections) {
  static const char digits[] = "0123456789abcdef";
  char text[160];
  snprintf(text, sizeof text,
           "  - Name: .text\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]\n"
           "    Address: 0x%x\n    Size: 0x%x\n",
           text_address, text_size);
  std::string out =
      "--- !ELF\nFileHeader:\n  Class: ELFCLASS32\n  Data: ELFDATA2MSB\n"
      "  Type: ET_EXEC\n  Machine: EM_PPC\nSections:\n";
  out += text;
  for (const yaml_section& sec : sections) {
    out += "  - Name: " + sec.name + "\n    Type: SHT_PROGBITS\n    Content: \"";
    for (uint8_t b : sec.contents) {
      out += digits[b >> 4];
      out += digits[b & 15];
    }
    out += "\"\n" + sec.more;
  }
  return out;
}

// The fixture as an ELF executable: .text and the four debug sections.
inline std::string split_inline_yaml() {
  const split_inline_sections f = split_inline_fixture();
  return debug_elf_yaml(split_inline_sections::text_address, split_inline_sections::text_size,
                        {{".debug_abbrev", f.abbrev},
                         {".debug_info", f.info},
                         {".debug_line", f.line},
                         {".debug_ranges", f.ranges}});
}

// A unit over [0x1000, 0x1010) of "o.c" in "/src" whose name, and the name
// of its one function, are in a .debug_str whose header claims 0xffffffff
// bytes; the line program gives lines 1 to 4.
inline std::string oversized_string_yaml() {
  enum : uint64_t { cu = 1, function };
  bytes a;
  a = abbrev(a, cu, DW_TAG_compile_unit, true,
             {{DW_AT_name, DW_FORM_strp},
              {DW_AT_stmt_list, DW_FORM_sec_offset},
              {DW_AT_low_pc, DW_FORM_addr},
              {DW_AT_high_pc, DW_FORM_data4},
              {DW_AT_comp_dir, DW_FORM_string}});
  a = abbrev(a, function, DW_TAG_subprogram, false,
             {{DW_AT_name, DW_FORM_strp}, {DW_AT_low_pc, DW_FORM_addr},
              {DW_AT_high_pc, DW_FORM_data4}});
  a.u8(0);
  bytes str;
  str.str("o.c").str("big");
  line_program p;
  p.files = {{"o.c", 0}};
  p.set_address(0x1000).op(DW_LNS_copy);
  for (int i = 1; i < 4; ++i) p.special(1, 1);
  p.op_uleb(DW_LNS_advance_pc, 1).end_sequence();
  bytes body;
  body.uleb(cu).u32(0).u32(0).u32(0x1000).u32(0x10).str("/src");
  body.uleb(function).u32(4).u32(0x1000).u32(0x10);
  body.u8(0);
  bytes info;
  info.u32(2 + 4 + 1 + body.size()).u16(4).u32(0).u8(4).raw(body.v);
  return debug_elf_yaml(0x1000, 0x10,
                        {{".debug_abbrev", a.v},
                         {".debug_info", info.v},
                         {".debug_line", p.build()},
                         {".debug_str", str.v, "    ShSize: 0xffffffff\n"}});
}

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
