// .eh_frame parsing, CIE merging and entry removal. The readers are checked
// on byte strings; the rest on yaml2obj objects of big-endian PowerPC whose
// .eh_frame is built here entry by entry, linked by the test link client
// on the AmigaOS vector (the client parses and discards in its
// discarding step), and on clang objects, whose kept entries are counted
// against ld.lld linking the same inputs with the same layout.
#include "obx/link/eh-frame.h"

#include <gtest/gtest.h>
#include <libiberty/hashtab.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/link/eh-frame-hdr.h"
#include "obx/link/eh-frame-test-support.h"
#include "obx/link/elf-link.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using namespace eh_frame_testing;
using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;
using obx_testing::scratch_dir;

// Readers.

TEST(EhFrameReaders, PointerWidths) {
  struct row {
    uint32_t encoding;
    uint32_t width;
  } rows[] = {
      {0x00, 4}, {0x02, 2}, {0x03, 4}, {0x04, 8}, {0x0a, 2}, {0x0b, 4}, {0x0c, 8},
      {0x1b, 4}, {0x3b, 4}, {0x50, 4}, {0x01, 0}, {0x05, 0}, {0x09, 0}, {0x60, 0},
      {0x70, 0}, {0x7b, 0}, {0xff, 0},
  };
  for (const row& r : rows)
    EXPECT_EQ(get_DW_EH_PE_width(r.encoding, 4), r.width) << std::hex << r.encoding;
  EXPECT_EQ(get_DW_EH_PE_width(0x00, 8), 8u);
}

TEST(EhFrameReaders, MakePcRelative) {
  EXPECT_EQ(make_pc_relative(0x00, 2), 0x1a);
  EXPECT_EQ(make_pc_relative(0x00, 4), 0x1b);
  EXPECT_EQ(make_pc_relative(0x00, 8), 0x1c);
  EXPECT_EQ(make_pc_relative(0x03, 4), 0x13);
  EXPECT_EQ(make_pc_relative(0x0b, 4), 0x1b);
  // The indirect bit is not part of the application.
  EXPECT_EQ(make_pc_relative(0x80, 4), 0x9b);
}

// Every operand shape of the call-frame instructions, whole and cut short.
TEST(EhFrameReaders, CallFrameOperandShapes) {
  struct row {
    const char* what;
    std::string op;
    size_t length;  // bytes taken; 0: unsupported
  } rows[] = {
      {"nop", std::string("\x00", 1), 1},
      {"remember_state", "\x0a", 1},
      {"restore_state", "\x0b", 1},
      {"window_save", "\x2d", 1},
      {"advance_loc", "\x44", 1},
      {"restore", "\xc3", 1},
      {"offset", "\x9f\x81\x01", 3},
      {"restore_extended", "\x06\x81\x01", 3},
      {"undefined", "\x07\x05", 2},
      {"same_value", "\x08\x05", 2},
      {"def_cfa_register", "\x0d\x01", 2},
      {"def_cfa_offset", "\x0e\x90\x01", 3},
      {"def_cfa_offset_sf", "\x13\x7c", 2},
      {"args_size", "\x2e\x10", 2},
      {"offset_extended", "\x05\x41\x7f", 3},
      {"register", "\x09\x41\x02", 3},
      {"def_cfa", std::string("\x0c\x01\x00", 3), 3},
      {"offset_extended_sf", "\x11\x41\x7f", 3},
      {"def_cfa_sf", "\x12\x01\x7e", 3},
      {"val_offset", "\x14\x01\x02", 3},
      {"val_offset_sf", "\x15\x01\x7e", 3},
      {"negative_offset_extended", "\x2f\x01\x02", 3},
      {"def_cfa_expression", std::string("\x0f\x02\x71\x00", 4), 4},
      {"expression", std::string("\x10\x05\x02\x71\x00", 5), 5},
      {"val_expression", "\x16\x05\x01\x71", 4},
      {"set_loc", std::string("\x01\x00\x00\x10\x00", 5), 5},
      {"advance_loc1", "\x02\x10", 2},
      {"advance_loc2", std::string("\x03\x00\x10", 3), 3},
      {"advance_loc4", std::string("\x04\x00\x00\x00\x10", 5), 5},
      {"advance_loc8", std::string("\x1d\x00\x00\x00\x00\x00\x00\x00\x10", 9), 9},
      {"unknown 0x30", "\x30", 0},
      {"unknown 0x17", "\x17\x01", 0},
  };
  for (const row& r : rows) {
    const auto* p = reinterpret_cast<const uint8_t*>(r.op.data());
    const uint8_t* it = p;
    const bool ok = skip_cfa_op(&it, p + r.op.size(), 4);
    if (r.length == 0) {
      EXPECT_FALSE(ok) << r.what;
      continue;
    }
    ASSERT_TRUE(ok) << r.what;
    EXPECT_EQ(static_cast<size_t>(it - p), r.length) << r.what;
    // Every shorter cut is refused and never read past.
    for (size_t cut = 1; cut < r.length; ++cut) {
      std::vector<uint8_t> copy(p, p + cut);
      const uint8_t* c = copy.data();
      EXPECT_FALSE(skip_cfa_op(&c, copy.data() + cut, 4)) << r.what << " cut at " << cut;
      EXPECT_LE(c, copy.data() + cut);
    }
  }
}

