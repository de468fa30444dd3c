// The registered ELF32 vectors with their own back-end records: which
// vector takes which file, and a PowerPC object copied through
// "elf32-amigaos" that LLVM reads and links like the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/core/format.h"
#include "obx/queries.h"
#include "obx/section.h"
#include "obx/symbol.h"

namespace {

using namespace elf_test;

// The input files are made once for the whole suite and shared, and tests add their own outputs to
// the same directory. A new test therefore needs a file name that no other test uses, and must not
// change an input in place.
class ElfVectors : public FilesSuite<ElfVectors> {
 protected:
  static void SetUpTestSuite() {
    FilesSuite::SetUpTestSuite();
    const TempDir& d = *dir_;
    const std::string mc = llvm("llvm-mc");
    // The code is four instructions, 16 bytes, with three places to relocate: the two halves of
    // data's address and the call to the undefined ext. The word in .data adds a fourth, against
    // _start+8, which is the bl. The .bss block gives the copy test a section without bytes in the
    // file.
    d.write("a.s",
            "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n\tlis 3, data@ha\n"
            "\taddi 3, 3, data@l\n\tbl ext\n\tblr\n\t.size _start, .-_start\n"
            "\t.data\n\t.globl data\ndata:\n\t.long _start+8\n\t.bss\nbuf:\t.space 64\n");
    // Only the first element spells out std::pair. It fixes the deduced element type, two const
    // char pointers, and the other braced pairs convert to it.
    for (const auto& [triple, file] :
         {std::pair{"powerpc-unknown-linux-gnu", "be.o"}, {"powerpcle-unknown-linux-gnu", "le.o"},
          {"powerpc-unknown-freebsd", "fb.o"}, {"i386-unknown-linux-gnu", "i386.o"}}) {
      // The std::string is needed because comparing the two char pointers directly would compare
      // addresses, not text.
      if (std::string(file) == "i386.o") {
        // PowerPC mnemonics do not assemble for i386, so that file has its own source. Its single
        // call to an undefined g yields exactly one relocation, which
        // GenericElfRelocationsAreUnknown counts on.
        d.write("i.s", "\t.text\n\t.globl f\nf:\n\tcall g\n\tret\n");
        run(mc + " -triple=" + triple + " -filetype=obj " + d.file("i.s") + " -o " + d.file(file));
      } else {
        run(mc + " -triple=" + triple + " -filetype=obj " + d.file("a.s") + " -o " + d.file(file));
      }
    }
    // The older PowerPC machine numbers and the GNU OS ABI, patched in.
    const std::vector<uint8_t> be = read_file(d.file("be.o"));
    // In an ELF header, byte 7 is the OS ABI, and the two-byte e_machine follows the 16
    // identification bytes and the two-byte e_type, so it is at 18. The patches are in big-endian
    // order because be.o is: 0x00, 0x11 reads as 17.
    const std::tuple<const char*, size_t, std::vector<uint8_t>> patches[] = {
        {"alt.o", 18, {0x90, 0x25}}, {"old.o", 18, {0x00, 0x11}}, {"gnu.o", 7, {ELFOSABI_GNU}}};
    // Each variant starts from a fresh copy of be.o, so it differs from it in one field and the
    // patches do not add up.
    for (const auto& [file, at, bytes] : patches) {
      std::vector<uint8_t> patched = be;
      std::copy(bytes.begin(), bytes.end(), patched.begin() + static_cast<long>(at));
      d.write(file, patched);
    }
    // A separate source without undefined symbols is needed here, since a.s calls ext and would
    // not link into an executable.
    d.write("e.s", "\t.text\n\t.globl _start\n_start:\n\tblr\n\t.data\nd:\t.long 1\n");
    run(mc + " -triple=powerpc-unknown-linux-gnu -filetype=obj " + d.file("e.s") + " -o " +
        d.file("e.o"));
    run(llvm("ld.lld") + " -m elf32ppc " + d.file("e.o") + " -o " + d.file("exe"));
    run(llvm("ld.lld") + " -m elf32ppc -shared " + d.file("e.o") + " -o " + d.file("lib.so"));
    // e_flags 0x80010000 (embedded and relocatable-lib flags) at offset 36.
    run("cp " + d.file("be.o") + " " + d.file("flags.o") + " && printf '\\200\\001\\000\\000' | dd of=" +
        d.file("flags.o") + " bs=1 seek=36 conv=notrunc status=none");
  }
};

TEST_F(ElfVectors, EachNamedVectorAcceptsOnlyItsFiles) {
  const obx_target* vectors[] = {&obx_elf32_amigaos_vec,         &obx_elf32_powerpc_vec,
                                 &obx_elf32_powerpcle_vec,       &obx_elf32_big_generic_vec,
                                 &obx_elf32_little_generic_vec,  &obx_elf32_powerpc_freebsd_vec,
                                 &obx_elf32_powerpc_vxworks_vec};
  // One letter per vector above: 'y' accepts, '-' refuses as wrong format.
  const std::pair<const char*, const char*> rows[] = {
      {"be.o", "yy-y--y"},  {"le.o", "--y-y--"},  {"i386.o", "----y--"}, {"fb.o", "yy-y-yy"},
      {"alt.o", "yy-y--y"}, {"old.o", "yy-y--y"}, {"gnu.o", "yy-y--y"},  {"exe", "yy-y--y"},
      {"lib.so", "yy-y--y"}};
  // For example, fb.o has "yy-y-yy": the little-endian vectors at positions 2 and 4 refuse it, and
  // the FreeBSD vector at 5 takes it. be.o differs only at position 5, because its OS ABI is not
  // FreeBSD's. A new vector needs a letter in each row, as the row is indexed by vector position.
  for (const auto& [file, accepted] : rows) {
    for (size_t v = 0; v < std::size(vectors); ++v) {
      SCOPED_TRACE(std::string(file) + " with " + vectors[v]->name);
      Opened f(path(file), vectors[v]);
      ASSERT_NE(f.get(), nullptr);
      if (accepted[v] == 'y') {
        ASSERT_TRUE(f.ok());
        EXPECT_EQ(f->target, vectors[v]);
        const elf_backend_record* bed = elf_backend_of(f.get());
        ASSERT_NE(bed, nullptr);
        // The private data carries the id of the back end that made it, so this shows that the
        // accepting vector's own record was used.
        EXPECT_EQ(elf_file_data_of(f.get())->object_id, bed->private_data_id);
        // A record with obx_arch_unknown fixes no architecture, so there is nothing to compare the
        // file's with.
        if (bed->architecture != obx_arch_unknown)
          EXPECT_EQ(f->arch_info->architecture, bed->architecture);
      } else {
        EXPECT_FALSE(f.ok());
        EXPECT_EQ(f.error(), obx_error_wrong_format);
        // A refused file must leave no private data behind from the failed attempt.
        EXPECT_EQ(f->private_data, nullptr);
      }
    }
  }
}

// With no target named, several vectors match the same file: be.o suits four of those in the table
// above and fb.o five, yet both must come out as "elf32-amigaos". i386.o falls to the generic
// vector because no other one there takes it.
TEST_F(ElfVectors, DefaultedRecognitionTakesTheDefaultFirst) {
  const std::pair<const char*, const char*> expect[] = {{"be.o", "elf32-amigaos"},
                                                        {"le.o", "elf32-powerpcle"},
                                                        {"i386.o", "elf32-little"},
                                                        {"fb.o", "elf32-amigaos"}};
  for (const auto& [file, name] : expect) {
    const std::string p = path(file);
    obx* aobx = obx_openr(p.c_str(), nullptr);
    ASSERT_NE(aobx, nullptr);
    // A failed expectation here does not leave the function, so the file is still closed below.
    EXPECT_TRUE(obx_check_format(aobx, OBX_FORMAT_OBJECT)) << file;
    EXPECT_STREQ(aobx->target->name, name) << file;
    obx_close(aobx);
  }
}

// be.o opens under other vectors, so a null result comes from the name. The vectors themselves
// still work when passed by address, as the acceptance table does.
TEST_F(ElfVectors, TheUnlistedVectorsCannotBeNamed) {
  for (const char* name : {"elf32-powerpc-freebsd", "elf32-powerpc-vxworks"}) {
    const std::string p = path("be.o");
    EXPECT_EQ(obx_openr(p.c_str(), name), nullptr) << name;
  }
}

TEST_F(ElfVectors, GenericElfRelocationsAreUnknown) {
  Opened f(path("i386.o"), &obx_elf32_little_generic_vec);
  ASSERT_TRUE(f.ok());
  std::vector<obx_symbol*> syms = f.symbols();
  ASSERT_FALSE(syms.empty());
  obx_section* text = section_named(f.get(), ".text");
  ASSERT_NE(text, nullptr);
  std::vector<obx_reloc*> rels = f.relocs(text, syms.data());
  ASSERT_EQ(rels.size(), 1u);
  ASSERT_NE(rels[0]->howto, nullptr);
  EXPECT_STREQ(rels[0]->howto->name, "UNKNOWN");
  // An empty destination mask selects no bits of the relocated field. The entry must still exist,
  // so that callers can read howto without a null check.
  EXPECT_EQ(rels[0]->howto->dst_mask, 0u);
}

TEST_F(ElfVectors, PowerPcVectorsShareOneRecordWithTheirValues) {
  const auto* be = static_cast<const elf_backend_record*>(obx_elf32_powerpc_vec.backend_data);
  EXPECT_EQ(be, obx_elf32_powerpcle_vec.backend_data);
  const auto* fb = static_cast<const elf_backend_record*>(obx_elf32_powerpc_freebsd_vec.backend_data);
  const auto* vx = static_cast<const elf_backend_record*>(obx_elf32_powerpc_vxworks_vec.backend_data);
  const auto* gen = static_cast<const elf_backend_record*>(obx_elf32_big_generic_vec.backend_data);
  EXPECT_EQ(gen, obx_elf32_little_generic_vec.backend_data);
  // This is the ELF number for FreeBSD, and it goes with the table above, where this vector
  // accepts fb.o alone.
  EXPECT_EQ(fb->os_abi_value, 9u);
  EXPECT_EQ(be->os_abi_value, 0u);
  EXPECT_EQ(vx->got_header_size, 12u);
  EXPECT_EQ(be->got_header_size, 0u);
  EXPECT_EQ(vx->set_osabi, nullptr);
  EXPECT_NE(be->set_osabi, nullptr);
  EXPECT_EQ(vx->feature_bits.want_got_plt, 1);
  EXPECT_EQ(be->feature_bits.want_got_plt, 0);
  // Machine 0 is EM_NONE: the record names no processor, in keeping with generic vectors that take
  // both PowerPC and i386 files.
  EXPECT_EQ(gen->e_machine_value, 0u);
  EXPECT_EQ(gen->max_page_size, 1u);
  EXPECT_EQ(gen->private_data_id, 31u);
  EXPECT_EQ(gen->feature_bits.rela_by_default, 1);
  EXPECT_EQ(gen->feature_bits.rela_addends_normal, 0);
}

// The assert handler is a plain function without a context argument, so its count has to be a
// global. A test resets it before installing the handler.
int assert_count = 0;
void count_assert(const char*, const char*, const char*, int) { ++assert_count; }

TEST_F(ElfVectors, PowerPcPrivateFlagsAreReadAndWritten) {
  for (const obx_target* vec : {&obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec}) {
    SCOPED_TRACE(vec->name);
    Opened f(path("flags.o"), vec);
    ASSERT_TRUE(f.ok());
    // The patched bytes 80 01 00 00, read in big-endian order, give this value.
    EXPECT_EQ(f.tdata()->header.e_flags, 0x80010000u);
  }
  Opened plain(path("be.o"), &obx_elf32_amigaos_vec);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.tdata()->header.e_flags, 0u);

