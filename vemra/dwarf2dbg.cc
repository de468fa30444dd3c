// DWARF line information: the current location, rows filed by section and
// subsection, the file and directory tables, and at the end the line
// program with its relaxable address advances and the compilation unit.

#include "vemra/dwarf2dbg.h"

#include <libiberty/libiberty.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/depend.h"
#include "vemra/expr.h"
#include "vemra/fixups.h"
#include "vemra/frags.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/listing.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

namespace {

// File numbers from here on are refused rather than allocated.
constexpr int64_t file_number_limit = int64_t{1} << 20;
// The line delta that stands for the end of a sequence.
constexpr int64_t end_sequence_marker = INT_MAX;

// A special opcode moves line and address in one byte: (line delta - line_base) + line_range *
// address advance + opcode_base. It can carry line deltas from -5 to 8. One line and one unit
// further is 6 + 14 + 13 = 33.
constexpr int line_base = -5;
constexpr int line_range = 14;
constexpr int opcode_base = 13;
// Operand counts of the standard opcodes 1 to 12, written into the header so that a reader can
// skip opcodes it does not know. The entry for opcode n is at index n - 1.
constexpr uint8_t standard_opcode_lengths[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
static_assert(sizeof standard_opcode_lengths == opcode_base - 1);

// The DW_LNE values are a numbering of their own, valid only after DW_LNS_extended_op and a
// length, which is why they repeat values of the DW_LNS ones.
enum : uint8_t {
  DW_LNS_extended_op = 0,
  DW_LNS_copy = 1,
  DW_LNS_advance_pc = 2,
  DW_LNS_advance_line = 3,
  DW_LNS_set_file = 4,
  DW_LNS_set_column = 5,
  DW_LNS_negate_stmt = 6,
  DW_LNS_set_basic_block = 7,
  DW_LNS_const_add_pc = 8,
  DW_LNS_set_prologue_end = 10,
  DW_LNS_set_epilogue_begin = 11,
  DW_LNS_set_isa = 12,
  DW_LNE_end_sequence = 1,
  DW_LNE_set_address = 2,
  DW_LNE_set_discriminator = 4,
};

// The label gives the row its address, which may not be final until the fragments are relaxed.
struct dwarf_line_entry {
  asm_symbol* label;
  dwarf_line_loc loc;
};

// The rows of one section, by subsection number. Sections are told apart by
// their record, so that two same-named group sections keep their own rows.
struct dwarf_line_seg {
  obx_section* seg;
  std::map<int, std::vector<dwarf_line_entry>> subsegs;
  // Both stay null until make_text_range places them. The range, address-range and unit writers
  // then share the same pair.
  asm_symbol* text_start = nullptr;
  asm_symbol* text_end = nullptr;
};

// dir is an index into dirs, with 0 for a name kept whole. An entry with used false is a gap: a
// first .file 5 leaves 1 to 4 unused.
struct dwarf_file_entry {
  std::string filename;
  unsigned dir = 0;
  bool used = false;
};

// Each record is allocated by itself, so references to its rows stay valid when this vector grows.
std::vector<dwarf_line_seg*> all_segs;
// Rows that still lack an address. The next flush gives all of them one label.
std::vector<dwarf_line_loc> pending_lines;
std::vector<dwarf_file_entry> files;  // index 0 unused
// One more than the highest file number given, or 0 before the first. files itself is longer, as
// it grows with room to spare.
size_t files_in_use;
std::vector<std::string> dirs;  // index 0 unused

dwarf_line_loc current = {1, 1, 0, 0, LINE_FLAG_IS_STMT, 0};
bool dwarf2_loc_directive_seen;
int dwarf2_loc_mark_labels;
// linkrelax: never set in this system, so advances are never fixed-size.
uint32_t last_recorded_line = ~0u;
uint32_t last_recorded_file = ~0u;
// dwarf2_finish sets this from the output's architecture before it writes anything.
unsigned sizeof_address = 4;
// Keeps the alignment error to one report, since the same advance is encoded several times during
// relaxation.
bool unaligned_reported;

// Asking for a subsection also creates its empty list, so having an entry does not mean having
// rows. segs_with_rows checks for that.
std::vector<dwarf_line_entry>& get_line_subseg(obx_section* seg, int subseg) {
  for (dwarf_line_seg* s : all_segs)
    if (s->seg == seg) return s->subsegs[subseg];
  all_segs.push_back(new dwarf_line_seg{seg, {}});
  return all_segs.back()->subsegs[subseg];
}

// Files the rows under the current section and subsection, so it has to run before the output
// moves elsewhere. Without a label one is made at the current place, but only if rows are waiting.
void dwarf2_flush_pending_lines(asm_symbol* label) {
  if (pending_lines.empty()) return;
  if (label == nullptr) label = symbol_temp_new_now();
  std::vector<dwarf_line_entry>& rows = get_line_subseg(now_seg, now_subseg);
  for (const dwarf_line_loc& loc : pending_lines) rows.push_back({label, loc});
  pending_lines.clear();
}

// Encoding.

uint64_t scale_addr_delta(uint64_t delta) {
  // The line program counts addresses in minimum instruction lengths. With a unit of 4 a distance
  // of 8 becomes 2, and a distance that is no multiple is reported.
  const uint64_t unit = static_cast<uint64_t>(ppc_dwarf2_line_min_insn_length);
  if (unit <= 1) return delta;
  if (delta % unit != 0 && !unaligned_reported) {
    korvo_bad(_("unaligned opcodes detected in executable segment"));
    unaligned_reported = true;
  }
  return delta / unit;
}

void push_uleb(std::vector<uint8_t>& out, uint64_t value, int is_signed) {
  // A 64-bit value needs at most ten LEB128 bytes, so 16 are enough.
  uint8_t bytes[16];
  const unsigned n = output_leb128(bytes, value, is_signed);
  out.insert(out.end(), bytes, bytes + n);
}

// The bytes of one advance; their count is the advance's size.
std::vector<uint8_t> encode_inc_line_addr(int64_t line_delta, uint64_t addr_delta) {
  // Picks the shortest form that fits: a copy, one special opcode, DW_LNS_const_add_pc with a
  // special opcode, or an explicit address advance. Line deltas outside the special range get an
  // explicit line advance first.
  std::vector<uint8_t> out;
  const uint64_t a = scale_addr_delta(addr_delta);
  if (line_delta == end_sequence_marker) {
    // DW_LNS_const_add_pc advances by what opcode 255 would, (255 - 13) / 14 = 17 units, and saves
    // the operand byte.
    if (a == 17) {
      out.push_back(DW_LNS_const_add_pc);
    } else {
      out.push_back(DW_LNS_advance_pc);
      push_uleb(out, a, 0);
    }
    // The 1 is the length of the extended operation, which is just its own code byte.
    out.insert(out.end(), {DW_LNS_extended_op, 1, DW_LNE_end_sequence});
    return out;
  }
  bool need_copy = false;
  // The unsigned comparison checks both ends at once: a delta of -6 gives -1, which wraps to a
  // huge value, and 9 gives 14.
  if (static_cast<uint64_t>(line_delta - line_base) >= static_cast<uint64_t>(line_range)) {
    out.push_back(DW_LNS_advance_line);
    push_uleb(out, static_cast<uint64_t>(line_delta), 1);
    // The explicit advance has moved the line already, so what follows must add a row without
    // moving it again.
    line_delta = 0;
    need_copy = true;
  }
  if (line_delta == 0 && a == 0) {
    out.push_back(DW_LNS_copy);
    return out;
  }
  // The special opcode for this line delta with no address advance, between 13 and 26.
  const uint64_t base = static_cast<uint64_t>(line_delta - line_base + opcode_base);
  // The two short forms reach 34 units at most, so this wider bound loses nothing. It keeps the
  // product below from overflowing on huge distances.
  if (a < 273) {
    const uint64_t op = base + line_range * a;
    if (op <= 255) {
      out.push_back(static_cast<uint8_t>(op));
      return out;
    }
    // 238 is 14 * 17, the share that DW_LNS_const_add_pc takes over. For one line and 20 units op
    // is 19 + 280 = 299, so the bytes are 8 and 61.
    if (op - 238 <= 255) {
      out.push_back(DW_LNS_const_add_pc);
      out.push_back(static_cast<uint8_t>(op - 238));
      return out;
    }
  }
  out.push_back(DW_LNS_advance_pc);
  push_uleb(out, a, 0);
  // The row itself: a plain copy if the line was advanced explicitly, else the special opcode that
  // still carries the line delta.
  out.push_back(need_copy ? DW_LNS_copy : static_cast<uint8_t>(base));
  return out;
}

// Sizes come from the real encoder, so relaxation and the final bytes cannot disagree about a
// form.
int size_inc_line_addr(int64_t line_delta, uint64_t addr_delta) {
  return static_cast<int>(encode_inc_line_addr(line_delta, addr_delta).size());
}

void out_byte(int byte) { frag_append_1_char(byte); }

void out_bytes(const std::vector<uint8_t>& bytes) {
  char* p = frag_more(bytes.size());
  memcpy(p, bytes.data(), bytes.size());
}

void out_two(int value) { md_number_to_chars(frag_more(2), static_cast<uint64_t>(value), 2); }

void out_uleb128(uint64_t value) { out_leb128(value, 0); }

void out_string(const char* text) {
  const size_t n = strlen(text) + 1;
  // The count includes the closing NUL, which ends the string in the output.
  memcpy(frag_more(n), text, n);
}

// One attribute with its form. A pair of zeros ends the list.
void out_abbrev(int name, int form) {
  out_uleb128(static_cast<uint64_t>(name));
  out_uleb128(static_cast<uint64_t>(form));
}

void emit_symbol_value(asm_symbol* symbol, unsigned size) {
  asm_expr exp{};
  exp.op = OP_SYMBOL;
  exp.add_symbol = symbol;
  emit_expr(&exp, size);
}

// size bytes of (to - from + addend).
void emit_difference(asm_symbol* to, asm_symbol* from, int64_t addend, unsigned size) {
  // Either symbol may still lack its place, as the end labels do when a header is written, so the
  // difference goes out as an expression.
  asm_expr exp{};
  exp.op = OP_SUBTRACT;
  exp.add_symbol = to;
  exp.op_symbol = from;
  exp.add_number = addend;
  emit_expr(&exp, size);
}

void out_set_addr(asm_symbol* symbol) {
  out_byte(DW_LNS_extended_op);
  // The length covers the code byte and the address: 5 with four-byte addresses.
  out_uleb128(sizeof_address + 1);
  out_byte(DW_LNE_set_address);
  emit_symbol_value(symbol, sizeof_address);
}

// The unit length: (end - start - 4), start being placed before it.
asm_symbol* out_header(asm_symbol* end) {
  // The caller must place end after the last byte of the unit. The returned start also serves
  // out_debug_line for measuring its header.
  asm_symbol* start = symbol_temp_new_now();
  emit_difference(end, start, -4, 4);
  return start;
}

void relax_inc_line_addr(int64_t line_delta, asm_symbol* to, asm_symbol* from) {
  asm_expr exp{};
  exp.op = OP_SUBTRACT;
  exp.add_symbol = to;
  exp.op_symbol = from;
  // The labels lie in different fragments, so their distance is known only when relaxation has
  // settled what lies between them.
  asm_symbol* difference = make_expr_symbol(&exp);
  // The most an advance can take: the largest address delta.
  const uint64_t largest = 0 - static_cast<uint64_t>(ppc_dwarf2_line_min_insn_length);
  // Largest is the highest multiple of the unit below 2^64 for a unit that is a power of two, so
  // sizing it does not set off the alignment error.
  const int max_chars = size_inc_line_addr(line_delta, largest);
  // The fragment carries the distance as its symbol and the line delta as its offset. The three
  // dwarf2dbg functions at the end of the file read them back from there.
  frag_var(FRAG_DWARF2DBG, static_cast<uint64_t>(max_chars), static_cast<uint64_t>(max_chars), 1,
           difference, line_delta, nullptr);
}

asm_frag* first_frag_for_seg(obx_section* seg) { return asm_section_info_of(seg)->frchain->root; }

asm_frag* last_frag_for_seg(obx_section* seg) {
  // Each subsection has its own chain, so the section ends with the last fragment of the last
  // chain.
  asm_frchain* chain = asm_section_info_of(seg)->frchain;
  while (chain->next != nullptr) chain = chain->next;
  return chain->last;
}

uint64_t get_frag_fix(asm_frag* frag, obx_section* seg) {
  // A fragment with a successor is closed and its fix is final. The last one of a chain may still
  // be growing, and its size has to be read from the chain's storage.
  if (frag->next != nullptr) return static_cast<uint64_t>(frag->fix);
  // A chain's open fragment: what was written to its storage so far.
  for (asm_frchain* chain = asm_section_info_of(seg)->frchain; chain != nullptr; chain = chain->next)
    if (chain->last == frag)
      return static_cast<uint64_t>(static_cast<char*>(obstack_next_free(&chain->storage)) -
                                   frag->literal);
  korvo_abort(VEMRA_SOURCE_ROOT "dwarf2dbg", 1079, "get_frag_fix");
}

void process_entries(obx_section* seg, const std::vector<dwarf_line_entry>& rows) {
  // These mirror the registers a reader starts each sequence with, so only changes need to be
  // written. They must agree with the header, which declares rows to be statements by default.
  uint32_t filenum = 1, line = 1, column = 0, isa = 0, flags = LINE_FLAG_IS_STMT;
  asm_symbol* last_label = nullptr;
  asm_frag* last_frag = nullptr;
  uint64_t last_frag_ofs = 0;
  for (const dwarf_line_entry& e : rows) {
    if (filenum != e.loc.filenum) {
      filenum = e.loc.filenum;
      out_byte(DW_LNS_set_file);
      out_uleb128(filenum);
    }
    if (column != e.loc.column) {
      column = e.loc.column;
      out_byte(DW_LNS_set_column);
      out_uleb128(column);
    }
    // A reader sets the discriminator back to 0 after each row, so it is written for each row that
    // has one and not compared with the row before.
    if (e.loc.discriminator != 0) {
      out_byte(DW_LNS_extended_op);
      out_byte(static_cast<int>(1 + sizeof_leb128(e.loc.discriminator, 0)));
      out_byte(DW_LNE_set_discriminator);
      out_uleb128(e.loc.discriminator);
    }
    if (isa != e.loc.isa) {
      isa = e.loc.isa;
      out_byte(DW_LNS_set_isa);
      out_uleb128(isa);
    }
    // The opcode flips the setting and cannot set a given value, so it is written only when the
    // two differ.
    if (((e.loc.flags ^ flags) & LINE_FLAG_IS_STMT) != 0) out_byte(DW_LNS_negate_stmt);
    flags = e.loc.flags;
    // These three marks hold for one row and are cleared by the reader, so they are repeated
    // wherever they apply.
    if ((e.loc.flags & LINE_FLAG_BASIC_BLOCK) != 0) out_byte(DW_LNS_set_basic_block);
    if ((e.loc.flags & LINE_FLAG_PROLOGUE_END) != 0) out_byte(DW_LNS_set_prologue_end);
    if ((e.loc.flags & LINE_FLAG_EPILOGUE_BEGIN) != 0) out_byte(DW_LNS_set_epilogue_begin);

    // Signed, because the line may go backwards between two rows.
    const int64_t line_delta = static_cast<int64_t>(e.loc.line) - static_cast<int64_t>(line);
    asm_frag* frag = symbol_get_frag(e.label);
    const uint64_t frag_ofs = S_GET_VALUE(e.label);
    if (last_frag == nullptr) {
      // A sequence begins with an absolute address, so the first row needs no address advance.
      out_set_addr(e.label);
      out_bytes(encode_inc_line_addr(line_delta, 0));
    } else if (frag == last_frag) {
      // Within one fragment the distance is already fixed and can be encoded now. The rows must
      // not go backwards, since the unsigned difference would wrap.
      vemra_assert(frag_ofs >= last_frag_ofs, VEMRA_SOURCE_ROOT "dwarf2dbg");
      out_bytes(encode_inc_line_addr(line_delta, frag_ofs - last_frag_ofs));
    } else {
      relax_inc_line_addr(line_delta, e.label, last_label);
    }
    line = e.loc.line;
    last_label = e.label;
    last_frag = frag;
    last_frag_ofs = frag_ofs;
  }

  // The sequence runs to the end of the section and not just to its last row, so that the last
  // instruction is covered too.
  asm_frag* frag = last_frag_for_seg(seg);
  const uint64_t frag_ofs = get_frag_fix(frag, seg);
  if (frag == last_frag) {
    vemra_assert(frag_ofs >= last_frag_ofs, VEMRA_SOURCE_ROOT "dwarf2dbg");
    out_bytes(encode_inc_line_addr(end_sequence_marker, frag_ofs - last_frag_ofs));
  } else {
    asm_symbol* end = symbol_temp_new(seg, frag_ofs, frag);
    relax_inc_line_addr(end_sequence_marker, end, last_label);
  }
}

bool is_special_section(obx_section* seg) {
  return seg == obx_abs_section_ptr || seg == obx_und_section_ptr || seg == reg_section ||
         seg == expr_section;
}

// A directory and separator before file 1's name when it has one.
std::string file_with_dir(size_t index, bool remap) {
  // Only the directory is remapped, so a name stored without one comes back as it is. A directory
  // with a drive letter, such as c:, is joined with a backslash.
  const dwarf_file_entry& f = files[index];
  std::string name;
  if (f.dir != 0) {
    std::string dir = dirs[f.dir];
    if (remap) {
      char* mapped = remap_debug_filename(dir.c_str());
      dir = mapped;
      free(mapped);
    }
    name = dir + (dir.size() > 1 && dir[1] == ':' ? "\\" : "/");
  }
  return name + f.filename;
}

void out_file_list() {
  for (size_t i = 1; i < dirs.size(); i++) {
    char* mapped = remap_debug_filename(dirs[i].c_str());
    out_string(mapped);
    free(mapped);
  }
  // An empty string ends the directory list, and the zero byte after the files ends theirs.
  out_byte(0);
  for (size_t i = 1; i < files_in_use; i++) {
    if (!files[i].used) {
      korvo_bad(_("unassigned file number %ld"), static_cast<long>(i));
      // Marked as used so that after this error a gap at number 1 does not also abort the run in
      // out_debug_info.
      files[i].used = true;
      continue;
    }
    out_string(files[i].filename.c_str());
    out_uleb128(files[i].dir);
    // Modification time and file size, where zero means not known.
    out_uleb128(0);
    out_uleb128(0);
  }
  out_byte(0);
}

void make_text_range(dwarf_line_seg* s) {
  // The first caller places the labels. Later ones reuse them, so every table describes the same
  // range.
  if (s->text_start != nullptr) return;
  s->text_start = symbol_temp_new(s->seg, 0, first_frag_for_seg(s->seg));
  asm_frag* last = last_frag_for_seg(s->seg);
  s->text_end = symbol_temp_new(s->seg, get_frag_fix(last, s->seg), last);
}

std::vector<dwarf_line_seg*> segs_with_rows() {
  std::vector<dwarf_line_seg*> out;
  for (dwarf_line_seg* s : all_segs)
    for (const auto& [number, rows] : s->subsegs)
      if (!rows.empty()) {
        // One list with rows is enough, and leaving the inner loop keeps a section from being
        // entered twice.
        out.push_back(s);
        break;
      }
  return out;
}

void out_debug_line(obx_section* line_seg) {
  subseg_set(line_seg, 0);
  asm_symbol* line_end = symbol_temp_make();
  asm_symbol* line_start = out_header(line_end);
  out_two(2);
  asm_symbol* prologue_end = symbol_temp_make();
  // The header length counts from behind its own field. Before that point lie the unit length, the
  // version and the field itself: 4 + 2 + 4 = 10 bytes.
  emit_difference(prologue_end, line_start, -10, 4);
  out_byte(ppc_dwarf2_line_min_insn_length);
  out_byte(1);
  // The mask turns -5 into the byte 0xfb.
  out_byte(line_base & 0xff);
  out_byte(line_range);
  out_byte(opcode_base);
  for (const uint8_t n : standard_opcode_lengths) out_byte(n);
  out_file_list();
  symbol_set_value_now(prologue_end);

  for (dwarf_line_seg* s : all_segs) {
    std::vector<dwarf_line_entry> rows;
    // The map yields subsections in rising number, so the rows of a section form one sequence in
    // that order.
    for (const auto& [number, list] : s->subsegs) rows.insert(rows.end(), list.begin(), list.end());
    if (rows.empty()) continue;
    // These sections hold no code that an address could be given for, so their rows are dropped
    // with a warning.
    if (is_special_section(s->seg)) {
      korvo_warn(_("dwarf line number information for %s ignored"), s->seg->name);
      continue;
    }
    process_entries(s->seg, rows);
  }
  symbol_set_value_now(line_end);
}

void out_debug_ranges(obx_section* ranges_seg, const std::vector<dwarf_line_seg*>& segs) {
  subseg_set(ranges_seg, 0);
  // A first address of all ones selects a new base for the entries after it. The base is 0, so the
  // pairs below are plain addresses.
  for (unsigned i = 0; i < sizeof_address; i++) out_byte(0xff);
  for (unsigned i = 0; i < sizeof_address; i++) out_byte(0);
  for (dwarf_line_seg* s : segs) {
    make_text_range(s);
    emit_symbol_value(s->text_start, sizeof_address);
    emit_symbol_value(s->text_end, sizeof_address);
  }
  for (unsigned i = 0; i < 2 * sizeof_address; i++) out_byte(0);
}

void out_debug_aranges(obx_section* aranges_seg, obx_section* info_seg,
                       const std::vector<dwarf_line_seg*>& segs) {
  subseg_set(aranges_seg, 0);
  asm_symbol* end = symbol_temp_make();
  out_header(end);
  out_two(2);
  emit_symbol_value(asm_section_info_of(info_seg)->sym, 4);
  out_byte(static_cast<int>(sizeof_address));
  out_byte(0);
  // The header takes 12 bytes and the pairs must start at a multiple of twice the address size.
  // With four-byte addresses this pads to 16.
  frag_align(sizeof_address == 8 ? 4 : 3, 0, 0);
  for (dwarf_line_seg* s : segs) {
    make_text_range(s);
    emit_symbol_value(s->text_start, sizeof_address);
    // Here the second value is the length of the range, whereas .debug_ranges holds its end.
    emit_difference(s->text_end, s->text_start, 0, sizeof_address);
  }
  for (unsigned i = 0; i < 2 * sizeof_address; i++) out_byte(0);
  symbol_set_value_now(end);
}

// The list must match, in order and size, what out_debug_info writes: line table, range, file
// name, directory, producer and language. A change on one side needs the same change on the other.
void out_debug_abbrev(obx_section* abbrev_seg, bool one_range) {
  subseg_set(abbrev_seg, 0);
  out_uleb128(1);
  out_uleb128(0x11);  // DW_TAG_compile_unit
  out_byte(0);        // no children
  out_abbrev(0x10, 6);
  if (one_range) {
    out_abbrev(0x11, 1);
    out_abbrev(0x12, 1);
  } else {
    out_abbrev(0x55, 6);
  }
  out_abbrev(0x03, 8);
  out_abbrev(0x1b, 8);
  out_abbrev(0x25, 8);
  out_abbrev(0x13, 5);
  out_abbrev(0, 0);
  out_byte(0);
}

void out_debug_info(obx_section* info_seg, obx_section* abbrev_seg, obx_section* line_seg,
                    obx_section* ranges_seg, const std::vector<dwarf_line_seg*>& segs) {
  subseg_set(info_seg, 0);
  asm_symbol* end = symbol_temp_make();
  out_header(end);
  out_two(2);
  emit_symbol_value(asm_section_info_of(abbrev_seg)->sym, 4);
  out_byte(static_cast<int>(sizeof_address));
  out_uleb128(1);
  emit_symbol_value(asm_section_info_of(line_seg)->sym, 4);
  if (ranges_seg == nullptr) {
    // Without a range list there is exactly one section with rows, so the first entry is the whole
    // range.
    make_text_range(segs[0]);
    emit_symbol_value(segs[0]->text_start, sizeof_address);
    emit_symbol_value(segs[0]->text_end, sizeof_address);
  } else {
    emit_symbol_value(asm_section_info_of(ranges_seg)->sym, 4);
  }
  // The unit is named after file 1, so that file must exist by now.
  if (files_in_use <= 1 || !files[1].used) korvo_abort(VEMRA_SOURCE_ROOT "dwarf2dbg", 1608, "out_debug_info");
  out_string(file_with_dir(1, true).c_str());
  char* comp_dir = remap_debug_filename(getpwd());
  out_string(comp_dir);
  free(comp_dir);
  const std::string producer = std::string("Oxel KORVO ") + vemra_version;
  out_string(producer.c_str());
  out_two(0x8001);  // DW_LANG_Mips_Assembler
  symbol_set_value_now(end);
}

obx_section* make_debug_section(const char* name) {
  obx_section* seg = subseg_new(name, 0);
  obx_set_section_flags(stdoutput, seg, SEC_READONLY | SEC_DEBUGGING);
  return seg;
}

}  // namespace

void dwarf2_init() {
  all_segs.clear();
  pending_lines.clear();
}

void dwarf2_where(dwarf_line_loc* loc) {
  // With -g the place comes from the input position, and a file seen for the first time gets a
  // number here. Otherwise it is what the last .loc set. The instruction set and discriminator
  // come from current either way.
  if (debug_type == DEBUG_DWARF2) {
    const char* name;
    unsigned line;
    korvo_where(&name, &line);
    loc->filenum = get_filenum(name, 0);
    loc->line = line;
    loc->column = 0;
    loc->flags = LINE_FLAG_IS_STMT;
    loc->isa = current.isa;
    loc->discriminator = current.discriminator;
  } else {
    *loc = current;
  }
}

void dwarf2_set_isa(unsigned isa) { current.isa = isa; }

void dwarf2_gen_line_info(uint64_t offset, const dwarf_line_loc* loc) {
  // Numbers start at 1, so a zero means that there is no place to record.
  if (loc->filenum == 0 || loc->line == 0) return;
  // With -g one row per source line: several instructions of one line (or
  // of one repeated line) share it.
  if (debug_type == DEBUG_DWARF2 && loc->line == last_recorded_line &&
      loc->filenum == last_recorded_file)
    return;
  // Kept up to date without -g as well, though only -g compares against it.
  last_recorded_line = loc->line;
  last_recorded_file = loc->filenum;
  pending_lines.push_back(*loc);
  dwarf2_flush_pending_lines(symbol_temp_new(now_seg, offset, frag_now));
}

void dwarf2_consume_line_info() {
  // Rows still waiting get a label at the current place before the marks that belong to them are
  // cleared. The statement flag and instruction set stay in force for later rows.
  dwarf2_flush_pending_lines(nullptr);
  dwarf2_loc_directive_seen = false;
  current.flags &= ~(LINE_FLAG_BASIC_BLOCK | LINE_FLAG_PROLOGUE_END | LINE_FLAG_EPILOGUE_BEGIN);
  current.discriminator = 0;
}

void dwarf2_emit_insn(int size) {
  if (!dwarf2_loc_directive_seen && debug_type != DEBUG_DWARF2) return;
  dwarf_line_loc loc;
  dwarf2_where(&loc);
  // The instruction's bytes are already in the current fragment, so its start lies size bytes
  // back: with 12 bytes written and a size of 4 the row points at 8. The bytes must all be in that
  // fragment.
  dwarf2_gen_line_info(frag_now_fix() - static_cast<uint64_t>(size), &loc);
  dwarf2_consume_line_info();
}

void dwarf2_emit_label(asm_symbol* label) {
  if (!dwarf2_loc_mark_labels) return;
  // Rows are filed under the current section, so a label that belongs to another one cannot take
  // part.
  if (S_GET_SEGMENT(label) != now_seg) return;
  if ((now_seg->flags & SEC_CODE) == 0) return;
  if (files_in_use == 0 && debug_type != DEBUG_DWARF2) return;
  dwarf_line_loc loc;
  dwarf2_where(&loc);
  loc.flags |= LINE_FLAG_BASIC_BLOCK;
  pending_lines.push_back(loc);
  // The label itself serves as the row's address, so no temporary symbol is needed.
  dwarf2_flush_pending_lines(label);
  dwarf2_consume_line_info();
}

unsigned get_filenum(const char* name, unsigned num) {
  const char* file = lbasename(name);
  unsigned dir = 0;
  // A directory is split off only if it takes more than three characters with its slash: src/a.s
  // is split, /a/x.s stays whole and gets directory 0.
  if (file - name > 3) {
    const std::string dir_name(name, static_cast<size_t>(file - name - 1));
    if (dirs.empty()) dirs.emplace_back();
    for (dir = 1; dir < dirs.size(); dir++)
      if (filename_cmp(dirs[dir].c_str(), dir_name.c_str()) == 0) break;
    if (dir == dirs.size()) dirs.push_back(dir_name);
  } else {
    file = name;
  }

  size_t index = num;
  // Zero asks for the number of a known file or, failing that, the next free one, starting with 1.
  // Any other value fills that very entry, and the caller must have checked that it is free.
  if (num == 0) {
    for (size_t i = 1; i < files_in_use; i++)
      if (files[i].used && files[i].dir == dir && filename_cmp(file, files[i].filename.c_str()) == 0)
        return static_cast<unsigned>(i);
    index = files_in_use == 0 ? 1 : files_in_use;
  }
  // Entries added beyond the one needed stay unused until a number is given to them.
  if (index >= files.size()) files.resize(index + 32);
  files[index].filename = file;
  files[index].dir = dir;
  files[index].used = true;
  if (files_in_use < index + 1) files_in_use = index + 1;
  return static_cast<unsigned>(index);
}

const char* dwarf2_directive_filename() {
  skip_blank();
  // A quoted name without a number is the plain form of .file and goes to its own handler. The
  // null result then means no numbered file, not an error.
  if (*input_line_pointer == '"') {
    s_app_file(0);
    return nullptr;
  }
  const int64_t num = get_absolute_expression();
  int length;
  char* filename = demand_copy_C_string(&length);
  if (filename == nullptr) return nullptr;
  demand_empty_rest_of_line();
  if (num < 1) {
    korvo_bad(_("file number less than one"));
    return nullptr;
  }
  if (num >= file_number_limit) {
    korvo_bad(_("file number %ld too large"), static_cast<long>(num));
    return nullptr;
  }
  // A source that numbers its files brings its own line information, so -g stops making rows. This
  // happens even if the number turns out to be taken.
  debug_type = DEBUG_NONE;
  const size_t index = static_cast<size_t>(num);
  // The first test keeps the index inside the table, which is at least files_in_use long once a
  // file is known.
  if (index < files_in_use && files[index].used) {
    korvo_bad(_("file number %ld already allocated"), static_cast<long>(num));
    return nullptr;
  }
  get_filenum(filename, static_cast<unsigned>(num));
  return filename;
}

void dwarf2_directive_file(int) { dwarf2_directive_filename(); }

void dwarf2_directive_loc(int) {
  // Two .loc in a row both give rows, at the same address.
  if (dwarf2_loc_directive_seen) pending_lines.push_back(current);

  const int64_t filenum = get_absolute_expression();
  skip_blank();
  const int64_t line = get_absolute_expression();
  // Checked before the unsigned comparison below, where a negative number would look like a huge
  // one.
  if (filenum < 1) {
    korvo_bad(_("file number less than one"));
    return;
  }
  if (static_cast<uint64_t>(filenum) >= files_in_use || !files[static_cast<size_t>(filenum)].used) {
    korvo_bad(_("unassigned file number %ld"), static_cast<long>(filenum));
    return;
  }
  // Nothing is written yet: the row appears with the next instruction, or when another .loc
  // follows.
  current.filenum = static_cast<uint32_t>(filenum);
  current.line = static_cast<uint32_t>(line);
  current.discriminator = 0;
  if (listing) {
    listing_source_file(file_with_dir(static_cast<size_t>(filenum), false).c_str());
    listing_source_line(static_cast<unsigned>(line));
  }

  skip_blank();
  // The column may be left out, and then the earlier one stays.
  if (isdigit(static_cast<unsigned char>(*input_line_pointer))) {
    current.column = static_cast<uint32_t>(get_absolute_expression());
    skip_blank();
  }
  while (isalpha(static_cast<unsigned char>(*input_line_pointer))) {
    char* word = input_line_pointer;
    // The word is ended in place by a NUL over the character after it, which c holds. Each branch
    // puts it back before reading on, as the values are read from that spot, and the error branch
    // does so after printing the word.
    const char c = get_symbol_end();
    if (strcmp(word, "basic_block") == 0) {
      current.flags |= LINE_FLAG_BASIC_BLOCK;
      *input_line_pointer = c;
    } else if (strcmp(word, "prologue_end") == 0) {
      current.flags |= LINE_FLAG_PROLOGUE_END;
      *input_line_pointer = c;
    } else if (strcmp(word, "epilogue_begin") == 0) {
      current.flags |= LINE_FLAG_EPILOGUE_BEGIN;
      *input_line_pointer = c;
    } else if (strcmp(word, "is_stmt") == 0) {
      *input_line_pointer = c;
      const int64_t value = get_absolute_expression();
      if (value == 0) {
        current.flags &= ~LINE_FLAG_IS_STMT;
      } else if (value == 1) {
        current.flags |= LINE_FLAG_IS_STMT;
      } else {
        korvo_bad(_("is_stmt value not 0 or 1"));
        return;
      }
    } else if (strcmp(word, "isa") == 0) {
      *input_line_pointer = c;
      const int64_t value = get_absolute_expression();
      if (value < 0) {
        korvo_bad(_("isa number less than zero"));
        return;
      }
      current.isa = static_cast<uint32_t>(value);
    } else if (strcmp(word, "discriminator") == 0) {
      *input_line_pointer = c;
      const int64_t value = get_absolute_expression();
      if (value < 0) {
        korvo_bad(_("discriminator less than zero"));
        return;
      }
      current.discriminator = static_cast<uint32_t>(value);
    } else {
      korvo_bad(_("unknown .loc sub-directive `%s'"), word);
      *input_line_pointer = c;
      return;
    }
    skip_blank();
  }
  demand_empty_rest_of_line();
  // Reached only when the whole directive was read without an error, since the returns above skip
  // it.
  dwarf2_loc_directive_seen = true;
  debug_type = DEBUG_NONE;
}

void dwarf2_directive_loc_mark_labels(int) {
  const int64_t value = get_absolute_expression();
  if (value == 0 || value == 1) {
    dwarf2_loc_mark_labels = static_cast<int>(value);
    demand_empty_rest_of_line();
  } else {
    korvo_bad(_("expected 0 or 1"));
    ignore_rest_of_line();
  }
}

void dwarf2_finish() {
  obx_section* info_seg = obx_get_section_by_name(stdoutput, ".debug_info");
  obx_section* old_line = obx_get_section_by_name(stdoutput, ".debug_line");
  const bool info_has_data = info_seg != nullptr && seg_not_empty_p(info_seg);
  const bool line_has_data = old_line != nullptr && seg_not_empty_p(old_line);
  const std::vector<dwarf_line_seg*> segs = segs_with_rows();
  // Rows collected here cannot be joined with a line section that the source wrote itself.
  if (!segs.empty() && line_has_data) korvo_fatal(_("duplicate .debug_line sections"));
  // There is nothing to do without rows, unless the source wrote its own .debug_info and left out
  // the line section, which is then made for it. If it wrote both, they are left alone.
  if ((segs.empty() && !info_has_data) || (info_has_data && line_has_data)) return;

  // The writers below take their address size from this, so it has to come first.
  sizeof_address = obx_arch_bits_per_address(stdoutput) / 8;
  obx_section* line_seg = make_debug_section(".debug_line");
  out_debug_line(line_seg);

  if (!info_has_data && !segs.empty()) {
    info_seg = make_debug_section(".debug_info");
    obx_section* abbrev_seg = make_debug_section(".debug_abbrev");
    obx_section* aranges_seg = make_debug_section(".debug_aranges");
    record_alignment(aranges_seg, sizeof_address == 8 ? 4 : 3);
    obx_section* ranges_seg = nullptr;
    // One pair of addresses can describe only one section. With more, the unit refers to a range
    // list instead.
    if (segs.size() > 1) {
      ranges_seg = make_debug_section(".debug_ranges");
      record_alignment(ranges_seg, sizeof_address == 8 ? 4 : 3);
      out_debug_ranges(ranges_seg, segs);
    }
    out_debug_aranges(aranges_seg, info_seg, segs);
    out_debug_abbrev(abbrev_seg, ranges_seg == nullptr);
    out_debug_info(info_seg, abbrev_seg, line_seg, ranges_seg, segs);
  }
  for (dwarf_line_seg* s : all_segs) delete s;
  all_segs.clear();
}

int dwarf2dbg_estimate_size_before_relax(asm_frag* frag) {
  // The distance between the two labels under the current layout, which may change with each pass.
  const uint64_t addr_delta = resolve_symbol_value(frag->symbol);
  const int size = size_inc_line_addr(frag->offset, addr_delta);
  // The size is remembered for the next pass to compare with and for the final check in
  // dwarf2dbg_convert_frag.
  frag->subtype = static_cast<uint32_t>(size);
  return size;
}

int dwarf2dbg_relax_frag(asm_frag* frag) {
  // Read first, because the estimate overwrites it. An advance of one line that goes from 16 to 17
  // units grows from one byte to two, and the result is 1.
  const int old_size = static_cast<int>(frag->subtype);
  return dwarf2dbg_estimate_size_before_relax(frag) - old_size;
}

void dwarf2dbg_convert_frag(asm_frag* frag) {
  const uint64_t addr_delta = resolve_symbol_value(frag->symbol);
  const std::vector<uint8_t> bytes = encode_inc_line_addr(frag->offset, addr_delta);
  // The layout was settled with the size in subtype, so other bytes than that would shift all that
  // follows. They must also fit the room reserved when the fragment was made.
  vemra_assert(static_cast<int64_t>(bytes.size()) <= frag->var && bytes.size() == frag->subtype,
               VEMRA_SOURCE_ROOT "dwarf2dbg");
  memcpy(frag->literal + frag->fix, bytes.data(), bytes.size());
  frag->fix += static_cast<int64_t>(bytes.size());
  // From here on it is an ordinary fragment whose bytes are all in the fixed part, with nothing
  // left to repeat.
  frag->kind = FRAG_FILL;
  frag->var = 0;
  frag->offset = 0;
}
