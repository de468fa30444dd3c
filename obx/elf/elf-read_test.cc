// ELF recognition and sections from section and program headers, on files
// that LLVM makes at test time and on damaged files made from them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-notes.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-read-test-support.h"

namespace {

using namespace elf_test;

// The fixture matrix, made once.
class ElfReadFiles : public FilesSuite<ElfReadFiles> {
 protected:
  // The base set-up must come first, because dir_ is dereferenced right after it. Later steps then
  // consume the output of earlier ones: exe is linked from be.o, and lib.so from lib.o and v.map.
  // Tests share these files, so a test that needs a damaged one writes it under a new name through
  // patched().
  static void SetUpTestSuite() {
    FilesSuite::SetUpTestSuite();
    const TempDir& d = *dir_;
    const std::string mc = llvm("llvm-mc");
    // The counts in later tests depend on this text. Its .text holds three references that need
    // relocations (data@ha, data@l and the branch to the global _start), .data holds one more, and
    // buf gives a .bss that takes memory but no file space. Adding an instruction with a symbol
    // changes the reloc_count of 3 expected for be.o.
    const std::string asm_text =
        "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n\tlis 3, data@ha\n"
        "\taddi 3, 3, data@l\n\tbl _start\n\tblr\n\t.size _start, .-_start\n"
        "\t.data\n\t.globl data\ndata:\n\t.long _start+8\n\t.bss\nbuf:\t.space 64\n";
    d.write("a.s", asm_text);
    // One source is assembled for three triples, so be.o, le.o and fb.o differ in what their
    // headers say about byte order and system, and not in the program they hold.
    run(mc + " -triple=powerpc-unknown-linux-gnu -filetype=obj " + d.file("a.s") + " -o " +
        d.file("be.o"));
    run(mc + " -triple=powerpcle-unknown-linux-gnu -filetype=obj " + d.file("a.s") + " -o " +
        d.file("le.o"));
    run(mc + " -triple=powerpc-unknown-freebsd -filetype=obj " + d.file("a.s") + " -o " +
        d.file("fb.o"));
    d.write("i.c", "int main(void) { return 0; }\n");
    run(llvm("clang") + " --target=i386-unknown-linux-gnu -c " + d.file("i.c") + " -o " +
        d.file("i386.o"));
    // This file supplies debug sections for the comparison with llvm-readelf. The option
    // -fno-addrsig keeps out LLVM's own address-significance section, which is not part of what is
    // tested.
    d.write("dw.c", "int twice(int x) { return 2 * x; }\nint global_counter = 4;\n");
    run(llvm("clang") + " --target=powerpc-unknown-linux-gnu -O1 -gdwarf-4 -fno-addrsig -c " +
        d.file("dw.c") + " -o " + d.file("dw.o"));
    run(llvm("ld.lld") + " -m elf32ppc -e _start " + d.file("be.o") + " -o " + d.file("exe"));
    d.write("lib.c", "int counter = 3;\nint get(void) { return counter; }\n");
    // The version script makes the linker emit version definitions and version symbols. Without it
    // lib.so would leave dynversym_index and dynverdef_index with nothing to find.
    d.write("v.map", "V1 { global: get; counter; local: *; };\n");
    run(llvm("clang") + " --target=powerpc-unknown-linux-gnu -fPIC -O1 -c " + d.file("lib.c") +
        " -o " + d.file("lib.o"));
    run(llvm("ld.lld") + " -m elf32ppc -shared --version-script " + d.file("v.map") + " " +
        d.file("lib.o") + " -o " + d.file("lib.so"));
    // The machine number is pasted as text both into the YAML and into the file name, so the
    // results are m0x9025.o and m17.o, the very names that the acceptance matrix looks up.
    for (const char* machine : {"0x9025", "17"}) {
      std::string name = std::string("m") + machine + ".o";
      yaml(name, std::string("--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, "
                             "OSABI: ELFOSABI_GNU, Type: ET_REL, Machine: ") +
                     machine +
                     "}\nSections:\n  - {Name: .text, Type: SHT_PROGBITS, Flags: [SHF_ALLOC, "
                     "SHF_EXECINSTR], Content: \"4e800020\"}\n");
    }
    // Ten bytes are fewer than the 52 of a 32-bit ELF header. The first byte does match the ELF
    // magic, so the file is a near miss and not plain noise.
    std::vector<uint8_t> ten(10, 0x7f);
    d.write("ten", ten);
  }

  // Makes a damaged copy: reads the fixture file, overwrites bytes at absolute file offsets, then
  // cuts the result to the given length. A truncate of 0 keeps the whole file, so an empty file
  // can't be asked for. The source file stays untouched, and the value returned is used by callers
  // as the path to open.
  static std::string patched(const std::string& from, const std::string& to,
                             const std::vector<std::pair<size_t, std::vector<uint8_t>>>& patches,
                             size_t truncate = 0) {
    std::vector<uint8_t> bytes = read_file(path(from));
    // The checked at() throws when a patch reaches past the end, so a wrong offset stops the test
    // instead of silently growing the file.
    for (const auto& [at, data] : patches)
      for (size_t i = 0; i < data.size(); ++i) bytes.at(at + i) = data[i];
    if (truncate != 0) bytes.resize(truncate);
    return dir_->write(to, bytes);
  }
  // Reads raw file bytes without going through the reader under test, which keeps the expected
  // values independent of it. It suits big-endian files only, and at + 3 must lie inside the
  // buffer. Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more
  // doesn't run into the sign bit of an int.
  static uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
  }
  // The operands are promoted to int before the shift, hence the cast back to 16 bits. Bytes 0x01
  // and 0x02 give 0x0102.
  static uint16_t be16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
  }
};

// One row of the acceptance matrix. The string must have one letter for each entry of the vectors
// array, because the test uses the same index for both.
struct MatrixRow {
  const char* file;
  // One letter per vector: amigaos, powerpc, powerpcle, big, little,
  // freebsd; 'y' accepts, '-' refuses as wrong format.
  const char* accepted;
};