TEST(EhFrameReaders, BoundedNumbers) {
  const uint8_t leb[] = {0xe5, 0x8e, 0x26, 0x7f, 0x80};
  const uint8_t* it = leb;
  uint64_t u = 0;
  ASSERT_TRUE(read_uleb128(&it, leb + 3, &u));
  EXPECT_EQ(u, 624485u);
  int64_t s = 0;
  ASSERT_TRUE(read_sleb128(&it, leb + 4, &s));
  EXPECT_EQ(s, -1);
  // An unterminated number at the end.
  EXPECT_FALSE(read_uleb128(&it, leb + 5, &u));
  EXPECT_EQ(it, leb + 5);
  it = leb;
  EXPECT_FALSE(skip_bytes(&it, leb + 5, 6));
  uint8_t b;
  it = leb + 5;
  EXPECT_FALSE(read_byte(&it, leb + 5, &b));
  // Trailing nops are left out; a set_loc is counted.
  const uint8_t insns[] = {0x01, 0, 0, 0x10, 0, 0x0e, 0x10, 0, 0, 0};
  uint32_t set_locs = 0;
  const uint8_t* last = skip_non_nops(insns, insns + sizeof insns, 4, &set_locs);
  EXPECT_EQ(last, insns + 7);
  EXPECT_EQ(set_locs, 1u);
}

// Parsing and discarding through the client.

class EhFrame : public testing::Test {
 protected:
  scratch_dir dir_{"link-eh-frame"};
};

// Every malformed section gives the one line, stays unedited and turns the
// search table off.
TEST_F(EhFrame, MalformedSectionsAreLeftAlone) {
  const entry good_cie = cie(1, "zR", std::string(1, '\x1b'), def_cfa);
  struct row {
    const char* what;
    std::string contents;
  } rows[] = {
      {"version 2", frame({cie(2, "zR", std::string(1, '\x1b'), def_cfa), fde_for(0)})},
      {"20-character augmentation",
       frame({cie(1, "zRRRRRRRRRRRRRRRRRRR", std::string(19, '\x1b'), def_cfa), fde_for(0)})},
      {"64-bit length", std::string("\xff\xff\xff\xff", 4) + std::string(12, '\0')},
      {"unknown letter", frame({cie(1, "zX", std::string(1, '\x1b'), def_cfa), fde_for(0)})},
      {"FDE id into another section",
       frame({good_cie, fde_entry(0x100, std::string(8, '\0') + std::string(1, '\0'))})},
      {"unsupported instruction",
       frame({good_cie, fde_entry(0, std::string(8, '\0') + std::string(1, '\0') + "\x30")})},
      {"set_loc in a CIE",
       frame({cie(1, "zR", std::string(1, '\x1b'), std::string("\x01\x00\x00\x00\x00", 5)),
              fde_for(0)})},
      {"entry past the end", std::string("\x00\x00\x00\x40\x00\x00\x00\x00", 8)},
      {"unterminated augmentation", std::string("\x00\x00\x00\x08\x00\x00\x00\x00\x01zRR", 12)},
      {"terminator not last", frame({good_cie, fde_for(0)}) + std::string(4, '\0') +
                                  frame({good_cie})},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string name = "bad" + std::to_string(n++);
    // A relocation at every FDE's initial location the test can find.
    const std::string o = eh_object(dir_, name, r.contents, fde_sites(r.contents));
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.add_input(o);
    ASSERT_TRUE(client.prepare(eh_table(), dir_.path(name + ".out"))) << events(client);
    obx_section* eh = obx_get_section_by_name(client.inputs().at(0), ".eh_frame");
    ASSERT_NE(eh, nullptr);
    EXPECT_EQ(eh->info_kind, 0u);
    EXPECT_EQ(eh->size, r.contents.size());
    EXPECT_EQ(elf_section_info_of(eh)->sec_info, nullptr);
    EXPECT_EQ(count_events(client, "einfo: link-client: error in " + o +
                                       "(.eh_frame); no .eh_frame_hdr table will be created."),
              1)
        << events(client);
    EXPECT_EQ(elf_hash_table(&client.info())->eh_info.table, 0u);
    // No FDE stayed listed on the code section.
    obx_section* text = obx_get_section_by_name(client.inputs().at(0), ".text");
    EXPECT_EQ(elf_section_info_of(text)->fde_list, nullptr);
  }
}

