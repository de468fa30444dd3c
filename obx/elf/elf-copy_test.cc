// Copying ELF-private data: linked files copied section by section and
// symbol by symbol keep their segments, and the small per-section and
// per-symbol copies carry what they should.
#include "obx/elf/elf-copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf-segments.h"
#include "obx/elf/elf-write-test-support.h"
#include "obx/elf/elf.h"
#include "obx/core/format.h"
#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

using elf_write_test::ElfImage;
using elf_write_test::parse_elf;
using elf_write_test::Phdr;
using elf_write_test::program_headers;
using elf_write_test::read_file;
using elf_write_test::run_tool;
using elf_write_test::TempDir;
using elf_write_test::write_text;

// Copies a file the way a copying tool does: every section with the
// input's flags, size, addresses and alignment, the private section data,
// then the private header data, the symbols and last the contents.
bool copy_file(const std::string& from, const std::string& to, const char* target,
               const char* input_target) {
  // A failure to read the input is reported here and returns at once, before any output exists.
  // The format check can fail on a descriptor that did open, so that path still closes iobx.
  obx* iobx = obx_openr(from.c_str(), input_target);
  if (iobx == nullptr || !obx_check_format(iobx, OBX_FORMAT_OBJECT)) {
    ADD_FAILURE() << "cannot read " << from;
    if (iobx != nullptr) obx_close(iobx);
    return false;
  }
  obx* oobx = obx_openw(to.c_str(), target);
  // The chain stops at its first failure, so a null oobx is not dereferenced. From here on ok
  // guards the copying steps, and a failed copy falls through to the closing code at the end
  // instead of returning early.
  bool ok = oobx != nullptr && obx_set_format(oobx, OBX_FORMAT_OBJECT) &&
            oobx->target->set_arch_mach(oobx, obx_get_arch(iobx), obx_get_mach(iobx)) &&
            obx_set_file_flags(oobx, iobx->flags & (OBX_EXECUTABLE | OBX_DYNAMIC |
                                                    OBX_DEMAND_PAGED | OBX_HAS_SYMBOLS)) &&
            obx_set_start_address(oobx, iobx->start_address);
  EXPECT_TRUE(ok) << "output set-up";

  for (obx_section* s = iobx->sections; ok && s != nullptr; s = s->next) {
    obx_section* o = obx_make_section_anyway_with_flags(oobx, s->name, s->flags);
    ok = o != nullptr && obx_set_section_size(oobx, o, s->size);
    if (!ok) break;
    o->vma = s->vma;
    o->lma = s->lma;
    o->alignment_power = s->alignment_power;
    o->entry_size = s->entry_size;
    // The private header data finds the output sections through this pointer, so the loop must
    // have covered the whole input before _obx_elf_copy_private_header_data runs. The contents
    // loop reaches its destination through the same pointer.
    s->output_section = o;
    s->output_offset = 0;
    // Both sections carry their flags and size by now. That matters because the private copy takes
    // over the section type when the flags agree.
    ok = _obx_elf_copy_private_section_data(iobx, s, oobx, o);
  }
  EXPECT_TRUE(ok) << "sections";
  ok = ok && _obx_elf_copy_private_header_data(iobx, oobx);
  EXPECT_TRUE(ok) << "header data";

  std::vector<obx_symbol*> syms;
  const int64_t bound = iobx->target->get_symtab_upper_bound(iobx);
  if (ok && bound > 0) {
    // The bound counts bytes, so it is divided by the pointer size, and one more slot covers what
    // the division rounds off: a bound of 20 with 8-byte pointers gives 2 + 1 = 3 slots.
    syms.resize(static_cast<size_t>(bound) / sizeof(obx_symbol*) + 1);
    const int64_t n = iobx->target->canonicalize_symtab(iobx, syms.data());
    // A negative count is a failure. The vector then shrinks to nothing, so the loop below does
    // not touch slots that were never filled.
    ok = n >= 0;
    syms.resize(ok ? static_cast<size_t>(n) : 0);
    // The output reuses the input's symbol objects, so the same pointer is passed as source and
    // destination and a special section index is rewritten in place.
    for (obx_symbol* sym : syms) ok = ok && _obx_elf_copy_private_symbol_data(iobx, sym, oobx, sym);
    ok = ok && obx_set_symtab(oobx, syms.data(), static_cast<uint32_t>(syms.size()));
  }
  EXPECT_TRUE(ok) << "symbols";

  for (obx_section* s = iobx->sections; ok && s != nullptr; s = s->next) {
    // Sections such as .bss have a size but no bytes to read, and for an empty section there would
    // be no buffer to pass.
    if ((s->flags & SEC_HAS_CONTENTS) == 0 || s->size == 0) continue;
    std::vector<uint8_t> bytes(s->size);
    ok = obx_get_section_contents(iobx, s, bytes.data(), 0, s->size) &&
         obx_set_section_contents(oobx, s->output_section, bytes.data(), 0, s->size);
    EXPECT_TRUE(ok) << s->name;
  }
  if (oobx != nullptr) {
    // A good copy counts only if closing the output succeeds as well. After a failure the output
    // is closed by the other call, and ok stays false.
    if (ok)
      ok = obx_close(oobx);
    else
      obx_close_all_done(oobx);
  }
  // The input is closed last, since the symbols handed to the output were obtained from it and
  // must stay valid until the output is closed.
  obx_close(iobx);
  return ok;
}

