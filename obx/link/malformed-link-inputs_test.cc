// Links of objects that lie: a section that names more bytes than its file
// holds, call-frame entries flagged mergeable (clang objects with one
// header field rewritten), and a virtual-table entry at an offset no
// 32-bit table has (yaml2obj). Each is linked by the test client on the
// AmigaOS vector; the link ends with a clear failure or the output of the
// sound input, never with a buffer sized from the lie or one section's
// record read as another kind's.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "obx/core/test-support.h"
#include "obx/link/eh-frame-test-support.h"
#include "obx/link/final-link-test-support.h"
#include "obx/obx.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using eh_frame_testing::eh_table;
using final_link_testing::dump_section;
using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;
using obx_testing::read_file;
using obx_testing::scratch_dir;
using obx_testing::write_file;

constexpr char source[] = R"(int data[4] = {1, 2, 3, 4};
static int sq(int x) { return x * x; }
int f(int n) { int t = 0; for (int i = 0; i < n; i++) t += sq(i) + data[i & 3]; return t; }
void _start(void) { f(3); for (;;) ; }
)";

uint32_t get_be(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int k = 0; k < bytes; ++k) v = v << 8 | static_cast<uint8_t>(b.at(at + k));
  return v;
}

void put_be32(std::string* b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) (*b).at(at + k) = static_cast<char>(v >> (24 - 8 * k));
}

// The file offset of a field of the named section's header (ELF32
// big-endian), or 0 when there is no such section.
size_t header_field(const std::string& elf, const std::string& name, size_t field) {
  const uint32_t shoff = get_be(elf, 32, 4);
  const uint32_t shentsize = get_be(elf, 46, 2);
  const uint32_t shnum = get_be(elf, 48, 2);
  const uint32_t shstrndx = get_be(elf, 50, 2);
  const uint32_t strings = get_be(elf, shoff + shstrndx * shentsize + 16, 4);
  for (uint32_t i = 1; i < shnum; ++i) {
    const size_t hdr = shoff + i * shentsize;
    if (elf.compare(strings + get_be(elf, hdr, 4), name.size() + 1, name.c_str(),
                    name.size() + 1) == 0)
      return hdr + field;
  }
  return 0;
}

constexpr size_t sh_flags = 8;
constexpr size_t sh_size = 20;
constexpr uint32_t shf_merge = 0x10;

