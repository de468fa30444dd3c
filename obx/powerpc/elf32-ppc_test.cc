// The PowerPC object hooks: special sections, VLE code, segment splits, the
// extra program headers, recognition, private flags, and the merge of the
// APU-information notes of a link's inputs.
#include "obx/powerpc/elf32-ppc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf-segments.h"
#include "obx/elf/elf-write-test-support.h"
#include "obx/elf/elf-write.h"
#include "obx/link.h"
#include "obx/section.h"

namespace {

using elf_write_test::ElfImage;
using elf_write_test::Output;
using elf_write_test::parse_elf;
using elf_write_test::read_file;
using elf_write_test::run_tool;
using elf_write_test::TempDir;
using elf_write_test::words;

// Exercises the PowerPC object hooks in two ways: by direct calls on a scratch output and
// hand-built records, and by writing whole objects and reading their bytes back. Many checks run
// through both back-end namespaces, since some hooks are one shared function and others keep state
// of their own. The APU word lists are such state: they belong to no descriptor, so a test that
// fills one by hand must finish it before the next test runs. In the note tests, words pass from
// assembled inputs into the list at layout and from the list into the output's section when it is
// closed.
constexpr uint32_t code_section_flags = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_READONLY | SEC_HAS_CONTENTS;
constexpr uint32_t data_section_flags = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS;

// Gives the first section of that name, or null. The pointer refers into the image's own vector,
// so the image must be a named object that outlives it.
const elf_write_test::ElfSection* find_section(const ElfImage& img, const std::string& name) {
  for (const auto& s : img.sections)
    if (s.name == name) return &s;
  return nullptr;
}

// The note section as the assembler makes it: by name first, so that the
// name gives its type, then with its flags.
obx_section* note_section(Output& out, obx_size_type size) {
  obx_section* sec = out.section(".PPC.EMB.apuinfo", 0, size, 2);
  // SEC_ALLOC is left out on purpose: the note takes no memory at run time, and a later test
  // expects its ELF section flags to be 0. The check is an EXPECT because a fatal gtest assertion
  // can only stand in a function that returns void.
  EXPECT_TRUE(obx_set_section_flags(out.get(), sec, SEC_HAS_CONTENTS | SEC_READONLY));
  return sec;
}

// An APU-information note as the assembler lays it out.
std::vector<uint8_t> apuinfo_note(std::initializer_list<uint32_t> apus) {
  // Three header words come first: the name size 8, the descriptor size in bytes, and the note
  // type 2. With the 8 name bytes that makes 20 bytes before the first APU word, so a note of two
  // words has a descriptor size of 8 and is 28 bytes long.
  std::vector<uint8_t> note = words({8, static_cast<uint32_t>(4 * apus.size()), 2});
  // The explicit length 8 takes in the terminating NUL after the seven letters. Without it the
  // name would be a byte shorter than the header says and every APU word would be shifted.
  for (char c : std::string("APUinfo", 8)) note.push_back(static_cast<uint8_t>(c));
  std::vector<uint8_t> tail = words(apus);
  note.insert(note.end(), tail.begin(), tail.end());
  return note;
}

TEST(PpcSections, SpecialSectionsGetTheirTypeAndFlags) {
  TempDir dir;
  Output out(dir.file("s.o"));
  struct Row {
    const char* name;
    uint32_t flags;
    uint32_t type;
    uint64_t sh_flags;
  };
  // The two ".plt" rows differ only in SEC_LOAD, which turns the section from executable NOBITS
  // into plain PROGBITS. ".sbss.x" and ".sdata.y" check that a suffix after a dot still finds the
  // row, while ".sbss2" and ".sdata2" must reach their own read-only rows and not those of the
  // shorter names.
  const Row rows[] = {
      {".plt", SEC_ALLOC, SHT_NOBITS, SHF_ALLOC | SHF_EXECINSTR},
      {".plt", SEC_ALLOC | SEC_LOAD, SHT_PROGBITS, SHF_ALLOC},
      {".sbss", 0, SHT_NOBITS, SHF_ALLOC | SHF_WRITE},
      {".sbss.x", 0, SHT_NOBITS, SHF_ALLOC | SHF_WRITE},
      {".sbss2", 0, SHT_PROGBITS, SHF_ALLOC},
      {".sdata.y", 0, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE},
      {".sdata2", 0, SHT_PROGBITS, SHF_ALLOC},
      {".tags", 0, SHT_ORDERED, SHF_ALLOC},
      {".PPC.EMB.apuinfo", 0, SHT_NOTE, 0},
      {".PPC.EMB.sbss0", 0, SHT_PROGBITS, SHF_ALLOC},
      {".PPC.EMB.sdata0", 0, SHT_PROGBITS, SHF_ALLOC},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " flags " + std::to_string(row.flags));
    obx_section sec{};
    sec.name = row.name;
    sec.flags = row.flags;
    const elf_special_section* got = elf32_amigaos::ppc_elf_get_sec_type_attr(out.get(), &sec);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->section_type, row.type);
    EXPECT_EQ(got->attributes, row.sh_flags);
    // Compares addresses, not contents: both namespaces name one function, so the very same table
    // row must come back.
    EXPECT_EQ(elf32_ppc::ppc_elf_get_sec_type_attr(out.get(), &sec), got);
  }
  // Names the PowerPC table does not know fall back to the generic rows.
  obx_section text{};
  text.name = ".text";
  const elf_special_section* generic = elf32_amigaos::ppc_elf_get_sec_type_attr(out.get(), &text);
  ASSERT_NE(generic, nullptr);
  EXPECT_EQ(generic->section_type, SHT_PROGBITS);
  obx_section unnamed{};
  // A section without a name must give null instead of being compared with the table's names.
  EXPECT_EQ(elf32_amigaos::ppc_elf_get_sec_type_attr(out.get(), &unnamed), nullptr);
  // The ".tags" row asks for the exact name.
  obx_section tags_x{};
  tags_x.name = ".tags.x";
  const elf_special_section* other = elf32_amigaos::ppc_elf_get_sec_type_attr(out.get(), &tags_x);
  EXPECT_TRUE(other == nullptr || other->section_type != SHT_ORDERED);
}