// One section for each kind of segment content the copy has to keep: code, read-only data,
// writable data, thread-local data with and without file bytes, zero-filled memory and a note. The
// note is well formed: name size 4 matches "abc" with its terminator, and descriptor size 4
// matches the closing zero word.
constexpr const char* program_source = R"(
  .text
  .globl _start
_start:
  lis 3, value@ha
  lwz 3, value@l(3)
  blr
  .section .rodata,"a"
  .long 1, 2, 3
  .data
  .globl value
value:
  .long 42
  .section .tdata,"awT",@progbits
  .long 7
  .section .tbss,"awT",@nobits
  .zero 8
  .bss
  .zero 64
  .section .note.tag,"a",@note
  .long 4, 4, 1
  .asciz "abc"
  .long 0
)";

// A function and a data word, both global, so that linking with -shared gives a dynamic symbol
// table with names that can be looked for in the copy.
constexpr const char* library = R"(
  .text
  .globl f
  .type f,@function
f:
  li 3, 5
  blr
  .data
  .globl shared_word
shared_word:
  .long 9
)";

// Runs the real assembler and linker to get input files, then compares a copy with its input at
// the level of program headers and sections. The copy is read back with the test's own parser and
// also with llvm-readelf, so the library does not judge its own output.
class CopyLinked : public ::testing::Test {
 protected:
  // Links the source with ld.lld; false when the tools failed.
  bool link(const char* source, const std::vector<std::string>& ld_args, const std::string& out) {
    // These two names are the same for each call, so a second link in one test overwrites the
    // source and object of the first.
    const std::string src = dir_.file("in.s");
    const std::string obj = dir_.file("in.o");
    write_text(src, source);
    auto mc = run_tool(dir_, "llvm-mc",
                       {"-triple=powerpc-unknown-linux-gnu", "-filetype=obj", src, "-o", obj});
    if (mc.status != 0) {
      ADD_FAILURE() << mc.err;
      return false;
    }
    std::vector<std::string> args = {"-m", "elf32ppc"};
    // The caller's arguments go between the emulation and the object file, so they can choose the
    // entry point, a shared link or a page size.
    args.insert(args.end(), ld_args.begin(), ld_args.end());
    args.insert(args.end(), {obj, "-o", out});
    auto ld = run_tool(dir_, "ld.lld", args);
    EXPECT_EQ(ld.status, 0) << ld.err;
    return ld.status == 0;
  }

  // A rebuilt plan has no RELRO segment: drop_relro leaves it out of the
  // input's headers.
  void expect_same_segments(const std::string& in_path, const std::string& out_path,
                            bool same_bytes, bool drop_relro = false) {
    const ElfImage in = parse_elf(read_file(in_path));
    const ElfImage out = parse_elf(read_file(out_path));
    // A failed ASSERT leaves this helper, not the calling test, which goes on with its next
    // statement.
    ASSERT_TRUE(in.ok);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.type, in.type);
    // Byte 24 is where the 32-bit ELF header keeps e_entry.
    EXPECT_EQ(out.get32(24), in.get32(24)) << "entry point";