  const std::string out_name = path("flagged.o");
  obx* out = obx_openw(out_name.c_str(), "elf32-amigaos");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(obx_set_format(out, OBX_FORMAT_OBJECT));
  obx_section* text = obx_make_section_with_flags(
      out, ".text", SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS | SEC_READONLY);
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(obx_set_section_size(out, text, 4));
  obx_symbol* none[] = {nullptr};
  ASSERT_TRUE(obx_set_symtab(out, none, 0));
  assert_count = 0;
  // Up to the line that restores the old handler, only EXPECT checks are used. An ASSERT that
  // failed in between would return early and leave the counter installed for later tests.
  obx_assert_handler_type old = obx_set_assert_handler(count_assert);
  EXPECT_TRUE(out->target->set_private_flags(out, 0x00008000));
  // Setting the same value again is no conflict, so the count must stay at zero.
  EXPECT_TRUE(out->target->set_private_flags(out, 0x00008000));
  EXPECT_EQ(assert_count, 0);
  // A conflicting second setting is reported and still taken.
  EXPECT_TRUE(out->target->set_private_flags(out, 0x00010000));
  EXPECT_EQ(assert_count, 1);
  obx_set_assert_handler(old);
  const uint8_t blr[] = {0x4e, 0x80, 0x00, 0x20};
  // The first write of contents lays out the whole file, so the section size, symbol table and
  // flags are all set before it. The four bytes fill the section exactly.
  ASSERT_TRUE(obx_set_section_contents(out, text, blr, 0, 4));
  ASSERT_TRUE(obx_close(out));
  const std::string header = run(llvm("llvm-readelf") + " -h " + out_name);
  EXPECT_NE(header.find("Flags:                             0x10000"), std::string::npos) << header;
  std::vector<uint8_t> bytes = read_file(out_name);
  ASSERT_GE(bytes.size(), 40u);
  // The four bytes of e_flags start at offset 36 in an ELF32 header. The last value set,
  // 0x00010000, must be there alone: combined with the earlier 0x00008000, it would read 00 01 80
  // 00.
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 36, bytes.begin() + 40)),
            (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00}));
}