class MalformedLinkInputs : public testing::Test {
 protected:
  void SetUp() override {
    const std::string c = dir_.file("a.c", source);
    object_ = dir_.path("a.o");
    const auto r = run_tool(llvm_tool("clang") +
                            " --target=powerpc-unknown-linux-gnu -O1 -fno-addrsig -fno-pic"
                            " -funwind-tables -c " +
                            c + " -o " + object_);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // A copy of the object with one header field of a section replaced.
  std::string patched(const std::string& name, const std::string& section, size_t field,
                      uint32_t (*change)(uint32_t)) {
    std::string bytes = read_file(object_);
    const size_t at = header_field(bytes, section, field);
    EXPECT_NE(at, 0u) << section;
    if (at == 0) return object_;
    put_be32(&bytes, at, change(get_be(bytes, at, 4)));
    const std::string path = dir_.path(name);
    write_file(path, bytes);
    return path;
  }

  static std::string events(const LinkClient& c) { return testing::PrintToString(c.events()); }

  static bool has_event(const LinkClient& c, const std::string& text) {
    for (const std::string& e : c.events())
      if (e.find(text) != std::string::npos) return true;
    return false;
  }

  scratch_dir dir_{"malformed-link"};
  std::string object_;
};

// A .data header naming nearly 4 GiB in a file of a few hundred bytes:
// the final link refuses the input before making its read buffer.
TEST_F(MalformedLinkInputs, SectionLargerThanItsFileFailsTheFinalLink) {
  const std::string o =
      patched("big-data.o", ".data", sh_size, [](uint32_t) { return uint32_t{0xfffffff0}; });
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(o);
  EXPECT_FALSE(client.link(eh_table("_start"), dir_.path("big-data.out")));
  EXPECT_TRUE(has_event(client, "client: the final link failed: File truncated")) << events(client);
}

// The same lie in .eh_frame, read whole by the call-frame parser of the
// garbage collection and of the discarding: each read is refused, the
// parser reports the section, and the final link fails as above.
TEST_F(MalformedLinkInputs, CallFrameSectionLargerThanItsFileIsRefusedBeforeItIsRead) {
  const std::string o =
      patched("big-eh.o", ".eh_frame", sh_size, [](uint32_t) { return uint32_t{0xfffffff0}; });
  for (bool gc : {false, true}) {
    SCOPED_TRACE(gc ? "with gc" : "without gc");
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.info().gc_sections_on = gc;
    client.info().build_eh_frame_hdr = 1;
    client.add_input(o);
    EXPECT_FALSE(client.link(eh_table("_start"), dir_.path("big-eh.out")));
    EXPECT_TRUE(has_event(client, "(.eh_frame); no .eh_frame_hdr table will be created."))
        << events(client);
    EXPECT_TRUE(has_event(client, "client: the final link failed: File truncated"))
        << events(client);
  }
}

// An .eh_frame flagged SHF_MERGE (entity size 0) keeps the record of the
// call-frame parser: the output is that of the sound object.
TEST_F(MalformedLinkInputs, MergeableCallFrameSectionLinksAsCallFrames) {
  const std::string o = patched("merge-eh.o", ".eh_frame", sh_flags,
                                [](uint32_t flags) { return flags | shf_merge; });
  for (bool gc : {false, true}) {
    SCOPED_TRACE(gc ? "with gc" : "without gc");
    std::string frames[2];
    for (int k = 0; k < 2; ++k) {
      LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
      client.info().gc_sections_on = gc;
      client.info().build_eh_frame_hdr = 1;
      client.add_input(k == 0 ? object_ : o);
      const std::string out = dir_.path(std::string(k == 0 ? "sound" : "merge") + ".out");
      ASSERT_TRUE(client.link(eh_table("_start"), out)) << events(client);
      frames[k] = dump_section(dir_, out, ".eh_frame", k == 0 ? "sound" : "merge");
      const auto r = run_tool(llvm_tool("llvm-dwarfdump") + " --eh-frame " + out);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(frames[0].empty());
    EXPECT_EQ(frames[1], frames[0]);
  }
}

// A virtual-table entry at a negative offset (its addend sign-extended
// from 32 bits) lies in no table of a 32-bit object: adding the object's
// symbols fails with "Bad value" instead of sizing the table's flags from
// an offset near 2^64. The same entry at 8 is recorded.
TEST_F(MalformedLinkInputs, VirtualTableEntryOutsideTheAddressSpaceIsRefused) {
  for (const int64_t addend : {int64_t{-0x1000000}, int64_t{8}}) {
    SCOPED_TRACE(addend);
    std::string text = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
    Content: '4e800020'
  - Name: .rela.text
    Type: SHT_RELA
    Link: .symtab
    Info: .text
    Relocations:
      - { Offset: 0, Symbol: vtable, Type: 254, Addend: ADDEND }
Symbols:
  - { Name: _start, Type: STT_FUNC, Section: .text, Value: 0, Binding: STB_GLOBAL }
  - { Name: vtable, Binding: STB_GLOBAL }
)";
    text.replace(text.find("ADDEND"), 6, std::to_string(addend));
    const std::string yaml = dir_.file("vt.yaml", text);
    const std::string o = dir_.path("vt.o");
    const auto r = run_tool(llvm_tool("yaml2obj") + " " + yaml + " -o " + o);
    ASSERT_EQ(r.status, 0) << r.err;
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.info().gc_sections_on = 1;
    client.add_input(o);
    const bool added = client.prepare(eh_table("_start"), dir_.path("vt.out"));
    EXPECT_EQ(added, addend >= 0) << events(client);
    EXPECT_EQ(has_event(client, "client: adding the symbols of " + o + " failed: Bad value"),
              addend < 0)
        << events(client);
  }
}

// A small-data relocation in code the garbage collection drops: the scan
// made "_SDA_BASE_" for it, nothing defines it, and the final link writes
// it among the symbols as the undefined reference it is.
TEST_F(MalformedLinkInputs, UndefinedSmallDataBaseOfDroppedCodeIsWrittenUndefined) {
  const std::string yaml = dir_.file("sda.yaml", R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
    Content: '4e800020'
  - Name: .text.dead
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
    Content: '386000004e800020'
  - Name: .rela.text.dead
    Type: SHT_RELA
    Link: .symtab
    Info: .text.dead
    Relocations:
      - { Offset: 2, Symbol: var, Type: 32 }
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Content: '00000001'
Symbols:
  - { Name: _start, Type: STT_FUNC, Section: .text, Value: 0, Binding: STB_GLOBAL }
  - { Name: dead, Type: STT_FUNC, Section: .text.dead, Value: 0, Binding: STB_GLOBAL }
  - { Name: var, Type: STT_OBJECT, Section: .data, Value: 0, Binding: STB_GLOBAL }
)");
  const std::string o = dir_.path("sda.o");
  const auto r = run_tool(llvm_tool("yaml2obj") + " " + yaml + " -o " + o);
  ASSERT_EQ(r.status, 0) << r.err;
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.info().gc_sections_on = 1;
  client.add_input(o);
  const std::string out = dir_.path("sda.out");
  ASSERT_TRUE(client.link(eh_table("_start"), out)) << events(client);
  const auto syms = run_tool(llvm_tool("llvm-readelf") + " -s -W " + out);
  ASSERT_EQ(syms.status, 0) << syms.err;
  EXPECT_EQ(syms.err, "");
  std::string base;
  std::istringstream lines(syms.out);
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 11 && line.compare(line.size() - 11, 11, " _SDA_BASE_") == 0) base = line;
  EXPECT_NE(base.find(" UND "), std::string::npos) << syms.out;
  EXPECT_EQ(syms.out.find(" dead"), std::string::npos) << syms.out;
}

}  // namespace