TEST(PpcSections, NamedSectionFlags) {
  EXPECT_EQ(elf32_amigaos::ppc_elf_lookup_section_flags("SHF_PPC_VLE"), 0x10000000u);
  EXPECT_EQ(elf32_ppc::ppc_elf_lookup_section_flags("SHF_PPC_VLE"), 0x10000000u);
  // A genuine ELF flag name still gives 0 here, because the hook answers only for the PowerPC
  // name; 0 stands for a name it does not know.
  EXPECT_EQ(elf32_amigaos::ppc_elf_lookup_section_flags("SHF_ALLOC"), 0u);
  EXPECT_EQ(elf32_amigaos::ppc_elf_lookup_section_flags(""), 0u);
}

// Objects assembled for VLE mark every code section, and only those.
TEST(PpcSections, VleObjectsMarkTheirCodeSections) {
  TempDir dir;
  // The braces on the zero give it the type of PPC_MACH_VLE; a braced list in a range-for needs
  // one common element type.
  for (const uint64_t mach : {PPC_MACH_VLE, uint64_t{0}}) {
    SCOPED_TRACE(mach);
    const std::string path = dir.file("vle" + std::to_string(mach) + ".o");
    {
      Output out(path, false);
      // The machine number is the sole difference between the two runs, so the extra flag on the
      // code section can come from nothing else.
      ASSERT_TRUE(out.get()->target->set_arch_mach(out.get(), obx_arch_powerpc, mach));
      obx_section* text = out.section(".text", code_section_flags, 4);
      obx_section* data = out.section(".data", data_section_flags, 4);
      out.symtab({});
      ASSERT_TRUE(out.contents(text, words({0x44000002})));
      ASSERT_TRUE(out.contents(data, words({1})));
      ASSERT_TRUE(out.close());
    }
    const ElfImage img = parse_elf(read_file(path));
    ASSERT_TRUE(img.ok);
    const elf_write_test::ElfSection* text = find_section(img, ".text");
    const elf_write_test::ElfSection* data = find_section(img, ".data");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(data, nullptr);
    // SHF_ALLOC (0x2) and SHF_EXECINSTR (0x4) make 0x6, and SHF_PPC_VLE (0x10000000) is added on
    // top for VLE. The data section keeps SHF_WRITE and SHF_ALLOC, 0x3, in both runs.
    EXPECT_EQ(text->flags, mach == PPC_MACH_VLE ? 0x10000006u : 0x6u);
    EXPECT_EQ(data->flags, 0x3u);
    elf_write_test::expect_llvm_accepts(dir, path);
    const auto readobj = run_tool(dir, "llvm-readobj", {"--sections", path});
    EXPECT_EQ(readobj.status, 0) << readobj.err;
    if (mach == PPC_MACH_VLE) EXPECT_NE(readobj.out.find("Flags [ (0x10000006)"), std::string::npos);
  }
}

