// Segment plans and program headers: sizing the table, planning the
// segments of an executable, placing sections in them, the files that come
// out, and the reports when a plan cannot be followed.
#include "obx/elf/elf-segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf-write-test-support.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/core/format.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/section.h"

namespace {

using elf_write_test::ElfImage;
using elf_write_test::bss_flags;
using elf_write_test::data_flags;
using elf_write_test::rodata_flags;
using elf_write_test::text_flags;
using elf_write_test::Output;
using elf_write_test::parse_elf;
using elf_write_test::Phdr;
using elf_write_test::program_headers;
using elf_write_test::run_tool;
using elf_write_test::TempDir;

// Both mark thread-local sections. The first also carries the ordinary data flags, while tls_bss
// is allocated without SEC_HAS_CONTENTS, so Exec::write_all skips it and no file bytes stand
// behind it.
constexpr uint32_t tls_data = data_flags | SEC_THREAD_LOCAL;
constexpr uint32_t tls_bss = SEC_ALLOC | SEC_THREAD_LOCAL;
constexpr uint32_t note_flags = rodata_flags;

// An output that is an executable: demand-paged unless told otherwise.
class Exec {
 public:
  Exec(const TempDir& dir, const char* target = "elf32-powerpc", bool paged = true)
      : path_(dir.file("prog")), out_(path_, true, target) {
    EXPECT_TRUE(obx_set_file_flags(out_.get(), OBX_EXECUTABLE | (paged ? OBX_DEMAND_PAGED : 0)));
  }
  obx* get() const { return out_.get(); }
  Output& output() { return out_; }
  elf_file_data* data() const { return elf_file_data_of(out_.get()); }

  // Makes a section that loads where it runs: one address goes into both vma and lma. A test that
  // wants the two to differ must overwrite lma afterwards, and before the file is laid out. The
  // default alignment power of 2 means four bytes.
  obx_section* section(const char* name, uint32_t flags, obx_vma vma, obx_size_type size,
                       uint32_t align_power = 2) {
    obx_section* sec = out_.section(name, flags, size, align_power);
    sec->vma = sec->lma = vma;
    return sec;
  }

  // Appends a hand-made segment plan to the output. The zeroed block is sized for the plan plus
  // its trailing array of section pointers, so fields not set here, such as the flags and the
  // holds_ bits, start as 0. The order of calls is the order of the segments. The plan is returned
  // so that a test can set more fields, which has to happen before the first write lays the file
  // out.
  elf_segment_plan* plan(uint64_t type, std::vector<obx_section*> secs) {
    auto* m = static_cast<elf_segment_plan*>(
        obx_zalloc(get(), elf_segment_plan_size(static_cast<uint32_t>(secs.size()))));
    m->p_type = type;
    m->count = static_cast<uint32_t>(secs.size());
    for (size_t i = 0; i < secs.size(); ++i) m->sections[i] = secs[i];
    // Walking a pointer to the link rather than to the plan lets the empty list and the longer
    // list share one path: on an empty list tail is still the address of segment_map itself.
    elf_segment_plan** tail = &data()->segment_map;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = m;
    return m;
  }

  // Every section with contents gets bytes; the first write lays the file
  // out. False when that failed.
  bool write_all() {
    // Sections that have no contents or a size of zero are passed over, so .bss and .tbss never
    // reach the write call.
    for (obx_section* s = get()->sections; s != nullptr; s = s->next) {
      if ((s->flags & SEC_HAS_CONTENTS) == 0 || s->size == 0) continue;
      // The fill byte comes from the section index, 0xa3 for index 3 for example, so neighbouring
      // sections hold different bytes and a section written over another one shows up when the
      // file is read back.
      std::vector<uint8_t> bytes(s->size, static_cast<uint8_t>(0xa0 + s->index));
      if (!out_.contents(s, bytes)) return false;
    }
    // Closing ends the life of the output's sections. After write_all a test may compare section
    // pointers it kept, but must not read through them.
    return out_.close();
  }