TEST_F(ElfVectors, OrderedSectionsAreReadAndWritten) {
  // Each section carries one of the two properties, a type or a flag, so the checks below can show
  // that neither one sets the other's section flag.
  dir_->write("tags.yaml",
              "--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_REL, "
              "Machine: EM_PPC}\nSections:\n"
              "  - {Name: .tags, Type: 0x7fffffff, Flags: [SHF_ALLOC], Content: \"00000001\"}\n"
              "  - {Name: .gone, Type: SHT_PROGBITS, Flags: [SHF_EXCLUDE], Content: \"00\"}\n");
  int status = 0;
  run(llvm("yaml2obj") + " " + path("tags.yaml") + " -o " + path("tags.o"), &status);
  ASSERT_EQ(status, 0);
  for (const obx_target* vec : {&obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec}) {
    SCOPED_TRACE(vec->name);
    Opened f(path("tags.o"), vec);
    ASSERT_TRUE(f.ok());
    obx_section* tags = section_named(f.get(), ".tags");
    ASSERT_NE(tags, nullptr);
    EXPECT_NE(tags->flags & SEC_SORT_ENTRIES, 0u);
    EXPECT_EQ(tags->flags & SEC_EXCLUDE, 0u);
    obx_section* gone = section_named(f.get(), ".gone");
    ASSERT_NE(gone, nullptr);
    EXPECT_NE(gone->flags & SEC_EXCLUDE, 0u);
    EXPECT_EQ(gone->flags & SEC_SORT_ENTRIES, 0u);
  }

  const std::string out_name = path("tags-out.o");
  obx* out = obx_openw(out_name.c_str(), "elf32-amigaos");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(obx_set_format(out, OBX_FORMAT_OBJECT));
  const uint8_t word[] = {0, 0, 0, 1};
  for (const char* name : {".tags", ".PPC.EMB.apuinfo"}) {
    // Made without flags, as the assembler does, so the name picks the type.
    obx_section* sec = obx_make_section(out, name);
    ASSERT_NE(sec, nullptr);
    // The flags the section was made with are kept, and only the mark that it has bytes is added.
    ASSERT_TRUE(obx_set_section_flags(out, sec, sec->flags | SEC_HAS_CONTENTS));
    ASSERT_TRUE(obx_set_section_size(out, sec, 4));
  }
  obx_symbol* none[] = {nullptr};
  ASSERT_TRUE(obx_set_symtab(out, none, 0));
  // Contents wait for a second loop because the first write fixes the layout, by which time both
  // sections must exist with their sizes.
  for (const char* name : {".tags", ".PPC.EMB.apuinfo"})
    ASSERT_TRUE(obx_set_section_contents(out, obx_get_section_by_name(out, name), word, 0, 4));
  ASSERT_TRUE(obx_close(out));
  const std::string table = run(llvm("llvm-readelf") + " -S -W " + out_name);
  std::string tags_type, note_type;
  for (const std::string& line : lines(table)) {
    // The index is cut off first because "[ 1]" would split into two words and shift the columns.
    // On a line without a bracket, npos + 1 wraps to 0 and the whole line is kept.
    std::vector<std::string> w = words(line.substr(std::min(line.size(), line.find(']') + 1)));
    if (w.size() < 2) continue;
    if (w[0] == ".tags") tags_type = w[1];
    if (w[0] == ".PPC.EMB.apuinfo") note_type = w[1];
  }
  // How llvm-readelf names type 0x7fffffff.
  EXPECT_EQ(tags_type, "LOPROC+0xFFFFFFF") << table;
  EXPECT_EQ(note_type, "NOTE") << table;
}