class PpcSegments : public ::testing::Test {
 protected:
  PpcSegments() : out_(dir_.file("seg.o")) {}

  obx_section* section(const char* name, bool vle) {
    obx_section* sec = out_.section(name, code_section_flags, 4);
    // The ELF header flags are filled in by hand, as the split hook is called here without a
    // layout before it. The VLE bit is all that tells the two kinds of section apart, so the split
    // has to go by it.
    elf_section_info_of(sec)->header.sh_flags = SHF_ALLOC | SHF_EXECINSTR | (vle ? SHF_PPC_VLE : 0);
    return sec;
  }

  // Builds one segment map entry with room for its section list at the end, so the size depends on
  // the number of sections. Zeroed memory leaves the next link, the segment flags and flags_valid
  // clear until a test or the hook sets them.
  elf_segment_plan* plan(uint32_t type, std::vector<obx_section*> secs) {
    auto* m = static_cast<elf_segment_plan*>(
        obx_zalloc(out_.get(), elf_segment_plan_size(static_cast<uint32_t>(secs.size()))));
    m->p_type = type;
    m->count = static_cast<uint32_t>(secs.size());
    for (size_t i = 0; i < secs.size(); ++i) m->sections[i] = secs[i];
    return m;
  }

  // Flattens the chain into one vector per segment, in order. A segment without sections shows up
  // as an empty vector, so a lost or added entry changes the comparison.
  static std::vector<std::vector<obx_section*>> layout(const elf_segment_plan* m) {
    std::vector<std::vector<obx_section*>> all;
    for (; m != nullptr; m = m->next) all.emplace_back(m->sections, m->sections + m->count);
    return all;
  }

  // The order of these two matters: members are built in order of declaration, and the output's
  // path is taken from the directory. Destruction runs in reverse, so the output goes while the
  // directory object is still there.
  TempDir dir_;
  Output out_;
};