 private:
  // The descriptor keeps a pointer to its name.
  std::string path_;
  // Must stay declared after path_: members are built in declaration order, and the constructor
  // hands path_ to this one. Destruction runs the other way round, so the name outlives the
  // descriptor that points to it.
  Output out_;
};

// A segment plan reduced to its type and section names, so that whole plans compare by value
// against a literal list in a test. Flags and the holds_ bits are not part of it and need checks
// of their own.
struct PlanShape {
  uint64_t type;
  std::vector<std::string> sections;
  bool operator==(const PlanShape& o) const { return type == o.type && sections == o.sections; }
};

// Lets googletest print a plan readably when a comparison fails, with the type in hex followed by
// the section names.
std::ostream& operator<<(std::ostream& os, const PlanShape& p) {
  os << std::hex << p.type << ":";
  for (const std::string& s : p.sections) os << " " << s;
  return os;
}

// Follows the next links from m to the end and copies the names out, keeping the order of the
// plans. A null map gives an empty vector.
std::vector<PlanShape> shapes(const elf_segment_plan* m) {
  std::vector<PlanShape> out;
  for (; m != nullptr; m = m->next) {
    PlanShape p{m->p_type, {}};
    for (uint32_t i = 0; i < m->count; ++i) p.sections.push_back(m->sections[i]->name);
    out.push_back(p);
  }
  return out;
}

// Each case makes a fresh output and compares the size in bytes with a number of headers times 32,
// the size of one ELF32 program header. The count starts at 2 even for an output without sections,
// as the stack case shows: 2 + 1 = 3. Three adjacent notes of alignment power 2 add one header
// together, whereas two notes of power 3 add one apiece, giving 4.
TEST(ProgramHeaderSize, CountsTheSegmentsTheSectionsCallFor) {
  struct Sec {
    const char* name;
    uint32_t flags;
    uint32_t align_power;
  };
  struct Case {
    const char* what;
    std::vector<Sec> sections;
    // Zero stands for no stack segment being asked for; a nonzero value adds one header.
    uint32_t stack_flags;
    uint64_t headers;
  };
  const Case cases[] = {
      {"text and data only", {{".text", text_flags, 2}}, 0, 2},
      {"interp brings PT_INTERP and PT_PHDR", {{".interp", rodata_flags, 0}}, 0, 4},
      {"an interp that is not loaded counts nothing", {{".interp", SEC_HAS_CONTENTS, 0}}, 0, 2},
      {"dynamic", {{".dynamic", data_flags, 2}}, 0, 3},
      {"a run of word-aligned notes counts once",
       {{".note.a", note_flags, 2}, {".note.b", note_flags, 2}, {".note.c", note_flags, 2}},
       0,
       3},
      {"notes of other alignments count one by one",
       {{".note.a", note_flags, 3}, {".note.b", note_flags, 3}},
       0,
       4},
      {"a note run is broken by another section",
       {{".note.a", note_flags, 2}, {".text", text_flags, 2}, {".note.b", note_flags, 2}},
       0,
       4},
      {"unloaded notes count nothing", {{".note.x", SEC_HAS_CONTENTS, 2}}, 0, 2},
      {"all TLS sections share one segment",
       {{".tdata", tls_data, 2}, {".tbss", tls_bss, 2}},
       0,
       3},
      {"stack flags", {}, PF_R | PF_W, 3},
      {"eh_frame_hdr", {{".eh_frame_hdr", rodata_flags, 2}}, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Output out(dir.file("x"), true, "elf32-powerpc");
    for (const Sec& s : c.sections) out.section(s.name, s.flags, 4, s.align_power);
    elf_file_data_of(out.get())->stack_flags = c.stack_flags;
    // No link context is passed, so the count rests on the sections, the stack flags and the
    // target alone.
    EXPECT_EQ(get_program_header_size(out.get(), nullptr), c.headers * 32);
  }
}

TEST(ProgramHeaderSize, TheAmigaOsBackEndAddsItsOwn) {
  TempDir dir;
  Output amiga(dir.file("a"), true, "elf32-amigaos");
  Output generic(dir.file("g"), true, "elf32-powerpc");
  // Both outputs get the same sections, so the difference between the two results can come only
  // from the target.
  for (Output* out : {&amiga, &generic}) {
    out->section(".interp", rodata_flags, 4);
    out->section(".sbss2", SEC_ALLOC, 4);
  }
  // Two, PT_INTERP and PT_PHDR; the AmigaOS one and .sbss2's.
  EXPECT_EQ(get_program_header_size(amiga.get(), nullptr), 6u * 32);
  // An .interp alone gives 4 headers on this target, as the table in the test before shows, so the
  // fifth is for .sbss2. The AmigaOS target counts that one too and adds one more.
  EXPECT_EQ(get_program_header_size(generic.get(), nullptr), 5u * 32);
}

// The bias is what has to be added to a file offset to make it agree with the address modulo the
// page size, that is (vma - off) mod page. For 0x10010000 and 0x174 the difference is 0x1000fe8c,
// which leaves 0xfe8c. An offset above the address wraps around: 0x10 - 0x20 leaves 0xfff0. Page
// sizes of 1 and 0 both give 0, so a page size of zero must not reach a division.
TEST(SegmentHelpers, PageAlignedBias) {
  struct Case {
    obx_vma vma;
    ufile_ptr off;
    obx_vma page;
    obx_vma bias;
  };
  const Case cases[] = {
      {0x10010174, 0x174, 0x10000, 0},
      {0x10010000, 0x174, 0x10000, 0xfe8c},
      {0x10000200, 0x174, 0x10000, 0x8c},
      {0x1000, 0x1000, 0x1000, 0},
      {0x10, 0x20, 0x10000, 0xfff0},
      {0x1234, 0x10, 1, 0},
      {0x1234, 0x10, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vma_page_aligned_bias(c.vma, c.off, c.page), c.bias)
        << std::hex << c.vma << " " << c.off << " " << c.page;
}

// Each pair is built so that the keys of lower rank point the other way. The section that must
// come first mostly has target index 9 against 1 or 2, so a comparison that skipped the key under
// test and fell through to a later one would give the wrong sign.
TEST(SegmentHelpers, SortOrder) {
  TempDir dir;
  Output out(dir.file("x"));
  auto make = [&](const char* name, uint32_t flags, obx_vma vma, obx_vma lma, obx_size_type size,
                  int32_t target_index) {
    obx_section* s = out.section(name, flags, size);
    s->vma = vma;
    s->lma = lma;
    s->target_index = target_index;
    return s;
  };
  struct Case {
    const char* what;
    obx_section* first;
    obx_section* second;
  };
  // The lower load address has the higher run address, so this pair fails if vma is compared
  // before lma.
  obx_section* low_lma = make(".a", data_flags, 0x2000, 0x1000, 4, 9);
  obx_section* high_lma = make(".b", data_flags, 0x1000, 0x2000, 4, 1);
  obx_section* low_vma = make(".c", data_flags, 0x3000, 0x3000, 4, 9);
  obx_section* high_vma = make(".d", data_flags, 0x3004, 0x3000, 4, 1);
  obx_section* loaded = make(".e", data_flags, 0x4000, 0x4000, 16, 9);
  obx_section* unloaded = make(".f", bss_flags, 0x4000, 0x4000, 4, 1);
  obx_section* tls = make(".g", tls_bss, 0x5000, 0x5000, 16, 9);
  obx_section* bss_early = make(".h", bss_flags, 0x5000, 0x5000, 8, 2);
  obx_section* small = make(".i", data_flags, 0x6000, 0x6000, 4, 9);
  obx_section* big = make(".j", data_flags, 0x6000, 0x6000, 8, 1);
  // With sections that are not loaded the size has no say: this one is larger than its partner, 8
  // against 4, and still sorts first because its index is lower.
  obx_section* index_low = make(".k", bss_flags, 0x7000, 0x7000, 8, 1);
  obx_section* index_high = make(".l", bss_flags, 0x7000, 0x7000, 4, 2);
  const Case cases[] = {
      {"load address first", low_lma, high_lma},
      {"then the address", low_vma, high_vma},
      {"loaded before not loaded", loaded, unloaded},
      {"thread-local counts as loaded", tls, bss_early},
      {"loaded: the smaller first", small, big},
      {"not loaded: by target index, size aside", index_low, index_high},
  };
  for (const Case& c : cases) {
    // The comparator takes pointers to section pointers, in the manner of qsort. Checking both
    // directions matters because a sort needs the two answers to be opposite.
    EXPECT_LT(elf_sort_sections(&c.first, &c.second), 0) << c.what;
    EXPECT_GT(elf_sort_sections(&c.second, &c.first), 0) << c.what;
  }
  EXPECT_EQ(elf_sort_sections(&small, &small), 0);
}

TEST(SegmentHelpers, PrintSegmentMap) {
  TempDir dir;
  Exec exe(dir);
  obx_section* a = exe.section(".a", data_flags, 0x1000, 4);
  obx_section* b = exe.section(".b", data_flags, 0x1004, 4);
  struct Case {
    uint64_t type;
    std::vector<obx_section*> secs;
    const char* text;
  };
  // Known types print by name. A processor-specific type prints as its distance from LOPROC and an
  // OS-specific one as its distance from LOOS, in seven hex digits: 0x70000001 gives 0000001.
  // Anything else is printed whole in eight digits, so 0x12345 becomes 00012345. A plan without
  // sections ends right after the colon.
  const Case cases[] = {
      {PT_LOAD, {a, b}, "LOAD: .a .b\n"},  {PT_GNU_RELRO, {a}, "RELRO: .a\n"},
      {PT_GNU_STACK, {}, "STACK:\n"},      {0x70000001, {a}, "LOPROC+0000001: .a\n"},
      {0x6000abcd, {}, "LOOS+000abcd:\n"}, {0x12345, {b}, "00012345: .b\n"},
  };
  for (const Case& c : cases) {
    // plan() appends to the map, so the map is emptied first and the new plan stands alone in it,
    // with nothing before or after it.
    elf_file_data_of(exe.get())->segment_map = nullptr;
    elf_segment_plan* m = exe.plan(c.type, c.secs);
    testing::internal::CaptureStderr();
    print_segment_map(m);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
  }
  elf_file_data_of(exe.get())->segment_map = nullptr;
}

// Where the planner starts a new loadable segment.
TEST(SegmentPlanning, Cuts) {
  struct Sec {
    const char* name;
    uint32_t flags;
    obx_vma vma;
    obx_vma lma;
    obx_size_type size;
  };
  struct Case {
    const char* what;
    std::vector<Sec> sections;
    // The section names of the PT_LOAD plans, in order. Plans of other types, such as the PT_TLS
    // that a .tbss may bring, are filtered out before the comparison.
    std::vector<std::vector<std::string>> loads;
    // Whether the output is demand-paged, which decides if a change to writable on a new page cuts
    // the segment. Cases that leave it out are paged.
    bool paged = true;
  };
  // The page size of this target is 0x10000. In the empty page case .a ends at 0x10000110 and .b
  // starts at 0x10020000, so the page at 0x10010000 would be wholly unused and a new segment
  // starts. Move .b down to 0x10010000 and no whole page lies between them, so they stay together.
  // The load-to-run case changes lma alone: the distance goes from 0 to 0x10000000, and one
  // segment can state only one distance.
  const Case cases[] = {
      {"neighbours share a segment",
       {{".a", text_flags, 0x10000100, 0x10000100, 0x10},
        {".b", rodata_flags, 0x10000110, 0x10000110, 4}},
       {{".a", ".b"}}},
      {"another load-to-run distance",
       {{".a", text_flags, 0x10000100, 0x10000100, 0x10},
        {".b", rodata_flags, 0x10000110, 0x20000110, 4}},
       {{".a"}, {".b"}}},
      {"overlap",
       {{".a", rodata_flags, 0x10000100, 0x10000100, 0x10},
        {".b", rodata_flags, 0x10000108, 0x10000108, 0x10}},
       {{".a"}, {".b"}}},
      {"a whole empty page",
       {{".a", text_flags, 0x10000100, 0x10000100, 0x10},
        {".b", text_flags, 0x10020000, 0x10020000, 4}},
       {{".a"}, {".b"}}},
      {"the next page is no gap",
       {{".a", text_flags, 0x10000100, 0x10000100, 0x10},
        {".b", text_flags, 0x10010000, 0x10010000, 4}},
       {{".a", ".b"}}},
      {"loaded after not loaded",
       {{".a", bss_flags, 0x10000100, 0x10000100, 0x10},
        {".b", data_flags, 0x10000110, 0x10000110, 4}},
       {{".a"}, {".b"}}},
      {"writable on another page than the read-only part",
       {{".a", text_flags, 0x10000100, 0x10000100, 0x10},
        {".b", data_flags, 0x10010000, 0x10010000, 4}},
       {{".a"}, {".b"}}},
      {"writable on the same page as the read-only part",
       {{".a", text_flags, 0x10000100, 0x10000100, 0x10},
        {".b", data_flags, 0x10000200, 0x10000200, 4}},
       {{".a", ".b"}}},
      {"writable on another page of a file that is not paged",
       {{".a", text_flags, 0x10000100, 0x10000100, 0x10},
        {".b", data_flags, 0x10010000, 0x10010000, 4}},
       {{".a", ".b"}},
       false},
      {"a lone .tbss at the end gets no segment",
       {{".a", data_flags, 0x10000100, 0x10000100, 0x10},
        {".b", bss_flags, 0x10000110, 0x10000110, 4},
        {".tbss", tls_bss, 0x10030000, 0x10030000, 8}},
       {{".a", ".b"}}},
      {"unallocated sections stay out",
       {{".a", text_flags, 0x10000100, 0x10000100, 0x10}, {".comment", SEC_HAS_CONTENTS, 0, 0, 4}},
       {{".a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Exec exe(dir, "elf32-powerpc", c.paged);
    for (const Sec& s : c.sections) {
      obx_section* sec = exe.section(s.name, s.flags, s.vma, s.size);
      // section() has just set lma to the run address, so the case's own load address has to be
      // put in after it.
      sec->lma = s.lma;
    }
    ASSERT_TRUE(_obx_elf_map_sections_to_segments(exe.get(), nullptr));
    std::vector<std::vector<std::string>> loads;
    for (const PlanShape& p : shapes(exe.data()->segment_map))
      if (p.type == PT_LOAD) loads.push_back(p.sections);
    EXPECT_EQ(loads, c.loads);
  }
}

// Sections placed the way ld.lld places those of a dynamically linked
// program.
void add_program_sections(Exec* exe) {
  exe->section(".interp", rodata_flags, 0x10000200, 13, 0);
  // This note ends at 0x10000228, exactly where .note.b starts, and both have the same alignment.
  // That is what lets one PT_NOTE cover the two.
  exe->section(".note.a", note_flags, 0x10000210, 0x18);
  exe->section(".note.b", note_flags, 0x10000228, 0x10);
  exe->section(".rodata", rodata_flags, 0x10000238, 0x10);
  exe->section(".text", text_flags, 0x10010248, 8);
  exe->section(".tdata", tls_data, 0x10020250, 4);
  exe->section(".tbss", tls_bss, 0x10020254, 8);
  // Has the same address as .tbss, which takes up no room in the memory image, so the two do not
  // count as overlapping.
  exe->section(".dynamic", data_flags, 0x10020254, 0x10);
  exe->section(".data", data_flags, 0x10030264, 4);
  exe->section(".bss", bss_flags, 0x10030268, 0x40);
  exe->section(".comment", SEC_HAS_CONTENTS, 0, 6, 0);
  // Asks for a PT_GNU_STACK with these flags; left at zero, the plan would have no stack segment.
  exe->data()->stack_flags = PF_R | PF_W;
}

TEST(SegmentPlanning, AnExecutableLikeLldMakesIt) {
  TempDir dir;
  Exec exe(dir);
  add_program_sections(&exe);
  ASSERT_TRUE(_obx_elf_map_sections_to_segments(exe.get(), nullptr));
  // The order matters as much as the contents, since the file's program headers come out in this
  // order. PT_PHDR and PT_INTERP go ahead of the loads, and sections may appear twice, once in a
  // PT_LOAD and again in the special segment that describes them.
  const std::vector<PlanShape> expected = {
      {PT_PHDR, {}},
      {PT_INTERP, {".interp"}},
      {PT_LOAD, {".interp", ".note.a", ".note.b", ".rodata"}},
      {PT_LOAD, {".text"}},
      {PT_LOAD, {".tdata", ".tbss", ".dynamic"}},
      {PT_LOAD, {".data", ".bss"}},
      {PT_DYNAMIC, {".dynamic"}},
      {PT_NOTE, {".note.a", ".note.b"}},
      {PT_TLS, {".tdata", ".tbss"}},
      {PT_GNU_STACK, {}},
  };
  EXPECT_EQ(shapes(exe.data()->segment_map), expected);
  const elf_segment_plan* m = exe.data()->segment_map;
  EXPECT_TRUE(m->holds_program_headers && !m->holds_file_header);
  EXPECT_EQ(m->p_flags, PF_R);
  // The third plan, past PT_PHDR and PT_INTERP. The headers must be inside a loaded segment for
  // PT_PHDR to have an address, and the first load is the one that starts at the beginning of the
  // file.
  const elf_segment_plan* first_load = m->next->next;
  EXPECT_TRUE(first_load->holds_file_header && first_load->holds_program_headers);
  EXPECT_FALSE(first_load->next->holds_file_header);
  // The room set aside equals the number of plans made, here 10 * 32 = 320 bytes, not a larger
  // estimate.
  EXPECT_EQ(exe.data()->program_header_size, expected.size() * 32);

  // A plan that exists stays as it is.
  elf_segment_plan* before = exe.data()->segment_map;
  // The pointer comparison shows that the second call did not build an equal copy. Hand-made plans
  // in other tests rely on this rule.
  ASSERT_TRUE(_obx_elf_map_sections_to_segments(exe.get(), nullptr));
  EXPECT_EQ(exe.data()->segment_map, before);
}

// Two reasons to split are tried. The first note ends at 0x10000114, short of 0x10000120 where the
// second starts. The third does follow the second directly, at 0x10000130, but has alignment power
// 3 where the second has 2.
TEST(SegmentPlanning, NotesWhoseEndsDoNotMeetGetSegmentsOfTheirOwn) {
  TempDir dir;
  Exec exe(dir);
  exe.section(".note.a", note_flags, 0x10000100, 0x14);
  exe.section(".note.b", note_flags, 0x10000120, 0x10);
  exe.section(".note.c", note_flags, 0x10000130, 0x10, 3);
  ASSERT_TRUE(_obx_elf_map_sections_to_segments(exe.get(), nullptr));
  std::vector<PlanShape> notes;
  for (const PlanShape& p : shapes(exe.data()->segment_map))
    if (p.type == PT_NOTE) notes.push_back(p);
  const std::vector<PlanShape> expected = {
      {PT_NOTE, {".note.a"}}, {PT_NOTE, {".note.b"}}, {PT_NOTE, {".note.c"}}};
  EXPECT_EQ(notes, expected);
}

TEST(SegmentPlanning, ExcludedSectionsLeaveEveryPlanAndTheBackEndHasTheLastWord) {
  TempDir dir;
  Exec exe(dir, "elf32-amigaos");
  exe.get()->arch_info = obx_lookup_arch(obx_arch_powerpc, 84);
  obx_section* vle = exe.section(".text", text_flags, 0x10000100, 0x10);
  obx_section* plain = exe.section(".text.plain", text_flags, 0x10000110, 0x10);
  exe.section(".gone", rodata_flags | SEC_EXCLUDE, 0x10000120, 4);
  // The ELF flags are set by hand because the file has not been laid out yet. The two text
  // sections touch and would otherwise share a PT_LOAD; the difference in SHF_PPC_VLE is what
  // makes this back end cut between them.
  elf_section_info_of(vle)->header.sh_flags |= SHF_ALLOC | SHF_EXECINSTR | SHF_PPC_VLE;
  elf_section_info_of(plain)->header.sh_flags |= SHF_ALLOC | SHF_EXECINSTR;
  ASSERT_TRUE(_obx_elf_map_sections_to_segments(exe.get(), nullptr));
  const std::vector<PlanShape> expected = {{PT_LOAD, {".text"}}, {PT_LOAD, {".text.plain"}}};
  EXPECT_EQ(shapes(exe.data()->segment_map), expected);
  EXPECT_EQ(exe.data()->segment_map->next->p_flags, PF_R | PF_X);
}

TEST(SegmentPlanning, ModifyDropsExcludedAndUnallocatedSectionsAndEmptyLoads) {
  for (bool remove_empty : {true, false}) {
    SCOPED_TRACE(remove_empty ? "removing empty loads" : "keeping empty loads");
    TempDir dir;
    Exec exe(dir);
    obx_section* a = exe.section(".a", data_flags, 0x10001000, 4);
    obx_section* comment = exe.section(".comment", SEC_HAS_CONTENTS, 0, 4);
    obx_section* gone = exe.section(".gone", data_flags | SEC_EXCLUDE, 0x10001004, 4);
    obx_section* note = exe.section(".note.core", SEC_HAS_CONTENTS, 0, 4);
    exe.plan(PT_LOAD, {a, comment, gone});
    // Becomes empty once .gone is dropped, which makes it the plan that remove_empty decides
    // about.
    exe.plan(PT_LOAD, {gone});
    // This one has no sections either, but it carries the program headers, so it survives even
    // when empty loads are removed.
    exe.plan(PT_LOAD, {})->holds_program_headers = 1;
    exe.plan(PT_NOTE, {note, gone});
    ASSERT_TRUE(elf_modify_segment_map(exe.get(), nullptr, remove_empty));
    std::vector<PlanShape> expected = {{PT_LOAD, {".a"}}, {PT_LOAD, {}}, {PT_NOTE, {".note.core"}}};
    // Without removal the emptied second plan keeps its place, right after the .a plan and ahead
    // of the one with the headers.
    if (!remove_empty) expected.insert(expected.begin() + 1, PlanShape{PT_LOAD, {}});
    EXPECT_EQ(shapes(exe.data()->segment_map), expected);
  }
}

TEST(SegmentLayout, AnExecutableIsWrittenWithItsProgramHeaders) {
  TempDir dir;
  Exec exe(dir);
  add_program_sections(&exe);
  const std::string path = dir.file("prog");
  ASSERT_TRUE(exe.write_all());

  auto readelf = run_tool(dir, "llvm-readelf", {"-h", "-l", "-S", "--dynamic", path});
  EXPECT_EQ(readelf.status, 0);
  EXPECT_EQ(readelf.err, "");
  EXPECT_NE(readelf.out.find("EXEC (Executable file)"), std::string::npos);
  // The number is the index of the program header, so 02 is the first PT_LOAD. The blank and the
  // newline at the end are part of the match, which rules out further sections in that segment.
  EXPECT_NE(readelf.out.find("   02     .interp .note.a .note.b .rodata \n"), std::string::npos)
      << readelf.out;
  EXPECT_NE(readelf.out.find("   04     .tdata .dynamic \n"), std::string::npos) << readelf.out;
  EXPECT_NE(readelf.out.find("   08     .tdata .tbss \n"), std::string::npos) << readelf.out;

  const ElfImage img = parse_elf(elf_write_test::read_file(path));
  ASSERT_TRUE(img.ok);
  const std::vector<Phdr> ph = program_headers(img);
  ASSERT_EQ(ph.size(), 10u);
  // In an ELF32 header the offset of the program header table is at byte 28 and the size of one
  // entry at byte 42. The table follows the 52-byte file header directly.
  EXPECT_EQ(img.get32(28), 52u);
  EXPECT_EQ(img.get16(42), 32u);

  const Phdr& phdr = ph[0];
  EXPECT_EQ(phdr.type, PT_PHDR);
  EXPECT_EQ(phdr.offset, 52u);
  // The table's file offset carried over into the first load: 0x10000000 + 52 is 0x10000034.
  EXPECT_EQ(phdr.vaddr, 0x10000034u);
  EXPECT_EQ(phdr.filesz, 320u);
  EXPECT_EQ(phdr.flags, PF_R);

  const Phdr& first = ph[2];
  EXPECT_EQ(first.offset, 0u);
  EXPECT_EQ(first.vaddr, 0x10000000u);
  // The first load starts at offset 0 to take in the headers and runs to the end of .rodata,
  // 0x10000238 + 0x10, hence 0x248 bytes.
  EXPECT_EQ(first.filesz, 0x248u);
  EXPECT_EQ(first.flags, PF_R);
  EXPECT_EQ(first.align, 0x10000u);
  EXPECT_EQ(ph[3].flags, PF_R | PF_X);
  EXPECT_EQ(ph[4].flags, PF_R | PF_W);
  EXPECT_EQ(ph[4].memsz, 0x14u) << ".tbss takes no room in a loaded segment";
  EXPECT_EQ(ph[5].filesz, 4u);
  // Four bytes of .data plus 0x40 of .bss. Memory size beyond the file size is what the loader
  // fills with zeros.
  EXPECT_EQ(ph[5].memsz, 0x44u);
  EXPECT_EQ(ph[8].type, PT_TLS);
  EXPECT_EQ(ph[8].filesz, 4u);
  // In the TLS segment .tbss does count: 4 bytes of .tdata plus 8 give 0xc, although the load
  // above left those 8 out.
  EXPECT_EQ(ph[8].memsz, 0xcu);
  EXPECT_EQ(ph[9].type, PT_GNU_STACK);
  EXPECT_EQ(ph[9].flags, PF_R | PF_W);

  for (const Phdr& p : ph) {
    if (p.type != PT_LOAD) continue;
    // A loader maps whole pages, so address and file offset must agree modulo the alignment, or
    // the segment could not be mapped from the file.
    EXPECT_EQ((p.vaddr - p.offset) % p.align, 0u) << std::hex << p.vaddr;
  }
  for (const elf_write_test::ElfSection& s : img.sections) {
    if ((s.flags & SHF_ALLOC) == 0 || s.type == SHT_NOBITS) continue;
    bool placed = false;
    for (const Phdr& p : ph) {
      // Testing the lower bound first keeps the unsigned subtraction from wrapping for a section
      // below the segment.
      if (p.type != PT_LOAD || s.addr < p.vaddr || s.addr - p.vaddr >= p.memsz) continue;
      // One mapping serves the whole segment, so a section must be as far into the segment in the
      // file as it is in memory.
      EXPECT_EQ(s.offset - p.offset, s.addr - p.vaddr) << s.name;
      placed = true;
    }
    EXPECT_TRUE(placed) << s.name;
    // write_all fills a section with one repeated value, so comparing against the first byte
    // repeated shows that no header or other section was laid over part of it. The check for empty
    // keeps bytes[0] from being read when there is none.
    EXPECT_EQ(s.bytes, std::vector<uint8_t>(s.size, s.bytes.empty() ? 0 : s.bytes[0])) << s.name;
  }
}

TEST(SegmentLayout, AnExecutableWithoutAllocatedSectionsHasNoProgramHeaders) {
  TempDir dir;
  Exec exe(dir);
  exe.section(".comment", SEC_HAS_CONTENTS, 0, 6, 0);
  ASSERT_TRUE(exe.write_all());
  const ElfImage img = parse_elf(elf_write_test::read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  // Offset and count of the table, at bytes 28 and 44, are both zero, and .comment takes the place
  // right behind the file header where the table would have been.
  EXPECT_EQ(img.get32(28), 0u);
  EXPECT_EQ(img.get16(44), 0u);
  EXPECT_EQ(img.find(".comment")->offset, 52u);
}

TEST(SegmentLayout, FindSegmentContainingSection) {
  TempDir dir;
  Exec exe(dir);
  obx_section* text = exe.section(".text", text_flags, 0x10000100, 8);
  obx_section* data = exe.section(".data", data_flags, 0x10010000, 4);
  obx_section* comment = exe.section(".comment", SEC_HAS_CONTENTS, 0, 4, 0);
  // Before the layout there are no program headers to search, and the answer is null rather than a
  // failure.
  EXPECT_EQ(_obx_elf_find_segment_containing_section(exe.get(), text), nullptr);
  // This first write triggers the layout, which fills in the headers that the lookups below
  // search, for .data as well as for .text.
  ASSERT_TRUE(exe.output().contents(text, std::vector<uint8_t>(8)));
  const elf_internal_program_header* t = _obx_elf_find_segment_containing_section(exe.get(), text);
  const elf_internal_program_header* d = _obx_elf_find_segment_containing_section(exe.get(), data);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(t, d);
  // The segment starts below .text at 0x10000100, because it also maps the headers at the front of
  // the file.
  EXPECT_EQ(t->p_vaddr, 0x10000000u);
  EXPECT_EQ(d->p_vaddr, 0x10010000u);
  EXPECT_EQ(_obx_elf_find_segment_containing_section(exe.get(), comment), nullptr);
}

TEST(SegmentLayout, ACoreFileWithNotes) {
  TempDir dir;
  const std::string path = dir.file("core");
  obx* core = obx_openw(path.c_str(), "elf32-powerpc");
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(obx_set_format(core, OBX_FORMAT_CORE));
  ASSERT_TRUE(core->target->set_arch_mach(core, obx_arch_powerpc, 0));
  obx_section* note = obx_make_section_with_flags(core, "note0", SEC_HAS_CONTENTS);
  obx_section* load = obx_make_section_with_flags(core, "load1", data_flags);
  ASSERT_TRUE(note != nullptr && load != nullptr);
  // The type is stated by hand; the name note0 has no meaning to rely on.
  elf_section_info_of(note)->header.sh_type = SHT_NOTE;
  const std::vector<uint8_t> note_bytes = elf_write_test::words(
      {5, 4, 1, 0x434f5245, 0, 0x12345678});  // "CORE\0", NT_PRSTATUS, four bytes
  ASSERT_TRUE(obx_set_section_size(core, note, note_bytes.size()));
  ASSERT_TRUE(obx_set_section_size(core, load, 16));
  load->vma = load->lma = 0x10000000;

  // A core writer states its segments: the notes first.
  elf_file_data* tdata = elf_file_data_of(core);
  auto* notes = static_cast<elf_segment_plan*>(obx_zalloc(core, elf_segment_plan_size(1)));
  auto* memory = static_cast<elf_segment_plan*>(obx_zalloc(core, elf_segment_plan_size(1)));
  notes->p_type = PT_NOTE;
  notes->count = 1;
  notes->sections[0] = note;
  memory->p_type = PT_LOAD;
  memory->count = 1;
  memory->sections[0] = load;
  notes->next = memory;
  // The plan has to be in place before the first contents call, since that call fixes the file
  // positions from it.
  tdata->segment_map = notes;

  ASSERT_TRUE(obx_set_section_contents(core, note, note_bytes.data(), 0, note_bytes.size()));
  const std::vector<uint8_t> memory_bytes(16, 0x5a);
  ASSERT_TRUE(obx_set_section_contents(core, load, memory_bytes.data(), 0, 16));
  // The close writes the file and lets go of its section-name table.
  ASSERT_TRUE(obx_close(core));

  auto readelf = run_tool(dir, "llvm-readelf", {"-h", "-l", "-n", path});
  EXPECT_EQ(readelf.status, 0);
  EXPECT_EQ(readelf.err, "");
  EXPECT_NE(readelf.out.find("CORE (Core file)"), std::string::npos);
  EXPECT_NE(readelf.out.find("NT_PRSTATUS"), std::string::npos) << readelf.out;

  const ElfImage img = parse_elf(elf_write_test::read_file(path));
  const std::vector<Phdr> ph = program_headers(img);
  ASSERT_EQ(ph.size(), 2u);
  EXPECT_EQ(ph[0].type, PT_NOTE);
  // The notes follow the file header and a table of two entries, 52 + 2 * 32 = 116. The note
  // section is not allocated, so its memory size stays 0 while its file size is the full 24 bytes.
  EXPECT_EQ(ph[0].offset, 52u + 64u);
  EXPECT_EQ(ph[0].filesz, note_bytes.size());
  EXPECT_EQ(ph[0].memsz, 0u);
  EXPECT_EQ(ph[1].type, PT_LOAD);
  EXPECT_EQ(ph[1].vaddr, 0x10000000u);
  EXPECT_EQ(ph[1].filesz, 16u);
  // The plan stated no flags, so these come from the section's own: data that is allocated and not
  // read-only.
  EXPECT_EQ(ph[1].flags, PF_R | PF_W);
  const std::vector<uint8_t> at(img.file.begin() + ph[1].offset,
                                img.file.begin() + ph[1].offset + 16);
  EXPECT_EQ(at, memory_bytes);
}

// googletest builds a new fixture for each test, so tests using it start with an empty directory
// and their own capture of the reports that any_report_contains searches.
class SegmentErrors : public ::testing::Test {
 protected:
  TempDir dir_;
  elf_test::CaptureReports capture_;
};

TEST_F(SegmentErrors, NotEnoughRoomForProgramHeaders) {
  // The first section too low for the headers below it, and a plan whose
  // stated distance leaves less room than the headers take (52 + 32).
  const struct {
    obx_vma vma;
    // Distance the plan puts between the start of the segment and its first section. The headers
    // need 52 + 32 = 84 bytes, while 0x40 leaves 64 in both cases, once counted from address zero
    // and once from the stated offset.
    obx_vma vaddr_offset;
  } cases[] = {{0x40, 0}, {0x10000040, 0x40}};
  for (const auto& c : cases) {
    TempDir dir;
    Exec exe(dir);
    // The captured reports outlive one pass of the loop. Without clearing them the message of the
    // first case would satisfy the check of the second.
    elf_test::reports().clear();
    obx_section* text = exe.section(".text", text_flags, c.vma, 8);
    elf_segment_plan* m = exe.plan(PT_LOAD, {text});
    m->holds_file_header = m->holds_program_headers = 1;
    m->vaddr_offset = c.vaddr_offset;
    EXPECT_FALSE(exe.output().contents(text, std::vector<uint8_t>(8)));
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    EXPECT_TRUE(elf_test::any_report_contains(
        "prog: Not enough room for program headers, try linking with -N"))
        << std::hex << c.vma;
  }
}

// The second section starts at 0x10001008, 8 bytes before the first one ends, so no file offset
// can suit both. The failure prints the plan to stderr, which is captured for comparison, and
// reports the section with the index of the segment.
TEST_F(SegmentErrors, OverlappingSectionsCannotShareASegment) {
  Exec exe(dir_);
  obx_section* a = exe.section(".a", data_flags, 0x10001000, 0x10);
  obx_section* b = exe.section(".b", data_flags, 0x10001008, 4);
  exe.plan(PT_LOAD, {a, b});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(exe.output().contents(a, std::vector<uint8_t>(0x10)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "LOAD: .a .b\n");
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_TRUE(elf_test::any_report_contains("prog: section `.b' can't be allocated in segment 0"));
}

TEST_F(SegmentErrors, ASectionFarPastItsSegmentIsRefusedNotWritten) {
  Exec exe(dir_);
  obx_section* a = exe.section(".a", data_flags, 0x1000, 4);
  // Keeping this distance in the file would take an offset close to the address itself, so the
  // layout has to refuse before any gap is filled.
  obx_section* far = exe.section(".far", data_flags, 0x7000000000000000, 4);
  exe.plan(PT_LOAD, {a, far});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(exe.output().contents(a, std::vector<uint8_t>(4)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "LOAD: .a .far\n");
  EXPECT_TRUE(
      elf_test::any_report_contains("prog: section `.far' can't be allocated in segment 0"));
}

// Without a link nothing can tell how far a RELRO segment without
// sections reaches.
TEST(SegmentAborts, RelroWithoutSectionsOrSize) {
  TempDir dir;
  Exec exe(dir);
  obx_section* data = exe.section(".data", data_flags, 0x10001000, 4);
  exe.plan(PT_LOAD, {data});
  exe.plan(PT_GNU_RELRO, {});
  // The abort ends the process, so the statement runs in a child and the test checks its exit code
  // and message. The write passes no link context to the layout, so the range a link would give is
  // absent.
  EXPECT_EXIT(exe.output().contents(data, std::vector<uint8_t>(4)), testing::ExitedWithCode(1),
              "internal error, aborting at .* in assign_file_positions_for_non_load_sections");
}

TEST_F(SegmentErrors, TheDynamicSegmentMustStartWithDynamic) {
  Exec exe(dir_);
  obx_section* data = exe.section(".data", data_flags, 0x10001000, 4);
  obx_section* dyn = exe.section(".dynamic", data_flags, 0x10001004, 8);
  exe.plan(PT_LOAD, {data, dyn});
  // The PT_LOAD with the same two sections is acceptable; it is this plan that fails, because
  // .data comes first in it.
  exe.plan(PT_DYNAMIC, {data, dyn});
  EXPECT_FALSE(exe.output().contents(data, std::vector<uint8_t>(4)));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_TRUE(elf_test::any_report_contains(
      "prog: The first section in the PT_DYNAMIC segment is not the .dynamic section"));
}

TEST_F(SegmentErrors, AllocatedSectionOutsideEverySegmentIsWrittenWithAWarning) {
  Exec exe(dir_);
  obx_section* text = exe.section(".text", text_flags, 0x10001000, 8);
  exe.section(".extra", data_flags, 0x10023456, 4);
  // Also outside the plan, but with no bytes to lose, so it must not bring a warning.
  exe.section(".empty", data_flags, 0x10030000, 0);
  exe.plan(PT_LOAD, {text});
  ASSERT_TRUE(exe.write_all());
  EXPECT_TRUE(
      elf_test::any_report_contains("prog: warning: allocated section `.extra' not in segment"));
  EXPECT_FALSE(elf_test::any_report_contains("`.empty'"));
  const ElfImage img = parse_elf(elf_write_test::read_file(dir_.file("prog")));
  ASSERT_TRUE(img.ok);
  // Even without a segment the low part of the offset follows the address: 0x10023456 modulo
  // 0x10000 is 0x3456.
  EXPECT_EQ(img.find(".extra")->offset % 0x10000, 0x3456u) << "offset agrees with the address";
  EXPECT_EQ(img.find(".extra")->bytes.size(), 4u);
}

TEST_F(SegmentErrors, LoadAddressOutsideTheSegmentIsAdjusted) {
  Exec exe(dir_);
  obx_section* a = exe.section(".a", data_flags, 0x10001000, 0x10);
  obx_section* b = exe.section(".b", data_flags, 0x10001010, 4);
  // The segment's load-to-run distance is set by .a and is zero, so a load address 0x40000000
  // higher cannot be expressed. The layout changes the section itself to fit, with a report, and
  // goes on.
  b->lma = 0x50001010;
  exe.plan(PT_LOAD, {a, b});
  ASSERT_TRUE(exe.output().contents(a, std::vector<uint8_t>(0x10)));
  EXPECT_TRUE(
      elf_test::any_report_contains("prog: section .b lma 0x50001010 adjusted to 0x10001010"));
  EXPECT_EQ(b->lma, 0x10001010u);
  // The layout is done by now, so this writes both sections at the positions already fixed, .a for
  // the second time.
  ASSERT_TRUE(exe.write_all());
}

// Gaps as large as a segment's alignment are filled without one buffer of
// their whole size.
TEST(SegmentLayout, LargeGapsAreFilledWithZeros) {
  TempDir dir;
  const std::string path = dir.file("zeros");
  obx* aobx = obx_openw(path.c_str(), "elf32-amigaos");
  ASSERT_NE(aobx, nullptr);
  // Three times 64 KiB plus 5, or 196613 bytes: more than one block of that size, and not a
  // multiple of it, so a short remainder has to be written as well.
  constexpr obx_size_type count = 3 * 64 * 1024 + 5;
  ASSERT_TRUE(write_zeros(aobx, 0, 7));
  // Written without a seek, so it lands at 7 only if the call before left the file position right
  // after its seven zeros.
  ASSERT_EQ(obx_bwrite("x", 1, aobx), 1);
  ASSERT_TRUE(write_zeros(aobx, 8, count));
  ASSERT_TRUE(obx_close_all_done(aobx));
  const std::vector<uint8_t> bytes = elf_write_test::read_file(path);
  ASSERT_EQ(bytes.size(), 8 + count);
  EXPECT_EQ(bytes[7], 'x');
  for (size_t i = 0; i < bytes.size(); ++i)
    if (i != 7) ASSERT_EQ(bytes[i], 0) << i;
}

// A link context of an executable, asking for a read-only-after-relocation
// segment over [start, end) when want is set.
obx_link_info relro_link(bool want, obx_vma start, obx_vma end) {
  // Value-initialised, so fields not set below are zero or null, the hash table among them. A test
  // that needs a table sets it afterwards.
  obx_link_info info{};
  info.output_executable = 1;
  info.want_relro_segment = want ? 1 : 0;
  info.relro_range_start = start;
  info.relro_range_end = end;
  return info;
}

TEST(ProgramHeaderSize, ALinkAskingForRelroMakesRoomForIt) {
  TempDir dir;
  Output out(dir.file("x"), true, "elf32-powerpc");
  out.section(".text", text_flags, 4);
  obx_link_info without = relro_link(false, 0x1000, 0x2000);
  obx_link_info with = relro_link(true, 0x1000, 0x2000);
  EXPECT_EQ(get_program_header_size(out.get(), nullptr), 2u * 32);
  EXPECT_EQ(get_program_header_size(out.get(), &without), 2u * 32);
  // Counted whether or not a segment will hold the range: the plan that
  // decides it comes later.
  EXPECT_EQ(get_program_header_size(out.get(), &with), 3u * 32);
}

// Sections of a program with a relocated read-only part: .data.rel.ro and
// .got share a PT_LOAD with .bss; .data is a page further on.
void add_relro_sections(Exec* exe) {
  exe->section(".text", text_flags, 0x10000100, 0x10);
  exe->section(".data.rel.ro", data_flags, 0x10010000, 0x10);
  exe->section(".got", data_flags, 0x10010010, 8);
  exe->section(".bss", bss_flags, 0x10010018, 0x20);
  exe->section(".data", data_flags, 0x10030000, 4);
}

TEST(SegmentPlanning, RelroOnlyWhenOneLoadHoldsTheWholeRange) {
  struct Case {
    const char* what;
    bool want;
    obx_vma start, end;
    bool planned;
  };
  const Case cases[] = {
      {"the sections of one segment", true, 0x10010000, 0x10010018, true},
      {"a part inside one segment", true, 0x10010004, 0x10010010, true},
      {"up to the end of the segment's memory", true, 0x10010000, 0x10010038, true},
      {"past the end of the segment", true, 0x10010000, 0x10010039, false},
      {"across two segments", true, 0x10010000, 0x10030004, false},
      {"starting before the segment", true, 0x1000fff0, 0x10010010, false},
      {"an empty range", true, 0x10010000, 0x10010000, false},
      {"a range backwards", true, 0x10010010, 0x10010000, false},
      {"not asked for", false, 0x10010000, 0x10010018, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Exec exe(dir);
    add_relro_sections(&exe);
    exe.data()->stack_flags = PF_R | PF_W;
    obx_link_info info = relro_link(c.want, c.start, c.end);
    ASSERT_TRUE(_obx_elf_map_sections_to_segments(exe.get(), &info));
    std::vector<PlanShape> expected = {
        {PT_LOAD, {".text"}},
        {PT_LOAD, {".data.rel.ro", ".got", ".bss"}},
        {PT_LOAD, {".data"}},
        {PT_GNU_STACK, {}},
    };
    // Last, after the stack segment, and without sections of its own.
    if (c.planned) expected.push_back({PT_GNU_RELRO, {}});
    EXPECT_EQ(shapes(exe.data()->segment_map), expected);
    // The size follows the plans really made: 5 * 32 with the RELRO segment and 4 * 32 without.
    EXPECT_EQ(exe.data()->program_header_size, expected.size() * 32);
    if (c.planned) {
      const elf_segment_plan* m = exe.data()->segment_map;
      while (m->next != nullptr) m = m->next;
      // There are no sections to take the flags from, so the plan has to state them itself and
      // mark them as valid.
      EXPECT_EQ(m->p_flags, PF_R);
      EXPECT_TRUE(m->flags_valid);
    }
  }
}

// Lays the output out with the link context, then writes every section.
bool write_linked(Exec* exe, obx_link_info* info) {
  return _obx_elf_compute_section_file_positions(exe->get(), info) && exe->write_all();
}

// Gives the first header of the type, or null. The result points into the caller's vector and is
// valid no longer than that vector.
const Phdr* find_phdr(const std::vector<Phdr>& ph, uint32_t type) {
  for (const Phdr& p : ph)
    if (p.type == type) return &p;
  return nullptr;
}

// The segment is the part of its PT_LOAD that the range covers: the same
// offset for the same address, file bytes only where the PT_LOAD has them.
TEST(SegmentLayout, RelroIsTheWindowOfItsLoadOverTheRange) {
  struct Case {
    const char* what;
    obx_vma start, end;
    // lead is how far into the PT_LOAD the range starts. For the range from 0x10010008 to
    // 0x10010030 it is 8; the file bytes stop at 0x10010018, which gives 0x10, and the memory size
    // is the full 0x28. A range wholly in .bss keeps its offset but has no file bytes.
    uint32_t lead, filesz, memsz;
  };
  const Case cases[] = {
      {"file bytes only", 0x10010000, 0x10010018, 0, 0x18, 0x18},
      {"from inside a section", 0x10010004, 0x10010010, 4, 0xc, 0xc},
      {"on into .bss", 0x10010008, 0x10010030, 8, 0x10, 0x28},
      {".bss alone", 0x10010018, 0x10010038, 0x18, 0, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Exec exe(dir);
    add_relro_sections(&exe);
    obx_link_info info = relro_link(true, c.start, c.end);
    ASSERT_TRUE(_obx_elf_map_sections_to_segments(exe.get(), &info));
    ASSERT_TRUE(write_linked(&exe, &info));

    const std::string path = dir.file("prog");
    auto readelf = run_tool(dir, "llvm-readelf", {"--all", "-W", path});
    EXPECT_EQ(readelf.status, 0);
    EXPECT_EQ(readelf.err, "");
    const ElfImage img = parse_elf(elf_write_test::read_file(path));
    ASSERT_TRUE(img.ok);
    const std::vector<Phdr> ph = program_headers(img);
    // Three loads and the RELRO entry. The stack flags were not set here, so there is no stack
    // header.
    ASSERT_EQ(ph.size(), 4u);
    const Phdr& load = ph[1];
    ASSERT_EQ(load.vaddr, 0x10010000u);
    const Phdr* relro = find_phdr(ph, PT_GNU_RELRO);
    ASSERT_NE(relro, nullptr);
    EXPECT_EQ(relro, &ph[3]);
    EXPECT_EQ(relro->offset, load.offset + c.lead);
    EXPECT_EQ(relro->vaddr, c.start);
    EXPECT_EQ(relro->paddr, c.start);
    EXPECT_EQ(relro->filesz, c.filesz);
    EXPECT_EQ(relro->memsz, c.memsz);
    EXPECT_EQ(relro->flags, PF_R);
  }
}

// A plan the linker made itself (or a back end rearranged) may no longer
// have one PT_LOAD over the range: the entry is then left unused.
TEST(SegmentLayout, RelroThatNoLoadHoldsIsLeftUnused) {
  TempDir dir;
  Exec exe(dir);
  obx_section* a = exe.section(".data.rel.ro", data_flags, 0x10010000, 0x10);
  obx_section* b = exe.section(".data", data_flags, 0x10020000, 4);
  exe.plan(PT_LOAD, {a});
  exe.plan(PT_LOAD, {b});
  exe.plan(PT_GNU_RELRO, {});
  // The range starts in the first load and ends with the second, so neither contains it.
  obx_link_info info = relro_link(true, 0x10010000, 0x10020004);
  ASSERT_TRUE(write_linked(&exe, &info));
  const std::vector<Phdr> ph =
      program_headers(parse_elf(elf_write_test::read_file(dir.file("prog"))));
  // The entry is not dropped: the table keeps its three places, and the third becomes a PT_NULL
  // with zeroed fields, which readers of the file ignore.
  ASSERT_EQ(ph.size(), 3u);
  EXPECT_EQ(ph[2].type, PT_NULL);
  EXPECT_EQ(ph[2].offset, 0u);
  EXPECT_EQ(ph[2].vaddr, 0u);
  EXPECT_EQ(ph[2].filesz, 0u);
  EXPECT_EQ(ph[2].memsz, 0u);
}

// A generic link table for a hand-made output, freed with the test.
class LinkTable {
 public:
  explicit LinkTable(obx* output) : table_(_obx_generic_link_hash_table_create(output)) {}
  // The constructor may have been handed a null table, and the free is skipped then.
  ~LinkTable() {
    if (table_ != nullptr) _obx_generic_link_hash_table_free(table_);
  }
  // Copying is ruled out because two owners would free the same table twice.
  LinkTable(const LinkTable&) = delete;
  LinkTable& operator=(const LinkTable&) = delete;
  obx_link_hash_table* get() const { return table_; }

 private:
  obx_link_hash_table* table_;
};

// __ehdr_start moves to the file header when the first PT_LOAD maps the
// headers; an undefined one, or one in a link whose headers are mapped by
// no segment, is left as it is.
TEST(SegmentLayout, EhdrStartPointsAtTheMappedFileHeader) {
  struct Case {
    const char* what;
    // Address of .text. At 0x10000100 the file header and two program headers, 0x74 bytes
    // together, fit below it on the same page. At 0x10000000 they do not, and the first load
    // starts past them.
    obx_vma text;
    obx_link_symbol_kind kind;
    bool moved;
  };
  const Case cases[] = {
      {"defined, headers below .text", 0x10000100, obx_link_hash_defined, true},
      {"weakly defined", 0x10000100, obx_link_hash_defweak, true},
      {"undefined", 0x10000100, obx_link_hash_undefined, false},
      {"defined, no room for the headers", 0x10000000, obx_link_hash_defined, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Exec exe(dir);
    obx_section* text = exe.section(".text", text_flags, c.text, 0x10);
    exe.section(".data", data_flags, 0x10010000, 4);
    LinkTable table(exe.get());
    ASSERT_NE(table.get(), nullptr);
    obx_link_info info = relro_link(false, 0, 0);
    info.hash = table.get();
    // The table is new, so this lookup creates the symbol. Its kind and value are then set by
    // hand, as if the link had already resolved it.
    obx_link_hash_symbol* h = obx_link_hash_lookup(table.get(), "__ehdr_start", true, true, false);
    ASSERT_NE(h, nullptr);
    h->kind = c.kind;
    if (c.kind == obx_link_hash_undefined) {
      h->undef_owner = nullptr;
    } else {
      h->def_section = obx_abs_section_ptr;
      // A recognisable value, so that a symbol that was left alone can be told from one that was
      // moved.
      h->def_value = 0x1234;
    }
    ASSERT_TRUE(_obx_elf_map_sections_to_segments(exe.get(), &info));
    ASSERT_TRUE(write_linked(&exe, &info));

    const std::vector<Phdr> ph =
        program_headers(parse_elf(elf_write_test::read_file(dir.file("prog"))));
    ASSERT_FALSE(ph.empty());
    // Offset zero means the segment begins with the file header, which must be so exactly in the
    // cases that leave room for it.
    EXPECT_EQ(ph[0].offset == 0, c.text == 0x10000100) << "the first PT_LOAD holds the headers";
    EXPECT_EQ(h->kind, c.kind);
    if (c.moved) {
      // Relative to the segment's first section, as any address in it (the
      // section itself went with the closed output).
      EXPECT_EQ(h->def_section, text);
      // The value is unsigned and relative to a section above the header, so it wraps: 0x10000000
      // - 0x10000100 is -0x100, and the addition wraps back. The address comes from the case
      // because the section can no longer be read.
      EXPECT_EQ(c.text + h->def_value, 0x10000000u);
    } else if (c.kind != obx_link_hash_undefined) {
      EXPECT_EQ(h->def_section, obx_abs_section_ptr);
      EXPECT_EQ(h->def_value, 0x1234u);
    } else {
      EXPECT_EQ(h->undef_owner, nullptr);
    }
  }
}

}  // namespace