    std::vector<Phdr> ip = program_headers(in);
    // Dropping the entry before the counts are compared keeps the remaining headers paired by
    // index.
    if (drop_relro) std::erase_if(ip, [](const Phdr& p) { return p.type == PT_GNU_RELRO; });
    const std::vector<Phdr> op = program_headers(out);
    ASSERT_EQ(op.size(), ip.size());
    for (size_t i = 0; i < ip.size(); ++i) {
      SCOPED_TRACE("program header " + std::to_string(i));
      EXPECT_EQ(op[i].type, ip[i].type);
      // Alignments 0 and 1 both mean no constraint. Mapping them to 1 avoids a division by zero
      // and makes the comparison below hold for any offset.
      const uint32_t align = ip[i].align > 1 ? ip[i].align : 1;
      // The writer may place a segment elsewhere in the file, so only the remainder is compared.
      // With alignment 0x10000, offsets 0x1f4 and 0x101f4 both leave 0x1f4 and count as equal.
      EXPECT_EQ(op[i].offset % align, ip[i].offset % align);
      EXPECT_EQ(op[i].vaddr, ip[i].vaddr);
      EXPECT_EQ(op[i].paddr, ip[i].paddr);
      // Without RELRO the table itself is one entry shorter.
      const uint32_t table = static_cast<uint32_t>(op.size() * 32);
      // PT_PHDR describes the table itself, at 32 bytes for each 32-bit entry. Nine headers less
      // RELRO leave 8 * 32 = 256 bytes where the input says 288.
      EXPECT_EQ(op[i].filesz, ip[i].type == PT_PHDR ? table : ip[i].filesz);
      EXPECT_EQ(op[i].memsz, ip[i].type == PT_PHDR ? table : ip[i].memsz);
      EXPECT_EQ(op[i].flags, ip[i].flags);
      EXPECT_EQ(op[i].align, ip[i].align);
    }

    for (const auto& s : in.sections) {
      // The null section has no name to look up, and symbol and string tables may differ because
      // the writer builds its own. The type test also passes over .dynstr, which is a string table
      // too.
      if (s.name.empty() || s.type == SHT_SYMTAB || s.type == SHT_STRTAB) continue;
      const auto* o = out.find(s.name);
      ASSERT_NE(o, nullptr) << s.name;
      EXPECT_EQ(o->addr, s.addr) << s.name;
      EXPECT_EQ(o->size, s.size) << s.name;
      EXPECT_EQ(o->type, s.type) << s.name;
      if ((s.flags & SHF_ALLOC) != 0 && s.type != SHT_NOBITS) {
        // Callers pass false to compare just placement, size and type, as the shared object test
        // does.
        if (same_bytes) EXPECT_EQ(o->bytes, s.bytes) << s.name;
        // Loaded bytes sit where the segment maps them.
        for (const Phdr& p : op) {
          // The address is compared with p.vaddr before the subtraction, because the values are
          // unsigned and a section below the segment would wrap to a huge distance. Using filesz
          // limits the check to the part of the segment backed by the file.
          if (p.type != PT_LOAD || o->addr < p.vaddr || o->addr - p.vaddr >= p.filesz) continue;
          // A section at 0x10194 in a segment mapped at 0x10000 must lie 0x194 bytes past the
          // segment's file offset, or the loader would map other bytes at its address.
          EXPECT_EQ(o->offset - p.offset, o->addr - p.vaddr) << s.name;
        }
      }
    }

    // Empty error output matters as much as the status here, because the tool can complain about a
    // damaged header and still exit with zero.
    auto readelf = run_tool(dir_, "llvm-readelf", {"-l", "-S", "-h", out_path});
    EXPECT_EQ(readelf.status, 0);
    EXPECT_EQ(readelf.err, "");
  }

  TempDir dir_;
};