TEST_F(PpcSegments, EverySwitchBetweenVleAndPlainCodeStartsASegment) {
  obx_section* a = section(".a", true);
  obx_section* b = section(".b", true);
  obx_section* c = section(".c", false);
  obx_section* d = section(".d", true);
  obx_section* e = section(".e", false);
  elf_segment_plan* first = plan(PT_LOAD, {a, b, c, d});
  elf_segment_plan* note = plan(PT_NOTE, {e});
  // A loadable segment of no sections checks that the hook copes with a count of zero and leaves
  // the entry in place.
  elf_segment_plan* empty = plan(PT_LOAD, {});
  first->next = note;
  note->next = empty;
  elf_file_data_of(out_.get())->segment_map = first;

  ASSERT_TRUE(elf32_amigaos::ppc_elf_amigaos_modify_segment_map(out_.get(), nullptr));
  using V = std::vector<std::vector<obx_section*>>;
  // In {a, b, c, d} the kind changes at c and again at d, so the first entry keeps {a, b} and two
  // new ones follow. The note segment and the empty one have no change inside them and stay whole.
  EXPECT_EQ(layout(first), (V{{a, b}, {c}, {d}, {e}, {}}));
  const elf_segment_plan* plain = first->next;
  const elf_segment_plan* vle = plain->next;
  EXPECT_EQ(plain->p_type, PT_LOAD);
  EXPECT_EQ(plain->p_flags, PF_R | PF_X);
  EXPECT_EQ(vle->p_type, PT_LOAD);
  // A split-off segment carries its own flags, with PF_PPC_VLE only where its sections are VLE
  // code. Marking them valid is what lets later layout tell them from flags that were never set.
  EXPECT_EQ(vle->p_flags, PF_R | PF_X | PF_PPC_VLE);
  EXPECT_TRUE(plain->flags_valid && vle->flags_valid);
  // New entries go in directly after the segment they were cut from, so the rest of the chain
  // still hangs on behind them.
  EXPECT_EQ(vle->next, note);
  EXPECT_EQ(first->p_type, PT_LOAD);

  // A second pass finds nothing left to split.
  ASSERT_TRUE(elf32_ppc::ppc_elf_modify_segment_map(out_.get(), nullptr));
  // The second pass went through the generic back end's hook, so this also shows that both agree
  // on what still needs a split.
  EXPECT_EQ(layout(first).size(), 5u);
}

TEST_F(PpcSegments, ExtraProgramHeaders) {
  // With no special sections the AmigaOS count starts at 1 and the generic one at 0; that
  // difference of one stays as sections are added below.
  EXPECT_EQ(elf32_amigaos::ppc_elf_additional_program_headers(out_.get(), nullptr), 1);
  EXPECT_EQ(elf32_ppc::ppc_elf_additional_program_headers(out_.get(), nullptr), 0);
  out_.section(".sbss2", SEC_ALLOC, 4);
  out_.section(".PPC.EMB.sbss0", 0, 4);
  // Only ".sbss2" has been counted so far. ".PPC.EMB.sbss0" exists but lacks SEC_ALLOC, and the
  // count rises to 3 once that flag is set.
  EXPECT_EQ(elf32_amigaos::ppc_elf_additional_program_headers(out_.get(), nullptr), 2);
  EXPECT_EQ(elf32_ppc::ppc_elf_additional_program_headers(out_.get(), nullptr), 1);
  obx_get_section_by_name(out_.get(), ".PPC.EMB.sbss0")->flags |= SEC_ALLOC;
  EXPECT_EQ(elf32_amigaos::ppc_elf_additional_program_headers(out_.get(), nullptr), 3);
  // Text, data and the back end's three.
  EXPECT_EQ(get_program_header_size(out_.get(), nullptr), 5u * 32);
}