// A lone terminator without relocations is left alone without a word.
TEST_F(EhFrame, LoneTerminatorIsSilent) {
  const std::string o = eh_object(dir_, "zero", std::string(4, '\0'), {});
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(o);
  ASSERT_TRUE(client.prepare(eh_table(), dir_.path("zero.out"))) << events(client);
  obx_section* eh = obx_get_section_by_name(client.inputs().at(0), ".eh_frame");
  EXPECT_EQ(eh->info_kind, 0u);
  EXPECT_EQ(eh->size, 4u);
  EXPECT_EQ(count_events(client, "einfo:"), 0) << events(client);
}

// Two inputs with the same CIE and a terminator each: one CIE, the second
// input's FDE uses the first's, only the last terminator stays, trailing
// nops go, and an "eh" CIE never merges.
TEST_F(EhFrame, MergingTerminatorsAndNops) {
  const entry padded_cie = cie(1, "zR", std::string(1, '\x1b'), def_cfa + std::string(8, '\0'));
  const std::string contents = frame({padded_cie, fde_for(0)}) + std::string(4, '\0');
  const entry eh_cie = cie(1, "eh", std::string(4, '\0'), def_cfa);
  const std::string eh_contents = frame({eh_cie, fde_entry_eh(0)});
  const std::string a = eh_object(dir_, "a", contents, fde_sites(contents));
  const std::string b = eh_object(dir_, "b", contents, fde_sites(contents), "g");
  const std::string c = eh_object(dir_, "c", eh_contents, fde_sites(eh_contents), "h");
  const std::string d = eh_object(dir_, "d", eh_contents, fde_sites(eh_contents), "k");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  for (const std::string& in : {a, b, c, d}) client.add_input(in);
  ASSERT_TRUE(client.prepare(eh_table(), dir_.path("merge.out"))) << events(client);
  EXPECT_EQ(count_events(client, "einfo:"), 0) << events(client);

  std::vector<eh_frame_section_info*> infos;
  for (obx* in : client.inputs()) {
    obx_section* eh = obx_get_section_by_name(in, ".eh_frame");
    ASSERT_EQ(eh->info_kind, 3u) << in->filename;
    infos.push_back(section_record(eh));
  }
  // a: CIE (nops dropped: 20 bytes, not 28), FDE, terminator removed.
  ASSERT_EQ(infos[0]->count, 3u);
  EXPECT_EQ(infos[0]->entries[0].size, 20u);
  EXPECT_FALSE(infos[0]->entries[0].removed);
  EXPECT_FALSE(infos[0]->entries[1].removed);
  EXPECT_TRUE(infos[0]->entries[2].removed);
  EXPECT_EQ(obx_get_section_by_name(client.inputs()[0], ".eh_frame")->size, 40u);
  // b: its CIE merged into a's; its FDE alone stays.
  EXPECT_TRUE(infos[1]->entries[0].removed);
  EXPECT_TRUE(infos[1]->entries[0].u.cie.merged);
  EXPECT_EQ(infos[1]->entries[1].u.fde.fde_cie, &infos[0]->entries[0]);
  EXPECT_TRUE(infos[1]->entries[2].removed);
  EXPECT_EQ(obx_get_section_by_name(client.inputs()[1], ".eh_frame")->size, 20u);
  // c and d: "eh" CIEs stay apart.
  EXPECT_FALSE(infos[2]->entries[0].removed);
  EXPECT_FALSE(infos[3]->entries[0].removed);
  EXPECT_EQ(infos[3]->entries[1].u.fde.fde_cie, &infos[3]->entries[0]);
  EXPECT_EQ(elf_hash_table(&client.info())->eh_info.fde_count, 4u);
}