// Input and output use the same vector here, first one and then the other, which is the case where
// the program headers, RELRO included, are expected to come through unchanged.
TEST_F(CopyLinked, ExecutableKeepsItsProgramHeadersAndLoadedBytes) {
  const std::string prog = dir_.file("prog");
  ASSERT_TRUE(link(program_source, {"-e", "_start"}, prog));
  for (const char* target : {"elf32-amigaos", "elf32-powerpc"}) {
    SCOPED_TRACE(target);
    const std::string copy = dir_.file(std::string("copy-") + target);
    ASSERT_TRUE(copy_file(prog, copy, target, target));
    expect_same_segments(prog, copy, true);

    // The copy still describes the same program to the loader.
    auto orig = run_tool(dir_, "llvm-readelf", {"-l", "--wide", prog});
    auto again = run_tool(dir_, "llvm-readelf", {"-l", "--wide", copy});
    // Sections outside all segments are listed in file order, which is
    // this writer's own.
    auto mapping = [](const std::string& text) {
      const size_t from = text.find("Section to");
      return text.substr(from, text.find("None", from) - from);
    };
    EXPECT_EQ(mapping(again.out), mapping(orig.out));
  }
}

// Into another vector the plan is rebuilt from the input's segments: the
// same segments, only RELRO is gone.
TEST_F(CopyLinked, ExecutableIntoAnotherVectorGetsARebuiltPlan) {
  const std::string prog = dir_.file("prog");
  ASSERT_TRUE(link(program_source, {"-e", "_start"}, prog));
  const std::string copy = dir_.file("copy");
  // The output vector is the third argument and the input vector the fourth, so this reads as
  // elf32-amigaos and writes as elf32-powerpc.
  ASSERT_TRUE(copy_file(prog, copy, "elf32-powerpc", "elf32-amigaos"));
  expect_same_segments(prog, copy, true, true);
}

TEST_F(CopyLinked, SharedObjectKeepsItsDynamicSegment) {
  const std::string lib = dir_.file("lib.so");
  ASSERT_TRUE(link(library, {"-shared"}, lib));
  const std::string copy = dir_.file("copy.so");
  ASSERT_TRUE(copy_file(lib, copy, "elf32-powerpc", "elf32-powerpc"));
  // The section bytes are not compared for the shared object, but addresses, sizes, types and
  // segment placement still are.
  expect_same_segments(lib, copy, false);

  const std::vector<Phdr> op = program_headers(parse_elf(read_file(copy)));
  bool dynamic = false;
  for (const Phdr& p : op) dynamic = dynamic || p.type == PT_DYNAMIC;
  EXPECT_TRUE(dynamic);
  auto dyn = run_tool(dir_, "llvm-readelf", {"--dynamic", "--dyn-syms", copy});
  EXPECT_EQ(dyn.status, 0);
  EXPECT_EQ(dyn.err, "");
  // Finding the name shows that the dynamic symbols and their string table can still be read
  // through the copied file.
  EXPECT_NE(dyn.out.find("shared_word"), std::string::npos);
}