// Everything llvm-readelf says about sections, symbols and relocations,
// without offsets and indexes, which each writer lays out its own way.
std::set<std::string> llvm_view(const std::string& file, const char* what) {
  // A set ignores order, so writers may list entries differently. It also merges equal lines, so a
  // repeated entry counts once.
  std::set<std::string> out;
  for (const std::string& line : lines(run(llvm("llvm-readelf") + " " + what + " -W " + file))) {
    std::vector<std::string> w = words(line);
    if (std::string(what) == "-S") {
      auto close = line.find(']');
      if (close == std::string::npos || line.find("Nr]") != std::string::npos) continue;
      w = words(line.substr(close + 1));
      // An unflagged section prints nine words and a flagged one ten, which is why the alignment
      // is taken from the end. The null section has no name or flags, prints eight and is dropped.
      // The symbol and string tables are skipped because their sizes depend on the writer.
      if (w.size() < 9 || w[0] == ".symtab" || w[0] == ".strtab" || w[0] == ".shstrtab") continue;
      // Name, type, size, flags and alignment; only LLVM marks relocation
      // sections SHF_INFO_LINK, so their flags are left out.
      const bool relocs = w[1] == "RELA" || w[1] == "REL";
      out.insert(w[0] + " " + w[1] + " " + w[4] + " " + (relocs ? "" : w[6]) + " " + w.back());
    } else if (std::string(what) == "-s") {
      if (w.size() < 8 || w[3] == "SECTION" || w[0] == "Num:") continue;
      // Value, size, type, binding and name are kept; the symbol's number and section index are
      // not. The null symbol has no name, so it falls short of eight words.
      out.insert(w[1] + " " + w[2] + " " + w[3] + " " + w[4] + " " + w[7]);
    } else {
      if (w.size() < 5 || w[0] == "Offset") continue;
      // Offset, type, symbol name and addend are kept. The info word is left out because it
      // contains the symbol's index. The heading of each table also passes, reduced to its section
      // name without the file offset.
      out.insert(w[0] + " " + w[2] + " " + w[4] + " " + (w.size() > 6 ? w[6] : ""));
    }
  }
  return out;
}