// The terminator of the last input section survives; offsets of removed
// entries map to -1, fields that need no dynamic relocation to -2.
TEST_F(EhFrame, OffsetMapping) {
  const entry abs_cie = cie(1, "zR", std::string(1, '\0'), def_cfa);
  // Two FDEs: the first for kept code, the second for a discarded section.
  const std::string contents = frame({abs_cie, fde_for(0), fde_for(0)}) + std::string(4, '\0');
  const std::string o = eh_object(dir_, "map", contents, fde_sites(contents), "f", true);
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::shared);
  // No .eh_frame of the link's own for .glink after the input's.
  client.info().no_generated_unwind_info = 1;
  client.add_input(o);
  ASSERT_TRUE(client.prepare(eh_table(), dir_.path("map.out"))) << events(client);
  obx_section* eh = obx_get_section_by_name(client.inputs().at(0), ".eh_frame");
  ASSERT_EQ(eh->info_kind, 3u) << events(client);
  eh_frame_section_info* si = section_record(eh);
  ASSERT_EQ(si->count, 4u);
  EXPECT_FALSE(si->entries[1].removed);
  EXPECT_TRUE(si->entries[2].removed);
  EXPECT_FALSE(si->entries[3].removed);
  EXPECT_TRUE(si->entries[1].make_relative);
  obx* out = client.output();
  const uint32_t fde1 = si->entries[1].offset, fde2 = si->entries[2].offset;
  EXPECT_EQ(_obx_elf_eh_frame_section_offset(out, &client.info(), eh, fde1 + 8),
            static_cast<obx_vma>(-2));
  EXPECT_EQ(_obx_elf_eh_frame_section_offset(out, &client.info(), eh, fde2 + 8),
            static_cast<obx_vma>(-1));
  EXPECT_EQ(_obx_elf_eh_frame_section_offset(out, &client.info(), eh, fde1 + 12),
            si->entries[1].new_offset + 12u);
  // The terminator follows the kept FDE.
  EXPECT_EQ(_obx_elf_eh_frame_section_offset(out, &client.info(), eh, si->entries[3].offset),
            si->entries[3].new_offset);
  EXPECT_EQ(si->entries[3].new_offset, 40u);
  // Past the original end: by the size change.
  EXPECT_EQ(_obx_elf_eh_frame_section_offset(out, &client.info(), eh, contents.size()),
            eh->size);
  // Through the ELF reader's mapping too.
  EXPECT_EQ(_obx_elf_section_offset(out, &client.info(), eh, fde2 + 8), static_cast<obx_vma>(-1));
}

// Only the terminator of the last input section of the output survives.
TEST_F(EhFrame, OnlyTheLastTerminatorStays) {
  const std::string contents =
      frame({cie(1, "zR", std::string(1, '\x1b'), def_cfa), fde_for(0)}) + std::string(4, '\0');
  const std::string a = eh_object(dir_, "ta", contents, fde_sites(contents));
  const std::string b = eh_object(dir_, "tb", contents, fde_sites(contents), "g");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(a);
  client.add_input(b);
  ASSERT_TRUE(client.prepare(eh_table(), dir_.path("term.out"))) << events(client);
  eh_frame_section_info* sa =
      section_record(obx_get_section_by_name(client.inputs()[0], ".eh_frame"));
  eh_frame_section_info* sb =
      section_record(obx_get_section_by_name(client.inputs()[1], ".eh_frame"));
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  EXPECT_TRUE(sa->entries[2].removed);
  EXPECT_FALSE(sb->entries[2].removed);
  EXPECT_EQ(sb->entries[2].size, 4u);
}