// A section that moved makes the plan rebuilt instead of copied; its
// segment follows the section. An input linked for smaller pages sets the
// vector's page size to its own alignment first.
TEST_F(CopyLinked, MovedSectionRebuildsThePlan) {
  // Each link is paired with the page size expected afterwards. The first relies on the linker's
  // default of 0x10000 for this machine, the second asks for 0x1000.
  const std::pair<std::vector<std::string>, obx_vma> links[] = {
      {{"-e", "_start"}, 0x10000}, {{"-e", "_start", "-z", "max-page-size=0x1000"}, 0x1000}};
  for (const auto& [args, input_page] : links) {
    SCOPED_TRACE(input_page);
    const std::string prog = dir_.file("prog");
    ASSERT_TRUE(link(program_source, args, prog));

    obx* iobx = obx_openr(prog.c_str(), nullptr);
    ASSERT_NE(iobx, nullptr);
    ASSERT_TRUE(obx_check_format(iobx, OBX_FORMAT_OBJECT));
    obx* oobx = obx_openw(dir_.file("moved").c_str(), iobx->target->name);
    ASSERT_NE(oobx, nullptr);
    ASSERT_TRUE(obx_set_format(oobx, OBX_FORMAT_OBJECT));
    for (obx_section* s = iobx->sections; s != nullptr; s = s->next) {
      obx_section* o = obx_make_section_anyway_with_flags(oobx, s->name, s->flags);
      ASSERT_NE(o, nullptr);
      ASSERT_TRUE(obx_set_section_size(oobx, o, s->size));
      // Load and virtual address are both taken from the input's virtual address, so .text, moved
      // by 0x100 in both, is the one section out of place.
      o->vma = o->lma = s->vma;
      if (strcmp(s->name, ".text") == 0) o->vma = o->lma = s->vma + 0x100;
      o->alignment_power = s->alignment_power;
      // The plan is built from output sections, so an input section without this link would be
      // missing from it.
      s->output_section = o;
    }
    const auto* bed = static_cast<const elf_backend_record*>(oobx->target->backend_data);
    // The page size is saved before the header copy changes it. bed points at the live back-end
    // record, so reading the same field after the call shows the new value.
    const obx_vma page = bed->max_page_size;
    ASSERT_TRUE(_obx_elf_copy_private_header_data(iobx, oobx));
    EXPECT_EQ(bed->max_page_size, input_page);
    EXPECT_EQ(obx_emul_get_maxpagesize(oobx->target->name), input_page);

    const elf_segment_plan* m = elf_file_data_of(oobx)->segment_map;
    const elf_segment_plan* text = nullptr;
    uint32_t plans = 0;
    for (; m != nullptr; m = m->next, ++plans) {
      EXPECT_NE(m->p_type, PT_GNU_RELRO);
      // The linker puts .text alone in its executable segment, so a load plan with that single
      // section identifies the one that had to follow the move.
      if (m->p_type == PT_LOAD && m->count == 1 && strcmp(m->sections[0]->name, ".text") == 0)
        text = m;
    }
    EXPECT_EQ(plans, 8u);  // the nine of the input less RELRO
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->p_flags, PF_R | PF_X);
    EXPECT_EQ(text->p_align, input_page);
    // The size reserved for the table has to match the number of plans: 8 entries of 32 bytes are
    // 256.
    EXPECT_EQ(elf_file_data_of(oobx)->program_header_size, 8u * 32);

    // The page size belongs to the whole process: put it back.
    obx_emul_set_maxpagesize(oobx->target->name, page);
    obx_close_all_done(oobx);
    obx_close(iobx);
  }
}

// Exercises the per-section, per-group and per-symbol copies without linking anything. ELF records
// are filled in by hand on in_ and copied to out_, while other_ lends a section that belongs to
// neither and can mark dropped ones.
class CopySections : public ::testing::Test {
 protected:
  CopySections() : in_(dir_.file("in.o")), out_(dir_.file("out.o")), other_(dir_.file("o.o")) {}
  // Must stay the first member: the constructor takes the paths of the three descriptors from it,
  // and members are initialised in order of declaration. It is also destroyed after them.
  TempDir dir_;
  elf_write_test::Output in_;
  elf_write_test::Output out_;
  elf_write_test::Output other_;
};

TEST_F(CopySections, TypeFlagsEntrySizeAndLinks) {
  obx_section* isec = in_.section(".stuff", elf_write_test::data_flags, 8);
  obx_section* linked = in_.section(".linked", elf_write_test::data_flags, 4);
  elf_section_info* iinfo = elf_section_info_of(isec);
  iinfo->header.sh_type = SHT_PREINIT_ARRAY;
  // The last two bits stand for the two ranges the copy has to carry: 0x10000000 lies in the
  // processor-specific mask 0xf0000000 and 0x00100000 in the OS-specific mask 0x0ff00000.
  iinfo->header.sh_flags = SHF_ALLOC | SHF_WRITE | SHF_LINK_ORDER | 0x10000000 | 0x00100000;
  iinfo->header.sh_entsize = 4;
  iinfo->header.sh_info = 3;
  iinfo->linked_to = linked;
  isec->use_rela = 0;

  obx_section* osec = out_.section(".stuff", elf_write_test::data_flags, 8);
  elf_section_info* oinfo = elf_section_info_of(osec);
  // An unset type lets the copy fill it in, so the check below proves that the value came from the
  // input.
  oinfo->header.sh_type = SHT_NULL;
  ASSERT_TRUE(_obx_elf_copy_private_section_data(in_.get(), isec, out_.get(), osec));
  EXPECT_EQ(oinfo->header.sh_type, SHT_PREINIT_ARRAY);
  EXPECT_EQ(oinfo->header.sh_entsize, 4u);
  EXPECT_EQ(oinfo->header.sh_info, 0u) << "only symbol tables and versions keep sh_info";
  // The mask covers the OS and processor ranges together, and 0x10000000 | 0x00100000 gives
  // 0x10100000.
  EXPECT_EQ(oinfo->header.sh_flags & 0xfff00000, 0x10100000u);
  EXPECT_NE(oinfo->header.sh_flags & SHF_LINK_ORDER, 0u);
  // The link still names the input's section. Turning it into the matching output section is not
  // part of this call.
  EXPECT_EQ(oinfo->linked_to, linked);
  EXPECT_EQ(osec->use_rela, 0u);

  // Different flags: the type is left to the writer.
  obx_section* other = out_.section(".other", elf_write_test::rodata_flags, 8);
  elf_section_info_of(other)->header.sh_type = SHT_NULL;
  ASSERT_TRUE(_obx_elf_init_private_section_data(in_.get(), isec, out_.get(), other, nullptr));
  EXPECT_EQ(elf_section_info_of(other)->header.sh_type, SHT_NULL);

  // Symbol tables keep their sh_info.
  iinfo->header.sh_type = SHT_SYMTAB;
  obx_section* sym = out_.section(".sym", elf_write_test::data_flags, 8);
  ASSERT_TRUE(_obx_elf_copy_private_section_data(in_.get(), isec, out_.get(), sym));
  EXPECT_EQ(elf_section_info_of(sym)->header.sh_info, 3u);
}