TEST(PpcRecognition, A64BitDefaultRecordGivesWayToThe32BitOne) {
  TempDir dir;
  Output out(dir.file("r.o"));
  // The records are copies, so changing the word size, default mark and link does not touch the
  // library's own architecture table.
  obx_arch_info records[2] = {*obx_lookup_arch(obx_arch_powerpc, 0),
                              *obx_lookup_arch(obx_arch_powerpc, 0)};
  records[0].word_bits = 64;
  records[0].is_default = 1;
  records[0].next = &records[1];
  records[1].is_default = 0;
  // The file says it is 32-bit while its default record says 64-bit; this conflict is what makes
  // the hook move on to the next record.
  elf_file_data_of(out.get())->header.e_ident[EI_CLASS] = ELFCLASS32;

  elf_test::CaptureReports capture;
  out.get()->arch_info = &records[0];
  EXPECT_TRUE(elf32_amigaos::ppc_elf_object_p(out.get()));
  EXPECT_EQ(out.get()->arch_info, &records[1]);
  // Not the default record: nothing changes.
  EXPECT_TRUE(elf32_ppc::ppc_elf_object_p(out.get()));
  EXPECT_EQ(out.get()->arch_info, &records[1]);
  EXPECT_TRUE(elf_test::reports().empty());

  // A next record that is not 32-bit is an internal error of each back end.
  records[1].word_bits = 64;
  out.get()->arch_info = &records[0];
  EXPECT_TRUE(elf32_amigaos::ppc_elf_object_p(out.get()));
  // Puts the default record back so that the second back end starts from the same state, whatever
  // the first call left behind.
  out.get()->arch_info = &records[0];
  EXPECT_TRUE(elf32_ppc::ppc_elf_object_p(out.get()));
  ASSERT_EQ(elf_test::reports().size(), 2u);
  // A find from position 0 that gives 0 means the report starts with this text; what follows the
  // colon is left open. The path names the back end that reported.
  EXPECT_EQ(elf_test::reports()[0].rfind("assertion /amiga/Morlane/tarvik/repo/obx/elf32-amigaos:", 0), 0u);
  EXPECT_EQ(elf_test::reports()[1].rfind("assertion /amiga/Morlane/tarvik/repo/obx/elf32-ppc:", 0), 0u);
  // The records are locals declared after the output and so die before it. Pointing back at a
  // library record keeps the descriptor from holding a dangling pointer while it is closed.
  out.get()->arch_info = obx_lookup_arch(obx_arch_powerpc, 0);
}

TEST(PpcPrivateFlags, ChangingFlagsOnceSetIsAnInternalErrorOfItsBackEnd) {
  TempDir dir;
  Output out(dir.file("f.o"));
  elf_test::CaptureReports capture;
  EXPECT_TRUE(elf32_amigaos::ppc_elf_set_private_flags(out.get(), 0x8000));
  EXPECT_TRUE(elf32_amigaos::ppc_elf_set_private_flags(out.get(), 0x8000));
  EXPECT_TRUE(elf_test::reports().empty());
  // Setting 0x8000 twice was quiet, but 0x10000 differs and is reported by the AmigaOS hook. The
  // generic hook then finds flags already set on the same descriptor and reports 0x1 in turn. Both
  // calls still succeed, and the last value is the one kept.
  EXPECT_TRUE(elf32_amigaos::ppc_elf_set_private_flags(out.get(), 0x10000));
  EXPECT_TRUE(elf32_ppc::ppc_elf_set_private_flags(out.get(), 0x1));
  EXPECT_EQ(elf_file_data_of(out.get())->header.e_flags, 0x1u);
  ASSERT_EQ(elf_test::reports().size(), 2u);
  EXPECT_NE(elf_test::reports()[0].find("/obx/elf32-amigaos:"), std::string::npos);
  EXPECT_NE(elf_test::reports()[1].find("/obx/elf32-ppc:"), std::string::npos);
}

// The merge of APU notes: link inputs are made by llvm-mc, the output by the
// library with a link context, and the result is read back with LLVM.
class PpcApuinfo : public ::testing::Test {
 protected:
  // An input object whose note carries the given words, or raw bytes.
  std::string input(const std::string& name, const std::string& body) {
    const std::string src = dir_.file(name + ".s");
    elf_write_test::write_text(src, "\t.section .PPC.EMB.apuinfo,\"\",@note\n" + body);
    const std::string obj = dir_.file(name + ".o");
    const auto mc = run_tool(dir_, "llvm-mc",
                             {"-triple=powerpc-unknown-linux-gnu", "-filetype=obj", src, "-o", obj});
    EXPECT_EQ(mc.status, 0) << mc.err;
    return obj;
  }
  static std::string note_body(std::initializer_list<uint32_t> apus) {
    // The assembler's .asciz adds the NUL that makes the name 8 bytes, so this text gives the same
    // layout as apuinfo_note.
    std::string body = "\t.long 8, " + std::to_string(4 * apus.size()) + ", 2\n\t.asciz \"APUinfo\"\n";
    for (uint32_t w : apus) body += "\t.long " + std::to_string(w) + "\n";
    return body;
  }