// Opens every file afresh with every vector, 10 files by 6 vectors, so no result can depend on
// what an earlier attempt left in a descriptor.
TEST_F(ElfReadFiles, WhichVectorAcceptsWhichFile) {
  const obx_target* vectors[] = {&amigaos_vec, &powerpc_vec, &powerpcle_vec,
                                 &big_vec,     &little_vec,  &freebsd_vec};
  // Files of one byte order are also taken by the generic vector of that order: le.o by powerpcle
  // and little, i386.o by little alone. The freebsd vector takes fb.o and no other file here,
  // while fb.o is still accepted by the vectors that take be.o.
  const MatrixRow rows[] = {
      {"be.o", "yy-y--"},    {"le.o", "--y-y-"},     {"i386.o", "----y-"},
      {"dw.o", "yy-y--"},    {"exe", "yy-y--"},      {"lib.so", "yy-y--"},
      {"m0x9025.o", "yy-y--"}, {"m17.o", "yy-y--"}, {"fb.o", "yy-y-y"},
      {"ten", "------"},
  };
  for (const MatrixRow& row : rows) {
    for (size_t v = 0; v < std::size(vectors); ++v) {
      // The trace names the file and the vector, without which a failure inside the double loop
      // could not be placed.
      SCOPED_TRACE(std::string(row.file) + " with " + vectors[v]->name);
      Opened f(path(row.file), vectors[v]);
      // Opening and recognising are separate results. Even a file that is refused must yield a
      // descriptor, since the checks below read its fields.
      ASSERT_NE(f.get(), nullptr);
      if (row.accepted[v] == 'y') {
        EXPECT_TRUE(f.ok());
        EXPECT_EQ(f->target, vectors[v]);
      } else {
        // The exact error matters as well as the refusal: wrong format says that the file isn't
        // this vector's, as opposed to a file that is damaged or can't be read.
        EXPECT_FALSE(f.ok());
        EXPECT_EQ(f.error(), obx_error_wrong_format);
        // A refused file leaves the descriptor as it was.
        EXPECT_EQ(f->private_data, nullptr);
        EXPECT_EQ(f->section_count, 0u);
      }
    }
  }
}

// Runs the format check over a list made here instead of the registered one. be.o would suit
// amigaos, powerpc and big, and the default amigaos wins. le.o suits powerpcle and little but not
// the default, and the more specific powerpcle wins. i386.o has little as its single match.
TEST_F(ElfReadFiles, RecognitionWalkPrefersTheDefaultAndThenTheBetterPriority) {
  const obx_target* list[] = {&amigaos_vec, &powerpc_vec, &powerpcle_vec,
                              &little_vec,  &big_vec,     nullptr};
  // An empty list, which still needs its null terminator because the walk has no count to go by.
  const obx_target* none[] = {nullptr};
  const obx_recognition_vectors over{list, &amigaos_vec, none};
  const std::pair<const char*, const obx_target*> expect[] = {
      {"be.o", &amigaos_vec}, {"le.o", &powerpcle_vec}, {"i386.o", &little_vec}};
  for (const auto& [file, vec] : expect) {
    const std::string name = path(file);
    obx* aobx = obx_openr(name.c_str(), nullptr);
    ASSERT_NE(aobx, nullptr);
    // Marks the target as a default and not as one the caller insisted on. The expectations for
    // le.o and i386.o need this, since there the walk must settle on a vector other than the
    // default.
    aobx->target_defaulted = 1;
    EXPECT_TRUE(_obx_check_format_matches_over(aobx, OBX_FORMAT_OBJECT, nullptr, over)) << file;
    EXPECT_EQ(aobx->target, vec) << file;
    obx_close(aobx);
  }
}

// Goes through the public calls with no vector named, so the match must come from the registered
// targets. The assertion on backend_data comes first because a vector without its back end could
// not read the file, and the later failures would then mislead.
TEST_F(ElfReadFiles, TheRegisteredVectorReadsOnceItsBackEndExists) {
  ASSERT_NE(obx_elf32_amigaos_vec.backend_data, nullptr);
  const std::string name = path("be.o");
  obx* aobx = obx_openr(name.c_str(), nullptr);
  ASSERT_NE(aobx, nullptr);
  EXPECT_TRUE(obx_check_format(aobx, OBX_FORMAT_OBJECT));
  EXPECT_STREQ(aobx->target->name, "elf32-amigaos");
  obx_close(aobx);
}