TEST_F(CopySections, GroupMembershipFollowsTheCopy) {
  // Twelve bytes are one flag word and two member words of 4 bytes each.
  obx_section* group = in_.section(".group", SEC_GROUP, 12);
  obx_section* a = in_.section(".text.a", elf_write_test::text_flags, 4);
  obx_section* b = in_.section(".text.b", elf_write_test::text_flags, 4);
  elf_section_info_of(group)->header.sh_type = SHT_GROUP;
  // The group section points at its first member and the members form a ring, a to b and back to
  // a. The fixup has to stop when it comes round to the first one.
  elf_section_info_of(group)->next_in_group = a;
  elf_section_info* ai = elf_section_info_of(a);
  elf_section_info* bi = elf_section_info_of(b);
  ai->next_in_group = b;
  bi->next_in_group = a;
  ai->group_name = bi->group_name = "sig";
  ai->header.sh_flags |= SHF_GROUP;
  bi->header.sh_flags |= SHF_GROUP;

  obx_section* oa = out_.section(".text.a", elf_write_test::text_flags, 4);
  ASSERT_TRUE(_obx_elf_init_private_section_data(in_.get(), a, out_.get(), oa, nullptr));
  EXPECT_NE(elf_section_info_of(oa)->header.sh_flags & SHF_GROUP, 0u);
  EXPECT_STREQ(elf_section_info_of(oa)->group_name, "sig");
  // The copied member points at the input's b, not at an output section, so the ring is still that
  // of the input.
  EXPECT_EQ(elf_section_info_of(oa)->next_in_group, b);

  // The group is copied, b is not: the group loses b's word.
  obx_section* og = out_.section(".group", SEC_GROUP, 12);
  group->output_section = og;
  a->output_section = oa;
  // b was given no output section, which with a null marker counts as dropped. The output group
  // goes from 12 to 12 - 4 = 8 bytes.
  ASSERT_TRUE(_obx_elf_fixup_group_sections(in_.get(), nullptr));
  EXPECT_EQ(og->size, 8u);

  // With a marker section the input group itself shrinks, from its first
  // size every time.
  obx_section* gone = other_.section(".discard", 0, 0);
  b->output_section = gone;
  ASSERT_TRUE(_obx_elf_fixup_group_sections(in_.get(), gone));
  EXPECT_EQ(group->size, 8u);
  // The second call would give 4 if it started from the reduced size. It starts from raw_size,
  // which keeps the original 12, and arrives at 8 again.
  ASSERT_TRUE(_obx_elf_fixup_group_sections(in_.get(), gone));
  EXPECT_EQ(group->size, 8u);
  EXPECT_EQ(group->raw_size, 12u);

  // The group is dropped, a is kept: a leaves the group.
  group->output_section = gone;
  b->output_section = gone;
  ASSERT_TRUE(_obx_elf_fixup_group_sections(in_.get(), gone));
  EXPECT_EQ(elf_section_info_of(oa)->header.sh_flags & SHF_GROUP, 0u);
  EXPECT_EQ(elf_section_info_of(oa)->group_name, nullptr);
}