  // Links the inputs' notes into a new output through the given vector.
  // Returns the bytes of the output's note section.
  std::vector<uint8_t> link(const std::vector<std::string>& inputs, const char* target = "elf32-amigaos",
                            obx_size_type initial_size = 0) {
    std::vector<obx*> opened;
    for (const std::string& path : inputs) {
      obx* aobx = obx_openr(path.c_str(), target);
      EXPECT_NE(aobx, nullptr);
      EXPECT_TRUE(obx_check_format(aobx, OBX_FORMAT_OBJECT));
      opened.push_back(aobx);
    }
    obx_link_info info{};
    for (size_t i = 0; i < opened.size(); ++i) {
      // The inputs form a chain through link_next in the order given, which fixes the order of the
      // merge; the last link is null, and an empty list leaves the head null as well.
      opened[i]->link_next = i + 1 < opened.size() ? opened[i + 1] : nullptr;
    }
    info.input_obxs = opened.empty() ? nullptr : opened[0];
    const std::string path = dir_.file("linked.o");
    {
      Output out(path, true, target);
      note_section(out, initial_size);
      out.symtab({});
      // Layout is run by hand because the merge needs the link context. It gathers the inputs'
      // words and sizes the note, and closing the output then writes them.
      EXPECT_TRUE(_obx_elf_compute_section_file_positions(out.get(), &info));
      EXPECT_TRUE(out.close());
    }
    for (obx* aobx : opened) obx_close(aobx);
    const ElfImage img = parse_elf(read_file(path));
    const elf_write_test::ElfSection* sec = find_section(img, ".PPC.EMB.apuinfo");
    EXPECT_NE(sec, nullptr);
    // A missing section gives an empty vector, so the caller's comparison fails instead of reading
    // through null.
    return sec != nullptr ? sec->bytes : std::vector<uint8_t>{};
  }

  TempDir dir_;
  elf_test::CaptureReports capture_;
};

TEST_F(PpcApuinfo, InputWordsAreMergedOnceNewestFirst) {
  const std::string a = input("a", note_body({0x01000001, 0x01010001}));
  const std::string b = input("b", note_body({0x01010001, 0x01020001}));
  const std::vector<uint8_t> note = link({a, b});
  // The list grows to 0x01000001, then 0x01010001 from the first input; the second repeats
  // 0x01010001, which is dropped, and adds 0x01020001. Read newest first, that gives the order
  // expected here.
  EXPECT_EQ(note, apuinfo_note({0x01020001, 0x01010001, 0x01000001}));
  EXPECT_TRUE(elf_test::reports().empty());
  const auto readelf = run_tool(dir_, "llvm-readelf", {"-n", dir_.file("linked.o")});
  EXPECT_EQ(readelf.status, 0) << readelf.err;
  EXPECT_NE(readelf.out.find("APUinfo"), std::string::npos) << readelf.out;
  // The descriptor size of three merged words, 3 * 4 = 12 bytes, as the tool prints it.
  EXPECT_NE(readelf.out.find("0x0000000c"), std::string::npos) << readelf.out;
  // The list is released with the output.
  EXPECT_EQ(elf32_amigaos::apuinfo_list_length(), 0u);
}

TEST_F(PpcApuinfo, EachBackEndKeepsItsOwnList) {
  elf32_ppc::apuinfo_list_init();
  // A stray word in the generic list must neither show up in the AmigaOS link's note nor be
  // cleared when that link ends.
  elf32_ppc::apuinfo_list_add(7);
  const std::string a = input("a", note_body({0x00ff0001}));
  EXPECT_EQ(link({a}), apuinfo_note({0x00ff0001}));
  EXPECT_EQ(elf32_ppc::apuinfo_list_length(), 1u);
  EXPECT_EQ(elf32_ppc::apuinfo_list_element(0), 7u);
  elf32_ppc::apuinfo_list_finish();

  EXPECT_EQ(link({a}, "elf32-powerpc"), apuinfo_note({0x00ff0001}));
}