// Sections agree with llvm-readelf; tables and relocation sections make
// none of their own.
TEST_F(ElfReadFiles, SectionsAgreeWithLlvm) {
  // The loop covers both byte orders, debug information, an executable and a shared library. le.o
  // needs the little-endian vector; the others are read by the test vector.
  for (const char* file : {"be.o", "le.o", "dw.o", "exe", "lib.so"}) {
    SCOPED_TRACE(file);
    const obx_target* vec = std::string(file) == "le.o" ? &powerpcle_vec : &test_ppc_vec;
    Opened f(path(file), vec);
    ASSERT_TRUE(f.ok());
    // Linked files are treated apart because their relocation sections are expected to appear as
    // sections, whereas in a relocatable file they are folded into the section they apply to.
    const bool linked = std::string(file) == "exe" || std::string(file) == "lib.so";
    // Rows are keyed by name, so the files compared here must not repeat a section name. A repeat
    // would overwrite the earlier row and the final count would disagree.
    std::map<std::string, std::vector<std::string>> llvm_rows;
    std::map<std::string, int> llvm_index;
    for (const std::string& line : lines(run(llvm("llvm-readelf") + " -S -W " + path(file)))) {
      // A section row looks like "[ 1] .text PROGBITS ...". Lines without brackets are titles or
      // the legend, and the column heading is dropped by its "Nr]".
      auto open = line.find('[');
      auto close = line.find(']');
      if (open == std::string::npos || close == std::string::npos || line.find("Nr]") != std::string::npos)
        continue;
      const int index = std::stoi(line.substr(open + 1, close - open - 1));
      std::vector<std::string> w = words(line.substr(close + 1));
      // Row 0 is the null section, whose empty name would shift the columns. A full row has ten
      // words, or nine when the flags column is blank: name, type, address, offset, size, entry
      // size, flags, link, info, alignment.
      if (index == 0 || w.size() < 9) continue;
      llvm_rows[w[0]] = w;
      llvm_index[w[0]] = index;
    }
    ASSERT_FALSE(llvm_rows.empty());
    // Counts the rows that should have become sections, for comparison with the descriptor's own
    // count after the loop.
    size_t made = 0;
    for (const auto& [name, w] : llvm_rows) {
      const std::string& type = w[1];
      obx_section* sec = section_named(f.get(), name.c_str());
      // Tables the reader consumes itself make no section: the symbol table, its index extension,
      // and the two string tables named here. Other string tables such as .dynstr do make one,
      // which is why the name is tested along with the type.
      const bool no_section =
          type == "STRTAB" && (name == ".strtab" || name == ".shstrtab") ? true
          : type == "SYMTAB" || type == "SYMTAB_SHNDX"                 ? true
          : (type == "REL" || type == "RELA") && !linked;
      if (no_section) {
        EXPECT_EQ(sec, nullptr) << name;
        continue;
      }
      ASSERT_NE(sec, nullptr) << name;
      ++made;
      EXPECT_EQ(sec->vma, std::stoull(w[2], nullptr, 16)) << name;
      EXPECT_EQ(static_cast<uint64_t>(sec->file_pos), std::stoull(w[3], nullptr, 16)) << name;
      EXPECT_EQ(sec->size, std::stoull(w[4], nullptr, 16)) << name;
      // The reader keeps the alignment as a power of two, so 16 in the listing must be stored as
      // 4. A listed 0 means no constraint, the same as 1, and max() maps it to 1 so that it agrees
      // with a power of 0.
      EXPECT_EQ(uint64_t{1} << sec->alignment_power,
                std::max<uint64_t>(1, std::stoull(w.back(), nullptr, 10)))
          << name;
      // With nine words the flags column was blank and w[6] would be the link number, so the flags
      // are taken as empty.
      const std::string flags = w.size() > 9 ? w[6] : "";
      const bool alloc = flags.find('A') != std::string::npos;
      EXPECT_EQ((sec->flags & SEC_ALLOC) != 0, alloc) << name;
      EXPECT_EQ((sec->flags & SEC_CODE) != 0, flags.find('X') != std::string::npos) << name;
      // Read-only follows from the absence of W alone, so it is also expected of sections that are
      // never loaded, such as debug information.
      EXPECT_EQ((sec->flags & SEC_READONLY) != 0, flags.find('W') == std::string::npos) << name;
      EXPECT_EQ((sec->flags & SEC_HAS_CONTENTS) != 0, type != "NOBITS") << name;
      // A section is loaded when it takes memory and has bytes in the file. .bss therefore has
      // SEC_ALLOC without SEC_LOAD.
      EXPECT_EQ((sec->flags & SEC_LOAD) != 0, alloc && type != "NOBITS") << name;
      EXPECT_EQ((sec->flags & SEC_DEBUGGING) != 0,
                !alloc && name.rfind(".debug", 0) == 0)
          << name;
      EXPECT_EQ(elf_section_info_of(sec)->elf_index, llvm_index[name]) << name;
    }
    // The loop proves that the listed sections exist; this proves that the reader made no others.
    EXPECT_EQ(f->section_count, made);
  }
}

TEST_F(ElfReadFiles, FileFlagsStartAddressAndRelocationBookkeeping) {
  {
    // A relocatable file must have none of the three flags of linked files, but must report
    // symbols and relocations.
    Opened f(path("be.o"), &test_ppc_vec);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->flags & (OBX_EXECUTABLE | OBX_DYNAMIC | OBX_DEMAND_PAGED), 0u);
    EXPECT_NE(f->flags & OBX_HAS_SYMBOLS, 0u);
    EXPECT_NE(f->flags & OBX_HAS_RELOCS, 0u);
    obx_section* text = section_named(f.get(), ".text");
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text->flags & SEC_RELOC, 0u);
    // One relocation for each of lis, addi and bl in a.s. The one for .data belongs to that
    // section and is not counted here.
    EXPECT_EQ(text->reloc_count, 3u);
    EXPECT_TRUE(text->use_rela);
    ASSERT_NE(elf_section_info_of(text)->rela.header, nullptr);
    // The position is checked against the header kept for the relocation section, since that
    // section isn't visible as one of its own.
    EXPECT_EQ(text->reloc_file_pos, elf_section_info_of(text)->rela.header->sh_offset);
    EXPECT_EQ(obx_get_arch(f.get()), obx_arch_powerpc);
  }
  {
    Opened f(path("exe"), &test_ppc_vec);
    ASSERT_TRUE(f.ok());
    EXPECT_NE(f->flags & OBX_EXECUTABLE, 0u);
    EXPECT_NE(f->flags & OBX_DEMAND_PAGED, 0u);
    // Expected values come straight from the raw file: offset 24 of the ELF header holds the entry
    // address and offset 44 the number of program headers.
    std::vector<uint8_t> b = read_file(path("exe"));
    EXPECT_EQ(f->start_address, be32(b, 24));
    EXPECT_EQ(f.tdata()->header.e_phnum, be16(b, 44));
    ASSERT_NE(f.tdata()->program_headers, nullptr);
    // All physical addresses equal the virtual ones: load address = address.
    for (obx_section* s = f->sections; s != nullptr; s = s->next)
      if ((s->flags & SEC_ALLOC) != 0) EXPECT_EQ(s->lma, s->vma) << s->name;
    // The upper bound is in bytes of the internal structure, not of the 32-byte entries in the
    // file, and the copy returns a number of headers. The buffer must be sized before
    // obx_get_elf_phdrs fills it.
    std::vector<elf_internal_program_header> phdrs(f.tdata()->header.e_phnum);
    EXPECT_EQ(obx_get_elf_phdr_upper_bound(f.get()),
              static_cast<int64_t>(phdrs.size() * sizeof(phdrs[0])));
    EXPECT_EQ(obx_get_elf_phdrs(f.get(), phdrs.data()), static_cast<int>(phdrs.size()));
    EXPECT_EQ(phdrs[0].p_type, f.tdata()->program_headers[0].p_type);
  }
  {
    Opened f(path("lib.so"), &test_ppc_vec);
    ASSERT_TRUE(f.ok());
    EXPECT_NE(f->flags & OBX_DYNAMIC, 0u);
    // Index 0 is the null section in ELF, so a nonzero index means that the table was found.
    EXPECT_NE(f.tdata()->dynsymtab_index, 0u);
    EXPECT_NE(f.tdata()->dynversym_index, 0u);
    EXPECT_NE(f.tdata()->dynverdef_index, 0u);
    // The dynamic string table is a section; the dynamic relocations are
    // sections of their own, linked to the dynamic symbols.
    EXPECT_NE(section_named(f.get(), ".dynstr"), nullptr);
    EXPECT_NE(section_named(f.get(), ".dynsym"), nullptr);
  }
  // This descriptor is opened but never format-checked, so it carries no ELF data yet. The query
  // must then return -1 with an error, instead of reading headers that aren't there.
  const std::string plain_name = path("be.o");
  obx* plain = obx_openr(plain_name.c_str(), nullptr);
  EXPECT_EQ(obx_get_elf_phdr_upper_bound(plain), -1);
  EXPECT_EQ(obx_get_error(), obx_error_wrong_format);
  obx_close(plain);
}