TEST_F(ElfVectors, PowerPcObjectCopiedThroughAmigaOs) {
  // Read through the vector format recognition picks, so the relocations
  // are the writer's own and need no translation.
  Opened in(path("be.o"), &obx_elf32_amigaos_vec);
  ASSERT_TRUE(in.ok());
  const std::string out_name = path("copy.o");
  obx* out = obx_openw(out_name.c_str(), "elf32-amigaos");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(obx_set_format(out, OBX_FORMAT_OBJECT));
  ASSERT_TRUE(out->target->set_arch_mach(out, in->arch_info->architecture, in->arch_info->machine));

  std::vector<obx_symbol*> syms = in.symbols();
  ASSERT_FALSE(syms.empty());
  for (obx_section* s = in->sections; s != nullptr; s = s->next) {
    obx_section* o = obx_make_section_anyway_with_flags(out, s->name, s->flags);
    ASSERT_NE(o, nullptr) << s->name;
    ASSERT_TRUE(obx_set_section_size(out, o, s->size));
    o->vma = s->vma;
    o->lma = s->lma;
    o->alignment_power = s->alignment_power;
    // The symbols still belong to the input's sections, and this link leads from there to the
    // output. Sections are copied one to one, so the offset within the output section is zero.
    s->output_section = o;
    s->output_offset = 0;
  }
  // The last element closes the table and is not counted. The check above that the list is not
  // empty keeps the subtraction from wrapping.
  ASSERT_TRUE(obx_set_symtab(out, syms.data(), static_cast<uint32_t>(syms.size() - 1)));
  // Relocation arrays are handed over as bare pointers, so they are held here until after the
  // close. Growing the outer vector moves the inner ones without moving their buffers.
  std::vector<std::vector<obx_reloc*>> kept;
  for (obx_section* s = in->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_RELOC) == 0) continue;
    kept.push_back(in.relocs(s, syms.data()));
    obx_set_reloc(out, s->output_section, kept.back().data(),
                  static_cast<uint32_t>(kept.back().size()));
  }
  // Contents come last, in a pass of their own, because the first write lays out the file and
  // needs the sections, symbols and relocations in place.
  for (obx_section* s = in->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_HAS_CONTENTS) == 0 || s->size == 0) continue;
    std::vector<uint8_t> bytes(s->size);
    ASSERT_TRUE(obx_get_section_contents(in.get(), s, bytes.data(), 0, s->size));
    ASSERT_TRUE(obx_set_section_contents(out, s->output_section, bytes.data(), 0, s->size));
  }
  // The result is stored so that collected reports are shown before a failed close ends the test.
  // The input must still be open here, as the output uses its symbols.
  const bool closed = obx_close(out);
  for (const std::string& r : reports()) ADD_FAILURE() << r;
  ASSERT_TRUE(closed) << obx_get_error();

  int status = 0;
  run(llvm("llvm-readelf") + " --all " + out_name + " >/dev/null", &status);
  EXPECT_EQ(status, 0);
  const std::string header = run(llvm("llvm-readelf") + " -h " + out_name);
  EXPECT_NE(header.find("PowerPC"), std::string::npos);
  for (const char* what : {"-S", "-s", "-r"}) {
    SCOPED_TRACE(what);
    const std::set<std::string> original = llvm_view(path("be.o"), what);
    // Without this, two empty listings would compare equal and prove nothing.
    EXPECT_GE(original.size(), 2u);
    EXPECT_EQ(llvm_view(out_name, what), original);
  }
  run(llvm("ld.lld") + " -m elf32ppc -r " + out_name + " -o " + path("linked.o"), &status);
  EXPECT_EQ(status, 0);
  // The original goes through the same relocatable link, which allows ext to stay undefined, so a
  // difference between the results can be traced to the copied object.
  run(llvm("ld.lld") + " -m elf32ppc -r " + path("be.o") + " -o " + path("linked-ref.o"));
  for (const char* what : {"-S", "-s", "-r"}) {
    SCOPED_TRACE(std::string("linked ") + what);
    EXPECT_EQ(llvm_view(path("linked.o"), what), llvm_view(path("linked-ref.o"), what));
  }
}

}  // namespace