TEST_F(CopySections, TableSectionIndicesOfAbsoluteSymbolsBecomeMarks) {
  elf_file_data* tdata = elf_file_data_of(in_.get());
  // Five different indices, so that a mix-up between two tables would show in the result.
  tdata->symtab_index = 5;
  tdata->dynsymtab_index = 6;
  tdata->strtab_index = 7;
  tdata->shstrtab_index = 8;
  tdata->symtab_shndx_index = 9;
  struct Case {
    uint32_t shndx;
    uint32_t expected;
  };
  // Each table index maps to its own mark, from 0xffffff40 for the symbol table to 0xffffff44 for
  // the extended index table. Index 3 names none of them and passes through unchanged.
  const Case cases[] = {{5, 0xffffff40}, {6, 0xffffff41}, {7, 0xffffff42},
                        {8, 0xffffff43}, {9, 0xffffff44}, {3, 3}};
  for (const Case& c : cases) {
    obx_symbol* isym = in_.symbol("s", obx_abs_section_ptr, 0, SYM_GLOBAL);
    obx_symbol* osym = out_.symbol("s", obx_abs_section_ptr, 0, SYM_GLOBAL);
    elf_symbol_of(isym)->internal.st_shndx = c.shndx;
    ASSERT_TRUE(_obx_elf_copy_private_symbol_data(in_.get(), isym, out_.get(), osym));
    EXPECT_EQ(elf_symbol_of(osym)->internal.st_shndx, c.expected) << c.shndx;
  }

  // Only absolute symbols with an index are touched.
  obx_section* data = in_.section(".data", elf_write_test::data_flags, 4);
  obx_symbol* isym = in_.symbol("d", data, 0, SYM_GLOBAL);
  obx_symbol* osym = out_.symbol("d", data, 0, SYM_GLOBAL);
  // The index equals that of the symbol table, yet the symbol lies in an ordinary section, so the
  // output's index must stay zero.
  elf_symbol_of(isym)->internal.st_shndx = 5;
  ASSERT_TRUE(_obx_elf_copy_private_symbol_data(in_.get(), isym, out_.get(), osym));
  EXPECT_EQ(elf_symbol_of(osym)->internal.st_shndx, 0u);
}