// Builds one file with a section for each name and checks how the name alone decides the debugging
// flag. These sections have no flags in the file, so nothing else can decide it.
TEST_F(ElfReadFiles, DebuggingNamesAndLinkOnce) {
  std::string y =
      "--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_REL, Machine: EM_PPC}\n"
      "Sections:\n";
  // Pairs that look alike mark the limits of the rule. ".debugx" counts, so ".debug" is matched as
  // a bare prefix, while ".gdb_index" must match whole and ".gdb_index.x" does not. Among the
  // link-once names ".wi." counts and ".t." does not.
  const std::pair<const char*, bool> names[] = {
      {".debug_info", true}, {".gdb_index", true},   {".gdb_index.x", false}, {".line", true},
      {".stab", true},       {".stabstr", true},     {".zdebug_x", true},     {".debugx", true},
      {".gnu.linkonce.wi.f", true}, {".gnu.linkonce.t.f", false}, {".data", false},
      {".dbg", false},
  };
  for (const auto& [name, debugging] : names)
    y += std::string("  - {Name: '") + name + "', Type: SHT_PROGBITS, Content: \"00\"}\n";
  // A debugging name on a section that takes memory must not set the flag, because the program may
  // use such a section when it runs.
  y += "  - {Name: .debug_alloc, Type: SHT_PROGBITS, Flags: [SHF_ALLOC], Content: \"00\"}\n";
  Opened f(yaml("names.o", y), &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  for (const auto& [name, debugging] : names) {
    obx_section* s = section_named(f.get(), name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ((s->flags & SEC_DEBUGGING) != 0, debugging) << name;
  }
  EXPECT_EQ(section_named(f.get(), ".debug_alloc")->flags & SEC_DEBUGGING, 0u);
  // Link-once is recognised from the name too, and independently of the debugging flag: this
  // section has the first without the second.
  EXPECT_NE(section_named(f.get(), ".gnu.linkonce.t.f")->flags & SEC_LINK_ONCE, 0u);
  EXPECT_EQ(section_named(f.get(), ".data")->flags & SEC_LINK_ONCE, 0u);
}

TEST_F(ElfReadFiles, MergeTlsExcludeAndGroupFlags) {
  // Each section carries one feature to translate. The group names its signature symbol through
  // Info, and .text.sig is both its one member and the section where that symbol is defined.
  const std::string y =
      "--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_REL, Machine: EM_PPC}\n"
      "Sections:\n"
      "  - {Name: .rodata.str, Type: SHT_PROGBITS, Flags: [SHF_ALLOC, SHF_MERGE, SHF_STRINGS], "
      "EntSize: 1, Content: \"6100\"}\n"
      "  - {Name: .tbss, Type: SHT_NOBITS, Flags: [SHF_ALLOC, SHF_WRITE, SHF_TLS], Size: 8}\n"
      "  - {Name: .gone, Type: SHT_PROGBITS, Flags: [SHF_EXCLUDE], Content: \"00\"}\n"
      "  - Name: .group\n    Type: SHT_GROUP\n    Link: .symtab\n    Info: sig\n"
      "    Members:\n      - SectionOrType: GRP_COMDAT\n      - SectionOrType: .text.sig\n"
      "  - {Name: .text.sig, Type: SHT_PROGBITS, Flags: [SHF_ALLOC, SHF_EXECINSTR, SHF_GROUP], "
      "Content: \"4e800020\"}\n"
      "Symbols:\n  - {Name: sig, Section: .text.sig, Binding: STB_GLOBAL}\n";
  Opened f(yaml("flags.o", y), &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  obx_section* merged = section_named(f.get(), ".rodata.str");
  EXPECT_EQ(merged->flags & (SEC_MERGE | SEC_STRINGS), SEC_MERGE | SEC_STRINGS);
  EXPECT_EQ(merged->entry_size, 1u);
  EXPECT_EQ(merged->flags & SEC_DATA, SEC_DATA);
  obx_section* tbss = section_named(f.get(), ".tbss");
  // The mask includes the two flags that must be clear, so the comparison also fails if
  // thread-local .bss data were given contents or marked for loading.
  EXPECT_EQ(tbss->flags & (SEC_THREAD_LOCAL | SEC_HAS_CONTENTS | SEC_LOAD | SEC_ALLOC),
            SEC_THREAD_LOCAL | SEC_ALLOC);
  EXPECT_NE(section_named(f.get(), ".gone")->flags & SEC_EXCLUDE, 0u);
  obx_section* group = section_named(f.get(), ".group");
  // GRP_COMDAT makes the group link-once, and the group section is excluded because it describes
  // other sections and isn't itself program data.
  EXPECT_EQ(group->flags & (SEC_GROUP | SEC_EXCLUDE | SEC_LINK_ONCE),
            SEC_GROUP | SEC_EXCLUDE | SEC_LINK_ONCE);
  obx_section* member = section_named(f.get(), ".text.sig");
  // The links are checked both ways: the member knows its group's name and section, and the group
  // leads to its first member.
  EXPECT_STREQ(elf_section_info_of(member)->group_name, "sig");
  EXPECT_EQ(elf_section_info_of(member)->group_section, group);
  EXPECT_EQ(elf_section_info_of(group)->next_in_group, member);
}

TEST_F(ElfReadFiles, DamagedHeadersAreRefusedWithTheirError) {
  std::vector<uint8_t> b = read_file(path("be.o"));
  // The offset and count of the section table, read before damage, serve to place the truncation.
  // The cut falls 20 bytes into the last 40-byte header, so with 10 headers 380 of the table's 400
  // bytes remain and just the final read comes up short.
  const uint32_t shoff = be32(b, 32);
  const uint16_t shnum = be16(b, 48);
  struct Case {
    const char* what;
    std::string file;
    obx_error error;
  };
  // Each row changes as little as possible, so that one check is responsible for the refusal. A
  // section count of 0 with a table present means that the real count is in header 0, whose size
  // field is also 0 here. The row about shstrndx changes the type to executable as well, since a
  // relocatable file would already be refused for having no table.
  const Case cases[] = {
      {"bad magic", patched("be.o", "magic.o", {{1, {'X'}}}), obx_error_wrong_format},
      {"version 2", patched("be.o", "version.o", {{6, {2}}}), obx_error_wrong_format},
      {"64-bit class", patched("be.o", "class.o", {{4, {2}}}), obx_error_wrong_format},
      {"data byte 3", patched("be.o", "data.o", {{5, {3}}}), obx_error_wrong_format},
      {"core type", patched("be.o", "core.o", {{16, {0, 4}}}), obx_error_wrong_format},
      {"relocatable without table", patched("be.o", "noshoff.o", {{32, {0, 0, 0, 0}}, {48, {0, 0}}, {50, {0, 0}}}),
       obx_error_wrong_format},
      {"header size 39", patched("be.o", "shentsize.o", {{46, {0, 39}}}), obx_error_wrong_format},
      {"machine 21", patched("be.o", "machine.o", {{18, {0, 21}}}), obx_error_wrong_format},
      {"escaped count of 0", patched("be.o", "count0.o", {{48, {0, 0}}}), obx_error_wrong_format},
      {"shstrndx without sections",
       patched("be.o", "shstrndx.o", {{16, {0, 2}}, {32, {0, 0, 0, 0}}, {48, {0, 0}}}),
       obx_error_wrong_format},
      {"table beyond the file", patched("be.o", "short.o", {}, shoff + 40 * (shnum - 1) + 20),
       obx_error_file_truncated},
  };
  for (const Case& c : cases) {
    Opened f(c.file, &test_ppc_vec);
    EXPECT_FALSE(f.ok()) << c.what;
    EXPECT_EQ(f.error(), c.error) << c.what;
    // A failure must undo the partial work, whatever stage it was reached at, so that another
    // vector can try the same descriptor.
    EXPECT_EQ(f->private_data, nullptr) << c.what;
  }
}

TEST_F(ElfReadFiles, SectionLinksOutOfRangeAreRefused) {
  std::vector<uint8_t> b = read_file(path("be.o"));
  // Both values come from the undamaged file: shoff locates the headers to patch, and shnum gives
  // the smallest section index that is out of range.
  const uint32_t shoff = be32(b, 32);
  const uint16_t shnum = be16(b, 48);
  // Find the .rela.text header (type 4) and the .text header.
  size_t rela = 0;
  // The search starts at 1 because header 0 is the null one. It keeps the first relocation
  // section, and 0 can stand for "none found" since the ELF header occupies that offset.
  for (uint16_t i = 1; i < shnum; ++i)
    if (be32(b, shoff + 40 * i + 4) == SHT_RELA && rela == 0) rela = shoff + 40 * i;
  ASSERT_NE(rela, 0u);
  // The inverse of be32, for patching a whole field. A value of 9 becomes the bytes 0, 0, 0, 9.
  auto word = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  };
  // Offset 24 in a section header is sh_link. Valid indices end at shnum - 1, so shnum itself
  // tests the exact boundary.
  Opened link(patched("be.o", "link.o", {{rela + 24, word(shnum)}}), &test_ppc_vec);
  EXPECT_FALSE(link.ok());
  EXPECT_EQ(link.error(), obx_error_wrong_format);
  // Offset 28 is sh_info, which for a relocation section names the section to be relocated and so
  // must be a valid index as well.
  Opened info(patched("be.o", "info.o", {{rela + 28, word(shnum + 5)}}), &test_ppc_vec);
  EXPECT_FALSE(info.ok());
  EXPECT_EQ(info.error(), obx_error_wrong_format);
  // A relocation section whose entry size is wrong fails the file.
  Opened entsize(patched("be.o", "entsize.o", {{rela + 36, word(8)}}), &test_ppc_vec);
  // Offset 36 is the entry size; 8 is the size of an entry without addend, while this type needs
  // 12. The test fixes the failure but leaves the kind of error open.
  EXPECT_FALSE(entsize.ok());
}

TEST_F(ElfReadFiles, CorruptStringTableIndexIsAWarning) {
  std::vector<uint8_t> b = read_file(path("be.o"));
  const uint16_t shnum = be16(b, 48);
  // Offset 50 is the index of the section name table, set here to one past the last section.
  std::string file = patched("be.o", "strndx.o",
                             {{50, {uint8_t(shnum >> 8), uint8_t(shnum)}}});
  Opened f(file, &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  // The two counts differ on purpose. The descriptor has no sections, as they can't be named,
  // while the ELF data still reports the number of headers in the file.
  EXPECT_EQ(f->section_count, 0u);
  EXPECT_EQ(f.tdata()->section_count, shnum);
  EXPECT_TRUE(any_report_contains("warning: " + file + " has a corrupt string table index - ignoring"));
}

TEST_F(ElfReadFiles, ExecutableWithoutSectionTableHasNoSections) {
  // Clears the table's offset, its count and the name table index together, so the header is
  // consistent. The same change to the relocatable be.o is refused, but an executable can be
  // described by its program headers alone.
  std::string file = patched("exe", "nosh", {{32, {0, 0, 0, 0}}, {48, {0, 0}}, {50, {0, 0}}});
  Opened f(file, &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->section_count, 0u);
  EXPECT_NE(f.tdata()->program_headers, nullptr);
}

TEST_F(ElfReadFiles, ProgramHeadersThatCannotFitAreNoMatch) {
  // A count of 0xfff0 asks for 65520 headers of 32 bytes, 2096640 bytes in all and far past the
  // end of the file. It stays below 0xffff, which ELF reserves to say that the count is stored
  // elsewhere.
  Opened f(patched("exe", "phnum", {{44, {0xff, 0xf0}}}), &test_ppc_vec);
  EXPECT_FALSE(f.ok());
  EXPECT_EQ(f.error(), obx_error_file_truncated);
}

TEST_F(ElfReadFiles, ExtendedSectionCount) {
  std::string text;
  // 70000 sections exceed what the 16-bit count in the ELF header can express, which forces the
  // extended form.
  for (int i = 0; i < 70000; ++i) text += "\t.section s" + std::to_string(i) + ",\"a\",@progbits\n";
  dir_->write("many.s", text);
  run(llvm("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj " + path("many.s") +
      " -o " + path("many.o"));
  std::vector<uint8_t> b = read_file(path("many.o"));
  // Confirms that the assembler used the extended form. If it had not, the rest would pass without
  // testing anything.
  ASSERT_EQ(be16(b, 48), 0);
  const uint32_t shoff = be32(b, 32);
  // In the extended form the size field of header 0, at offset 20, holds the count. It exceeds
  // 70000 because the null header, the symbol table and the string table are counted too.
  const uint32_t count = be32(b, shoff + 20);
  {
    Opened f(path("many.o"), &test_ppc_vec);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f.tdata()->section_count, count);
    EXPECT_GT(count, 70000u);
    // The last section is looked up by name, which shows that headers past the 16-bit range were
    // read and named as well.
    EXPECT_NE(section_named(f.get(), "s69999"), nullptr);
  }
  // With both places saying 0 there is no count at all, and the file must be refused rather than
  // taken as empty.
  Opened zero(patched("many.o", "many0.o", {{shoff + 20, {0, 0, 0, 0}}}), &test_ppc_vec);
  EXPECT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), obx_error_wrong_format);
}

// Feeds the reader section tables that are well formed as YAML but break a rule of ELF, along with
// two odd ones that must still be accepted.
TEST_F(ElfReadFiles, MalformedSectionTables) {
  const std::string head =
      "--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_REL, Machine: EM_PPC}\n"
      "Sections:\n";
  struct Case {
    const char* what;
    std::string sections;
    bool accepted;
    // Null means that the test asks for no particular message; it does not claim that none is
    // issued.
    const char* report;
  };
  // The name offset 0x1000 must be reported in decimal, as 4096. The four-byte group holds its
  // flag word and no member. Mutual links between string tables would recurse without end if the
  // reader didn't detect the loop. The empty symbol table is accepted although it claims 7 local
  // symbols, because it has no entries for that count to mislead about.
  const Case cases[] = {
      {"name offset past its table",
       "  - {Name: .text, Type: SHT_PROGBITS, ShName: 0x1000, Content: \"00\"}\n", false,
       "invalid string offset 4096"},
      {"four-byte group",
       "  - Name: .group\n    Type: SHT_GROUP\n    Link: .symtab\n    Info: f\n"
       "    Members:\n      - SectionOrType: GRP_COMDAT\n"
       "Symbols:\n  - {Name: f, Binding: STB_GLOBAL}\n",
       false, nullptr},
      {"processor-specific type",
       "  - {Name: .proc, Type: 0x70000005, Content: \"00\"}\n", true, nullptr},
      {"version symbols with entry size 4",
       "  - {Name: .gnu.version, Type: SHT_GNU_versym, EntSize: 4, Content: \"0000\"}\n", false,
       nullptr},
      {"string tables that link to each other",
       "  - {Name: .s1, Type: SHT_STRTAB, Link: .s2, Content: \"00\"}\n"
       "  - {Name: .s2, Type: SHT_STRTAB, Link: .s1, Content: \"00\"}\n",
       false, "loop in section dependencies detected"},
      {"string table that links to itself",
       "  - {Name: .s1, Type: SHT_STRTAB, Link: .s1, Content: \"00\"}\n", false, nullptr},
      {"symbol table with a bad entry size",
       "  - {Name: .symtab, Type: SHT_SYMTAB, EntSize: 8, Content: \"00000000000000000000000000000000\"}\n",
       false, nullptr},
      {"empty symbol table with a bogus local count",
       "  - {Name: .mysyms, Type: SHT_SYMTAB, EntSize: 16, Info: 7, Size: 0}\n", true, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Reports pile up across files, so a message from an earlier case could otherwise satisfy this
    // one.
    reports().clear();
    Opened f(yaml("bad" + std::to_string(n++) + ".o", head + c.sections), &test_ppc_vec);
    EXPECT_EQ(f.ok(), c.accepted) << c.what;
    if (c.report != nullptr) EXPECT_TRUE(any_report_contains(c.report)) << c.what;
  }
}

TEST_F(ElfReadFiles, RelocationSectionsWithoutUsableTargets) {
  const std::string head =
      "--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_REL, Machine: EM_PPC}\n"
      "Sections:\n"
      "  - {Name: .text, Type: SHT_PROGBITS, Flags: [SHF_ALLOC, SHF_EXECINSTR], Content: \"4e800020\"}\n";
  // Without sh_info the relocations are an ordinary section.
  Opened plain(yaml("rel0.o", head +
                                  "  - {Name: .rela.x, Type: SHT_RELA, EntSize: 12, Link: .symtab, "
                                  "Content: \"000000000000000100000000\"}\n"
                                  "Symbols:\n  - {Name: f, Section: .text}\n"),
               &test_ppc_vec);
  // The relocation section must remain visible under its own name, since no section can take over
  // its entries.
  ASSERT_TRUE(plain.ok());
  EXPECT_NE(section_named(plain.get(), ".rela.x"), nullptr);
  // The entry must not be credited to .text merely because that is the one code section around.
  EXPECT_EQ(section_named(plain.get(), ".text")->reloc_count, 0u);
}

TEST_F(ElfReadFiles, BothRelAndRelaForOneSection) {
  // The offsets of the two tables interleave (0, 4, 8 against 2, 6), so the order of the result
  // shows whether the tables are joined one after the other or sorted by address.
  const std::string y =
      "--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_REL, Machine: EM_PPC}\n"
      "Sections:\n"
      "  - {Name: .text, Type: SHT_PROGBITS, Flags: [SHF_ALLOC, SHF_EXECINSTR], "
      "Content: \"4e8000204e8000204e800020\"}\n"
      "  - Name: .rel.text\n    Type: SHT_REL\n    Info: .text\n    Relocations:\n"
      "      - {Offset: 0, Symbol: f, Type: R_PPC_ADDR32}\n"
      "      - {Offset: 4, Symbol: f, Type: R_PPC_ADDR16}\n"
      "      - {Offset: 8, Symbol: g, Type: R_PPC_REL24}\n"
      "  - Name: .rela.text\n    Type: SHT_RELA\n    Info: .text\n    Relocations:\n"
      "      - {Offset: 2, Symbol: g, Type: R_PPC_ADDR16_HA, Addend: 5}\n"
      "      - {Offset: 6, Symbol: f, Type: R_PPC_ADDR16_LO, Addend: -3}\n"
      "Symbols:\n  - {Name: f, Section: .text, Binding: STB_GLOBAL, Type: STT_FUNC, Size: 4}\n"
      "  - {Name: g, Binding: STB_WEAK}\n";
  Opened f(yaml("relrela.o", y), &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  obx_section* text = section_named(f.get(), ".text");
  ASSERT_NE(text, nullptr);
  // Three entries from .rel.text and two from .rela.text are added up under .text. Neither table
  // may appear as a section.
  EXPECT_EQ(text->reloc_count, 5u);
  EXPECT_TRUE(text->use_rela);
  EXPECT_EQ(section_named(f.get(), ".rel.text"), nullptr);
  EXPECT_EQ(section_named(f.get(), ".rela.text"), nullptr);
  // The symbol array goes into the relocation reader and must stay alive until the names are
  // compared, because each relocation reaches its symbol through a pointer to a pointer.
  std::vector<obx_symbol*> syms = f.symbols();
  std::vector<obx_reloc*> rels = f.relocs(text, syms.data());
  ASSERT_EQ(rels.size(), 5u);
  // The expected order is the first table in file order, then the second, with no sorting by
  // address. The type column has the numbers of the relocation names used in the YAML. Entries
  // from .rel.text show addend 0, since that format has no addend field.
  const struct {
    uint64_t address;
    uint32_t type;
    const char* sym;
    int64_t addend;
  } expect[] = {{0, 1, "f", 0}, {4, 3, "f", 0}, {8, 10, "g", 0}, {2, 6, "g", 5}, {6, 4, "f", -3}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(rels[i]->address, expect[i].address) << i;
    EXPECT_EQ(rels[i]->howto->type, expect[i].type) << i;
    EXPECT_STREQ((*rels[i]->sym_ptr)->name, expect[i].sym) << i;
    EXPECT_EQ(rels[i]->addend, expect[i].addend) << i;
  }
}

TEST_F(ElfReadFiles, LoadAddressesFromProgramHeaders) {
  const std::string y =
      "--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_EXEC, Machine: EM_PPC}\n"
      "Sections:\n"
      "  - {Name: .text, Type: SHT_PROGBITS, Flags: [SHF_ALLOC, SHF_EXECINSTR], Address: 0x10000, "
      "AddressAlign: 4, Content: \"4e8000204e800020\"}\n"
      "  - {Name: .data, Type: SHT_PROGBITS, Flags: [SHF_ALLOC, SHF_WRITE], Address: 0x20000, "
      "AddressAlign: 4, Content: \"00000001\"}\n"
      "  - {Name: .bss, Type: SHT_NOBITS, Flags: [SHF_ALLOC, SHF_WRITE], Address: 0x20004, Size: 8}\n"
      "ProgramHeaders:\n"
      "  - {Type: PT_LOAD, Flags: [PF_R, PF_X], VAddr: 0x10000, PAddr: 0x80000, FirstSec: .text, "
      "LastSec: .text}\n"
      "  - {Type: PT_LOAD, Flags: [PF_R, PF_W], VAddr: 0x20000, PAddr: 0x90000, FirstSec: .data, "
      "LastSec: .bss}\n";
  Opened f(yaml("lma", y), &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  // The load address is the section's distance from the start of its segment, added to the
  // segment's physical address. For .bss that is 0x20004 - 0x20000 + 0x90000 = 0x90004, though it
  // has no bytes in the file.
  EXPECT_EQ(section_named(f.get(), ".text")->lma, 0x80000u);
  EXPECT_EQ(section_named(f.get(), ".data")->lma, 0x90000u);
  EXPECT_EQ(section_named(f.get(), ".bss")->lma, 0x90004u);
  // The virtual address must stay as the section header gives it.
  EXPECT_EQ(section_named(f.get(), ".data")->vma, 0x20000u);
}

TEST_F(ElfReadFiles, SplitLoadSectionsFromAProgramHeader) {
  // The executable only supplies a recognised ELF descriptor. The program headers are made up
  // below and needn't agree with its contents.
  Opened f(path("exe"), &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  elf_internal_program_header phdr{};
  phdr.p_type = PT_LOAD;
  phdr.p_flags = PF_R | PF_W;
  phdr.p_offset = 0x1000;
  phdr.p_vaddr = 0x20000;
  phdr.p_paddr = 0x30000;
  // The file size is smaller than the memory size, which is what causes the split: 0x100 bytes
  // come from the file and the remaining 0x200 are memory alone.
  phdr.p_filesz = 0x100;
  phdr.p_memsz = 0x300;
  phdr.p_align = 0x1000;
  ASSERT_TRUE(obx_section_from_phdr(f.get(), &phdr, 1));
  obx_section* a = section_named(f.get(), "load1a");
  obx_section* b = section_named(f.get(), "load1b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->size, 0x100u);
  EXPECT_EQ(a->vma, 0x20000u);
  EXPECT_EQ(a->lma, 0x30000u);
  // The flags are compared whole: the header is writable and not executable, so neither a
  // read-only nor a code flag may appear.
  EXPECT_EQ(a->flags, SEC_HAS_CONTENTS | SEC_ALLOC | SEC_LOAD);
  // 0x1000 is 2 to the power 12, taken from the alignment in the header.
  EXPECT_EQ(a->alignment_power, 12u);
  EXPECT_EQ(b->size, 0x200u);
  // The second part starts where the first one's file bytes end, so 0x100 is added to the virtual
  // address, the load address and the file position alike.
  EXPECT_EQ(b->vma, 0x20100u);
  EXPECT_EQ(b->lma, 0x30100u);
  EXPECT_EQ(b->file_pos, 0x1100);
  EXPECT_EQ(b->flags, SEC_ALLOC);
  // The second part can't claim the segment's alignment of 0x1000, because its address 0x20100 is
  // a multiple of 0x100 and no larger power of two. That gives 8.
  EXPECT_EQ(b->alignment_power, 8u);

  // Unsplit headers get plain names; other types their prefix.
  elf_internal_program_header note{};
  note.p_type = PT_GNU_STACK;
  note.p_flags = PF_R;
  note.p_filesz = 0x10;
  note.p_memsz = 0x10;
  // The last argument becomes the number in the name. Equal file and memory sizes mean no split
  // and so no "a" or "b" suffix.
  ASSERT_TRUE(obx_section_from_phdr(f.get(), &note, 4));
  obx_section* stack = section_named(f.get(), "stack4");
  ASSERT_NE(stack, nullptr);
  // This type isn't loaded, so the section has contents but neither SEC_ALLOC nor SEC_LOAD, and
  // the missing write permission makes it read-only.
  EXPECT_EQ(stack->flags, SEC_HAS_CONTENTS | SEC_READONLY);
}

TEST_F(ElfReadFiles, CompressedDebugSectionsFailWhenDecompressionIsAsked) {
  const std::string y =
      "--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_REL, Machine: EM_PPC}\n"
      "Sections:\n"
      "  - {Name: .zdebug_info, Type: SHT_PROGBITS, Content: \"5a4c49420000000000000004789c0300\"}\n";
  const std::string file = yaml("zdebug.o", y);
  {
    // The control case: the same file is accepted as long as nobody asks for decompression, and
    // the section keeps its name.
    Opened f(file, &test_ppc_vec);
    ASSERT_TRUE(f.ok());
    EXPECT_NE(section_named(f.get(), ".zdebug_info"), nullptr);
  }
  // The flag has to be set after opening and before recognition, so the two steps are done by hand
  // here instead of by Opened.
  obx* aobx = open_with(file, &test_ppc_vec);
  aobx->flags |= OBX_DECOMPRESS;
  EXPECT_EQ(recognise(aobx), nullptr);
  EXPECT_TRUE(any_report_contains("unable to initialize decompress status for section .zdebug_info"));
  // The caller's request must survive the failure, so that a further attempt on this descriptor
  // still knows of it.
  EXPECT_EQ(aobx->flags & OBX_DECOMPRESS, OBX_DECOMPRESS);
  obx_close(aobx);
}

TEST_F(ElfReadFiles, NoteSectionsAreParsedWhileSectionsAreMade) {
  const std::string y =
      "--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_REL, Machine: EM_PPC}\n"
      "Sections:\n"
      "  - {Name: .note.gnu.build-id, Type: SHT_NOTE, Flags: [SHF_ALLOC], "
      "Content: \"000000040000000400000003474e5500deadbeef\"}\n";
  // A relocatable file made this way has no program headers, so the build ID can only have been
  // found through the note section.
  Opened g(yaml("bid.o", y), &test_ppc_vec);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.tdata()->build_id_size, 4u);
  // The first and last bytes pin down both the start of the data and its order: the ID is a byte
  // string and isn't swapped as a number.
  EXPECT_EQ(g.tdata()->build_id[0], 0xde);
  EXPECT_EQ(g.tdata()->build_id[3], 0xef);
}

}  // namespace