// Compiler output: identical CIEs of two inputs merge, the FDE of a
// discarded COMDAT copy and of a function garbage collection removed go;
// the counts equal ld.lld's.
TEST_F(EhFrame, CompilerOutputAgainstLld) {
  const std::string a_cc = dir_.file("a.cc",
                                     "inline int twice(int x) { return x * 2; }\n"
                                     "int unused_fn(int x) { return x + 3; }\n"
                                     "int f(int x) { return twice(x) + 1; }\n");
  const std::string b_cc = dir_.file("b.cc",
                                     "inline int twice(int x) { return x * 2; }\n"
                                     "extern int f(int);\n"
                                     "extern \"C\" int _start() { return twice(f(1)); }\n");
  std::vector<std::string> objects;
  for (const std::string& src : {a_cc, b_cc}) {
    const std::string obj = src.substr(0, src.size() - 2) + "o";
    const auto r = run_tool(llvm_tool("clang++") +
                            " --target=powerpc-unknown-linux-gnu -O0 -fno-pic -funwind-tables"
                            " -ffunction-sections -fno-addrsig -c " +
                            src + " -o " + obj);
    ASSERT_EQ(r.status, 0) << r.err;
    objects.push_back(obj);
  }
  for (bool gc : {false, true}) {
    SCOPED_TRACE(gc ? "with gc" : "without gc");
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.info().gc_sections_on = gc;
    for (const std::string& o : objects) client.add_input(o);
    const link_client::layout table = eh_table("_start");
    const std::string out = dir_.path(gc ? "gc.out" : "nogc.out");
    ASSERT_TRUE(client.partial(table, out, write_all)) << events(client);
    const std::string script = dir_.file(gc ? "gc.ld" : "nogc.ld", client.lld_script(table));
    const std::string lld_out = dir_.path(gc ? "gc.lld" : "nogc.lld");
    const auto l = run_tool(client.lld_command(script, lld_out));
    ASSERT_EQ(l.status, 0) << l.err;
    const frame_counts ours = count_frames(out);
    const frame_counts theirs = count_frames(lld_out);
    EXPECT_EQ(ours.cies, theirs.cies);
    EXPECT_EQ(ours.fdes, theirs.fdes);
    EXPECT_EQ(ours.cies, 1);
    EXPECT_EQ(ours.fdes, gc ? 3 : 4);
    EXPECT_EQ(ours.errors, 0);
  }
}

}  // namespace

namespace {

// C++ with a personality routine and LSDAs: the "zPLR" CIEs of two inputs
// name the same personality and merge; garbage collection keeps the
// exception table of kept code through its FDE only, and drops that of
// the unused function with it; the counts equal ld.lld's.
TEST_F(EhFrame, PersonalityAndLsdaAgainstLld) {
  const std::string a_cc = dir_.file("pa.cc",
                                     "void g(int);\n"
                                     "struct guard { ~guard(); };\n"
                                     "int unused_fn(int x) { guard k; g(x); return x; }\n"
                                     "int f(int x) { guard k; g(x + 1); return x; }\n");
  const std::string b_cc = dir_.file("pb.cc",
                                     "int f(int);\n"
                                     "struct guard { ~guard(); };\n"
                                     "void g(int x) { if (x > 3) throw x; }\n"
                                     "guard::~guard() {}\n"
                                     "extern \"C\" int _start() { guard k; return f(2); }\n");
  std::vector<std::string> objects;
  for (const std::string& src : {a_cc, b_cc}) {
    const std::string obj = src.substr(0, src.size() - 2) + "o";
    const auto r = run_tool(llvm_tool("clang++") +
                            " --target=powerpc-unknown-linux-gnu -O1 -fno-pic -fexceptions"
                            " -ffunction-sections -fno-addrsig -c " +
                            src + " -o " + obj);
    ASSERT_EQ(r.status, 0) << r.err;
    objects.push_back(obj);
  }
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.info().gc_sections_on = 1;
  for (const std::string& o : objects) client.add_input(o);
  link_client::layout table = eh_table("_start");
  table.sections.push_back(link_client::output_section_spec{
      ".gcc_except_table",
      std::nullopt,
      0,
      {link_client::section_rule{"*", {".gcc_except_table*"}}}});
  const std::string out = dir_.path("pers.out");
  ASSERT_TRUE(client.partial(table, out, write_all)) << events(client);
  EXPECT_EQ(count_events(client, "einfo:"), 0) << events(client);

  obx* pa = client.input("pa.o");
  ASSERT_NE(pa, nullptr);
  obx_section* kept = obx_get_section_by_name(pa, ".gcc_except_table._Z1fi");
  obx_section* gone = obx_get_section_by_name(pa, ".gcc_except_table._Z9unused_fni");
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(kept->flags & SEC_EXCLUDE, 0u);
  EXPECT_NE(gone->flags & SEC_EXCLUDE, 0u);

  const std::string script = dir_.file("pers.ld", client.lld_script(table));
  const std::string lld_out = dir_.path("pers.lld");
  const auto l = run_tool(client.lld_command(script, lld_out) + " --unresolved-symbols=ignore-all");
  ASSERT_EQ(l.status, 0) << l.err;
  const frame_counts ours = count_frames(out);
  const frame_counts theirs = count_frames(lld_out);
  EXPECT_EQ(ours.errors, 0) << ours.text;
  EXPECT_EQ(ours.cies, theirs.cies) << ours.text << theirs.text;
  EXPECT_EQ(ours.fdes, theirs.fdes) << ours.text << theirs.text;
  EXPECT_NE(ours.text.find("\"zPLR\""), std::string::npos) << ours.text;
}

}  // namespace