// The rebuilt plan from program headers that a copier cannot take over as
// they are.
TEST(CopyPrivate, RewriteMergesOverlapsCutsMovedSectionsAndWarnsOfEmptySegments) {
  TempDir dir;
  const std::string in_path = dir.file("in");
  elf_write_test::Output in(in_path);
  elf_write_test::Output out(dir.file("out"));
  struct Sec {
    const char* name;
    obx_vma addr;
    file_ptr offset;
    obx_vma out_lma;
  };
  // The sections touch each other in the input. In the output .b keeps its virtual address but
  // loads at 0x5020 instead of 0x1020, which leaves a gap of 0x4000 after .a.
  const Sec secs[] = {{".interp", 0x1000, 0x1000, 0x1000},
                      {".a", 0x1010, 0x1010, 0x1010},
                      {".b", 0x1020, 0x1020, 0x5020}};
  std::vector<obx_section*> outs;
  for (const Sec& s : secs) {
    obx_section* isec = in.section(s.name, elf_write_test::rodata_flags, 0x10);
    elf_internal_section_header& h = elf_section_info_of(isec)->header;
    h.sh_type = SHT_PROGBITS;
    h.sh_flags = SHF_ALLOC;
    h.sh_addr = isec->vma = isec->lma = s.addr;
    h.sh_offset = s.offset;
    h.sh_size = 0x10;
    obx_section* osec = out.section(s.name, elf_write_test::rodata_flags, 0x10);
    osec->vma = s.addr;
    osec->lma = s.out_lma;
    // The rewrite selects sections by the input's addresses and offsets but puts their output
    // sections into the plan.
    isec->output_section = osec;
    outs.push_back(osec);
  }
  elf_file_data* tdata = elf_file_data_of(in.get());
  // PT_INTERP has zero addresses, so only its offset 0x1000 ties it to .interp. The first load
  // covers 0x1000 to 0x1020 and the second 0x1018 to 0x1030; they share 8 bytes and together span
  // all three sections. No section lies at 0x9000, which makes the last load the empty one.
  std::vector<elf_internal_program_header> phdrs = {
      {PT_INTERP, PF_R, 0x1000, 0, 0, 0x10, 0x10, 1},
      {PT_LOAD, PF_R, 0x1000, 0x1000, 0x1000, 0x20, 0x20, 0x1000},
      {PT_LOAD, PF_R | PF_X, 0x1018, 0x1018, 0x1018, 0x18, 0x18, 0x1000},
      {PT_GNU_RELRO, PF_R, 0x1000, 0x1000, 0x1000, 0x10, 0x10, 1},
      {PT_LOAD, PF_R | PF_W, 0x9000, 0x9000, 0x9000, 0x10, 0x10, 0x1000},
  };
  tdata->program_headers = phdrs.data();
  tdata->header.e_phnum = static_cast<uint32_t>(phdrs.size());
  // The table directly follows the 52-byte ELF header, with 32 bytes for each entry, as in a
  // 32-bit file.
  tdata->header.e_phoff = 52;
  tdata->header.e_phentsize = 32;
  tdata->header.e_ehsize = 52;

  // Has to exist before the call, so that the warning ends up in it.
  elf_test::CaptureReports capture;
  ASSERT_TRUE(rewrite_elf_program_header(in.get(), out.get()));
  EXPECT_TRUE(elf_test::any_report_contains(
      in_path + ": warning: Empty loadable segment detected, is this intentional ?\n"));

  struct Shape {
    uint64_t type;
    uint64_t flags;
    std::vector<obx_section*> sections;
  };
  std::vector<Shape> got;
  for (const elf_segment_plan* m = elf_file_data_of(out.get())->segment_map; m != nullptr;
       m = m->next)
    got.push_back({m->p_type, m->p_flags, {m->sections, m->sections + m->count}});
  // Five headers become four plans: the merge and the dropped RELRO take away two, and cutting off
  // .b adds one.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].type, PT_INTERP);
  EXPECT_EQ(got[0].sections, std::vector<obx_section*>{outs[0]});
  // The two overlapping loads became one; .b no longer follows in load
  // addresses and starts a segment of its own.
  EXPECT_EQ(got[1].type, PT_LOAD);
  // A merged segment gets the permissions of both parts: PF_R joined with PF_R | PF_X.
  EXPECT_EQ(got[1].flags, PF_R | PF_X);
  EXPECT_EQ(got[1].sections, (std::vector<obx_section*>{outs[0], outs[1]}));
  EXPECT_EQ(got[2].type, PT_LOAD);
  EXPECT_EQ(got[2].sections, std::vector<obx_section*>{outs[2]});
  EXPECT_EQ(got[3].type, PT_LOAD);
  // The empty load is kept in the plan despite the warning.
  EXPECT_TRUE(got[3].sections.empty());
  EXPECT_EQ(elf_file_data_of(out.get())->program_header_size, 4u * 32);
  // The headers belong to the test, not to the descriptor.
  tdata->program_headers = nullptr;
  // The count is cleared along with the pointer, so that nothing walks five headers from a null
  // table when the descriptor is closed.
  tdata->header.e_phnum = 0;
}

TEST(CopyPrivate, NothingHappensUnlessBothAreElf) {
  TempDir dir;
  elf_write_test::Output out(dir.file("out.o"));
  obx* srec = obx_openw(dir.file("x.srec").c_str(), "srec");
  ASSERT_NE(srec, nullptr);
  // The foreign descriptor is tried on each side in turn, since one ELF side alone must not be
  // enough.
  EXPECT_TRUE(_obx_elf_copy_private_header_data(srec, out.get()));
  EXPECT_TRUE(_obx_elf_copy_private_header_data(out.get(), srec));
  EXPECT_EQ(elf_file_data_of(out.get())->segment_map, nullptr);
  obx_section* s = obx_make_section_with_flags(srec, ".data", SEC_ALLOC);
  obx_section* o = out.section(".data", SEC_ALLOC, 4);
  EXPECT_TRUE(_obx_elf_copy_private_section_data(srec, s, out.get(), o));
  // Null symbols are acceptable here because the flavour test comes before any look at the
  // symbols.
  EXPECT_TRUE(_obx_elf_copy_private_symbol_data(srec, nullptr, out.get(), nullptr));
  obx_close_all_done(srec);
}

}  // namespace