TEST_F(PpcApuinfo, ListKeepsEachWordOnce) {
  elf32_amigaos::apuinfo_list_init();
  for (uint32_t w : {5u, 6u, 5u, 7u, 6u}) elf32_amigaos::apuinfo_list_add(w);
  EXPECT_EQ(elf32_amigaos::apuinfo_list_length(), 3u);
  EXPECT_EQ(elf32_amigaos::apuinfo_list_element(0), 7u);
  EXPECT_EQ(elf32_amigaos::apuinfo_list_element(1), 6u);
  EXPECT_EQ(elf32_amigaos::apuinfo_list_element(2), 5u);
  // Asking past the end gives 0 and not an error, so a caller must go by the length and cannot
  // take 0 as a stored word.
  EXPECT_EQ(elf32_amigaos::apuinfo_list_element(3), 0u);
  elf32_amigaos::apuinfo_list_finish();
  EXPECT_EQ(elf32_amigaos::apuinfo_list_length(), 0u);
}

TEST_F(PpcApuinfo, CorruptInputNotesAreReportedAndNothingIsMerged) {
  struct Case {
    const char* name;
    std::string body;
  };
  // Each case breaks one thing in an otherwise sound note: its length, one short of the 20 bytes
  // before the words, its type, its name, its name size, or a descriptor size that claims 8 bytes
  // where 4 follow.
  const Case cases[] = {
      {"short", "\t.long 8, 0, 2\n\t.ascii \"APUinf\"\n\t.byte 0\n"},  // 19 bytes
      {"type", "\t.long 8, 4, 3\n\t.asciz \"APUinfo\"\n\t.long 1\n"},
      {"name", "\t.long 8, 4, 2\n\t.asciz \"APUinfx\"\n\t.long 1\n"},
      {"namesz", "\t.long 7, 4, 2\n\t.asciz \"APUinfo\"\n\t.long 1\n"},
      {"descsz", "\t.long 8, 8, 2\n\t.asciz \"APUinfo\"\n\t.long 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture lasts for the whole test, so reports of the case before must go or the counts
    // below would be wrong.
    elf_test::reports().clear();
    const std::string bad = input(c.name, c.body);
    // The 24 bytes are 4 more than a note without words, which makes an untouched section, a
    // written empty note and the unfilled rest distinguishable.
    const std::vector<uint8_t> note = link({bad}, "elf32-amigaos", 24);
    ASSERT_GE(elf_test::reports().size(), 1u);
    EXPECT_EQ(elf_test::reports()[0], "corrupt .PPC.EMB.apuinfo section in " + bad);
    if (std::string(c.name) == "short") {
      // Too short to count as a note: the output's section is left as made.
      EXPECT_EQ(elf_test::reports().size(), 1u);
      EXPECT_EQ(note, std::vector<uint8_t>(24, 0));
    } else {
      // A note was seen, so the output's section gets a note of no words,
      // which does not fill it.
      ASSERT_EQ(elf_test::reports().size(), 2u);
      EXPECT_EQ(elf_test::reports()[1], "failed to compute new APUinfo section.");
      std::vector<uint8_t> empty = apuinfo_note({});
      empty.resize(24);
      EXPECT_EQ(note, empty);
    }
  }
}

// A descriptor size that is not a whole number of words must not make the
// merge read past the note.
TEST_F(PpcApuinfo, APartialWordInANoteIsNotRead) {
  // The descriptor holds 5 bytes, one whole word and a single byte over. Only the word is merged,
  // and the note is not treated as corrupt.
  const std::string odd = input("odd", "\t.long 8, 5, 2\n\t.asciz \"APUinfo\"\n\t.long 0x01000001\n\t.byte 9\n");
  const std::vector<uint8_t> note = link({odd});
  EXPECT_EQ(note, apuinfo_note({0x01000001}));
  EXPECT_TRUE(elf_test::reports().empty());
}

// A section too small for the merged words gets what fits and a report,
// never a write past the buffer.
TEST_F(PpcApuinfo, MergedWordsThatDoNotFitAreReported) {
  const std::string path = dir_.file("small.o");
  {
    Output out(path);
    obx_section* sec = note_section(out, 0);
    out.symtab({});
    obx_link_info info{};
    const std::string a = input("a", note_body({1, 2, 3}));
    obx* in = obx_openr(a.c_str(), "elf32-amigaos");
    ASSERT_TRUE(obx_check_format(in, OBX_FORMAT_OBJECT));
    info.input_obxs = in;
    elf32_amigaos::ppc_elf_amigaos_begin_write_processing(out.get(), &info);
    // The input can be closed at once, since its words are already in the list; nothing later goes
    // back to it.
    obx_close(in);
    // The size was 0 and now covers 20 bytes of header and name plus three words, 20 + 12 = 32.
    EXPECT_EQ(sec->size, 32u);
    // With merged words waiting the hook returns true and takes the section over, even with null
    // contents; the assembler test below shows it returning false when there are none.
    EXPECT_TRUE(elf32_amigaos::ppc_elf_amigaos_write_section(out.get(), &info, sec, nullptr));
    ASSERT_TRUE(obx_set_section_size(out.get(), sec, 24));
    // The layout without a link context leaves the merge alone.
    EXPECT_TRUE(_obx_elf_compute_section_file_positions(out.get(), nullptr));
    EXPECT_TRUE(out.close());
  }
  ASSERT_EQ(elf_test::reports().size(), 1u);
  EXPECT_EQ(elf_test::reports()[0], "failed to compute new APUinfo section.");
  const ElfImage img = parse_elf(read_file(path));
  const elf_write_test::ElfSection* sec = find_section(img, ".PPC.EMB.apuinfo");
  ASSERT_NE(sec, nullptr);
  // The header still gives 12 bytes for three words, though the 24-byte section has room for one.
  // That one is 3, the last word added and so the first in the list.
  std::vector<uint8_t> expect = words({8, 12, 2});
  for (char c : std::string("APUinfo", 8)) expect.push_back(static_cast<uint8_t>(c));
  std::vector<uint8_t> first = words({3});
  expect.insert(expect.end(), first.begin(), first.end());
  EXPECT_EQ(sec->bytes, expect);
}

// An assembler's note is written as it was made, also after a link in the
// same process.
TEST_F(PpcApuinfo, AssemblerNotesAreKeptAsMade) {
  const std::string a = input("a", note_body({0x01000001}));
  // The result does not matter here. The link fills and releases the list, and a word left over
  // from it would make the hook take over the assembler's section below.
  link({a});
  const std::vector<uint8_t> made = apuinfo_note({0x00ff0001, 0x01040001});
  const std::string path = dir_.file("asm.o");
  {
    Output out(path);
    obx_section* sec = note_section(out, made.size());
    out.symtab({});
    EXPECT_FALSE(elf32_amigaos::ppc_elf_amigaos_write_section(out.get(), nullptr, sec, nullptr));
    ASSERT_TRUE(out.contents(sec, made));
    ASSERT_TRUE(out.close());
  }
  const ElfImage img = parse_elf(read_file(path));
  const elf_write_test::ElfSection* sec = find_section(img, ".PPC.EMB.apuinfo");
  ASSERT_NE(sec, nullptr);
  EXPECT_EQ(sec->type, SHT_NOTE);
  EXPECT_EQ(sec->flags, 0u);
  EXPECT_EQ(sec->bytes, made);
  EXPECT_TRUE(elf_test::reports().empty());
  const auto readelf = run_tool(dir_, "llvm-readelf", {"-n", path});
  EXPECT_EQ(readelf.status, 0) << readelf.err;
  EXPECT_NE(readelf.out.find("Displaying notes found in: .PPC.EMB.apuinfo"), std::string::npos)
      << readelf.out;
  EXPECT_NE(readelf.out.find("APUinfo"), std::string::npos) << readelf.out;
}

}  // namespace