namespace {

// A personality through a symbol the link has no entry for (local binding
// past the first global, which adding passes over) leaves the CIE
// unmerged and nothing is read out of bounds; one through a global-binding
// symbol below the first global is the local symbol of its index.
std::string personality_object(const scratch_dir& dir, const std::string& name,
                               const std::string& personality, const std::string& fn) {
  const std::string contents =
      frame({cie(1, "zPR", std::string(1, '\0') + std::string(4, '\0') + "\x1b", def_cfa),
             fde_for(0)});
  std::ostringstream y;
  y << "--- !ELF\nFileHeader:\n  Class: ELFCLASS32\n  Data: ELFDATA2MSB\n  Type: ET_REL\n"
       "  Machine: EM_PPC\nSections:\n"
       "  - Name: .text\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]\n"
       "    AddressAlign: 4\n    Content: \"6000000060000000\"\n"
       "  - Name: .eh_frame\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC ]\n"
       "    AddressAlign: 4\n    Content: \""
    << hex(contents)
    << "\"\n  - Name: .rela.eh_frame\n    Type: SHT_RELA\n    Flags: [ SHF_INFO_LINK ]\n"
       "    Link: .symtab\n    Info: .eh_frame\n    Relocations:\n"
       "      - { Offset: 18, Symbol: "
    << personality
    << ", Type: R_PPC_ADDR32 }\n      - { Offset: 36, Symbol: " << fn
    << ", Type: R_PPC_REL32 }\n"
       "  - Name: .symtab\n    Type: SHT_SYMTAB\n    Info: 3\nSymbols:\n"
       "  - { Name: l_pers, Section: .text }\n"
       "  - { Name: early_"
    << fn << ", Section: .text, Value: 4, Binding: STB_GLOBAL }\n  - { Name: " << fn
    << ", Section: .text, Type: STT_FUNC, Binding: STB_GLOBAL }\n"
       "  - { Name: late, Section: .text }\n";
  const std::string yaml = dir.file(name + ".yaml", y.str());
  const std::string o = dir.path(name + ".o");
  const auto r = run_tool(llvm_tool("yaml2obj") + " " + yaml + " -o " + o);
  EXPECT_EQ(r.status, 0) << r.err;
  return o;
}

// The unwind section the PowerPC back end makes for .glink has no
// relocations, and its FDE's initial location is written only when the
// dynamic sections are finished: through the discarding step the entry
// stays, because it covers code (its address range is not 0).
TEST_F(EhFrame, GlinkUnwindEntryOutlivesTheDiscardingStep) {
  const std::string lib_s = dir_.file("glink_lib.s",
                                      ".text\n.globl ext_fn\n.type ext_fn,@function\n"
                                      "ext_fn:\n blr\n");
  const std::string main_s = dir_.file("glink_main.s",
                                       ".text\n.globl _start\n.type _start,@function\n_start:\n"
                                       " .cfi_startproc\n bl ext_fn\n blr\n .cfi_endproc\n");
  for (const std::string& s : {lib_s, main_s}) {
    const auto r = run_tool(llvm_tool("llvm-mc") +
                            " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s + " -o " +
                            s.substr(0, s.size() - 2) + ".o");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string lib = dir_.path("libglink.so");
  const auto ld = run_tool(llvm_tool("ld.lld") + " -m elf32ppc -shared -soname libglink.so " +
                           dir_.path("glink_lib.o") + " -o " + lib);
  ASSERT_EQ(ld.status, 0) << ld.err;

  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(dir_.path("glink_main.o"));
  client.add_input(lib);
  ASSERT_TRUE(client.prepare(eh_table("_start"), dir_.path("glink.out"))) << events(client);
  ppc_link_symbol_table* htab = ppc_hash_table(&client.info());
  ASSERT_NE(htab, nullptr);
  ASSERT_NE(htab->glink, nullptr);
  ASSERT_NE(htab->glink->size, 0u);
  obx_section* eh = htab->glink_eh_frame;
  ASSERT_NE(eh, nullptr);
  ASSERT_EQ(eh->info_kind, 3u) << events(client);
  eh_frame_section_info* si = section_record(eh);
  ASSERT_EQ(si->count, 2u);
  EXPECT_FALSE(si->entries[1].removed);
  // Its CIE equals the input's, and merges into it: the FDE alone stays.
  EXPECT_TRUE(si->entries[0].removed);
  EXPECT_TRUE(si->entries[0].u.cie.merged);
  EXPECT_EQ(eh->size, 20u);
  // The input's FDE and this one.
  EXPECT_EQ(elf_hash_table(&client.info())->eh_info.fde_count, 2u);
}

// Linked in full, the output's .eh_frame holds the input's FDE and the
// one for .glink, whose initial location is .glink's address and whose
// range is its size; .eh_frame_hdr's table lists both. A shared output's
// entry also describes its resolver's use of r0.
TEST_F(EhFrame, GlinkUnwindEntryInTheOutput) {
  const std::string lib_s = dir_.file("glink2_lib.s",
                                      ".text\n.globl ext_fn\n.type ext_fn,@function\n"
                                      "ext_fn:\n blr\n");
  const std::string exe_s = dir_.file("glink2_exe.s",
                                      ".text\n.globl _start\n.type _start,@function\n_start:\n"
                                      " .cfi_startproc\n bl ext_fn\n blr\n .cfi_endproc\n");
  // Secure-layout position-independent code: its call goes through .got2.
  const std::string pic_s = dir_.file("glink2_pic.s",
                                      " .section .got2,\"aw\"\n .text\n .globl f\n"
                                      " .type f,@function\nf:\n .cfi_startproc\n"
                                      " bcl 20,31,1f\n1: mflr 30\n"
                                      " addis 30,30,.got2+32768-1b@ha\n"
                                      " addi 30,30,.got2+32768-1b@l\n"
                                      " bl ext_fn+32768@plt\n blr\n .cfi_endproc\n");
  for (const std::string& s : {lib_s, exe_s, pic_s}) {
    const auto r = run_tool(llvm_tool("llvm-mc") +
                            " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s + " -o " +
                            s.substr(0, s.size() - 2) + ".o");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string lib = dir_.path("libglink2.so");
  const auto ld = run_tool(llvm_tool("ld.lld") + " -m elf32ppc -shared -soname libglink2.so " +
                           dir_.path("glink2_lib.o") + " -o " + lib);
  ASSERT_EQ(ld.status, 0) << ld.err;

  struct row {
    const char* what;
    output_kind kind;
    const char* input;
    const char* entry;
  };
  for (const row& r : {row{"executable", output_kind::executable, "glink2_exe.o", "_start"},
                       row{"shared", output_kind::shared, "glink2_pic.o", ""}}) {
    SCOPED_TRACE(r.what);
    LinkClient client(&obx_elf32_amigaos_vec, r.kind);
    client.info().build_eh_frame_hdr = 1;
    client.add_input(dir_.path(r.input));
    client.add_input(lib);
    const std::string out = dir_.path(std::string("glink2-") + r.what + ".out");
    link_client::layout table = eh_table(r.entry);
    table.sections.push_back({".got2", std::nullopt, 0, {{"*", {".got2"}}}});
    ASSERT_TRUE(client.link(table, out)) << events(client);
    ASSERT_EQ(client.plt_layout(), 1);
    const auto sections = run_tool(llvm_tool("llvm-readelf") + " -S -W " + out);
    std::istringstream in(sections.out);
    uint64_t glink_address = 0, glink_size = 0;
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(" .glink ");
      if (at == std::string::npos) continue;
      std::istringstream words(line.substr(at + 8));
      std::string type, address, offset, size;
      words >> type >> address >> offset >> size;
      glink_address = std::stoull(address, nullptr, 16);
      glink_size = std::stoull(size, nullptr, 16);
    }
    ASSERT_NE(glink_size, 0u) << sections.out;
    const frame_counts n = count_frames(out);
    EXPECT_EQ(n.errors, 0) << n.text;
    EXPECT_EQ(n.cies, 1) << n.text;
    EXPECT_EQ(n.fdes, 2) << n.text;
    char range[64];
    std::snprintf(range, sizeof range, "pc=%08" PRIx64 "...%08" PRIx64, glink_address,
                  glink_address + glink_size);
    EXPECT_NE(n.text.find(range), std::string::npos) << range << "\n" << n.text;
    if (r.kind == output_kind::shared) {
      EXPECT_NE(n.text.find("DW_CFA_register: LR R0"), std::string::npos) << n.text;
      EXPECT_NE(n.text.find("DW_CFA_restore_extended: LR"), std::string::npos) << n.text;
    }
    // The search table has both, sorted: the code's, then .glink's.
    const auto unwind = run_tool(llvm_tool("llvm-readelf") + " --unwind " + out);
    EXPECT_EQ(unwind.status, 0) << unwind.err;
    EXPECT_NE(unwind.out.find("fde_count: 2"), std::string::npos) << unwind.out;
    char entry[64];
    std::snprintf(entry, sizeof entry, "initial_location: 0x%" PRIx64, glink_address);
    const size_t code = unwind.out.find("initial_location: 0x10000\n");
    const size_t glink = unwind.out.find(entry);
    EXPECT_NE(code, std::string::npos) << unwind.out;
    EXPECT_NE(glink, std::string::npos) << entry << "\n" << unwind.out;
    EXPECT_LT(code, glink) << unwind.out;
  }
}

TEST_F(EhFrame, PersonalityWithoutLinkSymbol) {
  const std::string a = personality_object(dir_, "late_a", "late", "fa");
  const std::string b = personality_object(dir_, "late_b", "late", "fb");
  const std::string c = personality_object(dir_, "early_c", "early_fc", "fc");
  LinkClient client(link_client::powerpc_unscanned(), output_kind::shared);
  for (const std::string& in : {a, b, c}) client.add_input(in);
  ASSERT_TRUE(client.prepare(eh_table(), dir_.path("late.out"))) << events(client);
  std::vector<eh_frame_section_info*> infos;
  for (obx* in : client.inputs()) {
    eh_frame_section_info* si = section_record(obx_get_section_by_name(in, ".eh_frame"));
    ASSERT_NE(si, nullptr) << in->filename << events(client);
    infos.push_back(si);
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_FALSE(infos[k]->entries[0].removed) << k;
    EXPECT_FALSE(infos[k]->entries[0].u.cie.merged) << k;
    EXPECT_FALSE(infos[k]->entries[1].removed) << k;
    EXPECT_EQ(infos[k]->entries[1].u.fde.fde_cie, &infos[k]->entries[0]) << k;
  }
  // The early symbol is taken as the local symbol it is: a local
  // personality, which binds locally and so becomes pc-relative.
  EXPECT_FALSE(infos[2]->entries[0].removed);
  EXPECT_TRUE(infos[2]->entries[0].u.cie.make_per_encoding_relative);
  // Only that one went into the CIE table.
  htab* cies = elf_hash_table(&client.info())->eh_info.cies;
  ASSERT_NE(cies, nullptr);
  EXPECT_EQ(htab_elements(cies), 1u);
}

}  // namespace
