// Branch trampolines.
//
// Calls placed far apart by the layout table are relaxed by the test link
// client, which stops before the final link; the relaxed contents stay in
// memory, where the final link will find them. lld links the same clang
// objects from the same table and adds its own thunk at the same place, so
// the section size and the branch words must agree with lld's output; the
// trampolines are compared with their 16-bit fields masked, which only
// relocation fills.
#include "obx/powerpc/elf32-ppc-relax.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-sections.h"
#include "obx/link/elf-link.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/section.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::readelf_section_hex;
using link_client::run_tool;
using obx_testing::llvm_tool;

std::string word_hex(uint32_t w) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", w);
  return buf;
}

// The words of a section's contents in memory, as hex.
std::vector<std::string> words_of(const obx_section* sec) {
  std::vector<std::string> out;
  const uint8_t* p = elf_section_info_of(sec)->header.contents;
  if (p == nullptr) return out;
  for (uint64_t at = 0; at + 4 <= sec->size; at += 4) out.push_back(word_hex(obx_getb32(p + at)));
  return out;
}

std::vector<std::string> words_of_hex(const std::string& hex) {
  std::vector<std::string> out;
  for (size_t at = 0; at + 8 <= hex.size(); at += 8) out.push_back(hex.substr(at, 8));
  return out;
}

// The trampoline's immediates are relocation's to fill.
std::string masked(const std::string& word, bool immediate) {
  return immediate ? word.substr(0, 4) + "...." : word;
}

uint32_t type_of(const elf_internal_reloc& r) { return static_cast<uint32_t>(r.r_info & 0xff); }

class PpcRelax : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new obx_testing::scratch_dir("ppc-relax");
    dir_->file("far1.c",
               "extern int callee(int); int _start(void) { return callee(1) + callee(2); }\n");
    dir_->file("far2.c", "int callee(int x) { return x * 3; }\n");
    dir_->file("pfar1.c",
               "extern int callee(int) __attribute__((visibility(\"hidden\")));\n"
               "int _start(void) { return callee(1) + callee(2); }\n");
    dir_->file("pfar2.c",
               "__attribute__((visibility(\"hidden\"))) int callee(int x) { return x * 3; }\n");
    for (const char* c : {"far1", "far2"}) cc(c, "-fno-pic");
    for (const char* c : {"pfar1", "pfar2"}) cc(c, "-fPIC");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static void cc(const char* name, const char* pic) {
    const auto r = run_tool(llvm_tool("clang") + " --target=powerpc-unknown-linux-gnu -O1 " + pic +
                            " -fno-addrsig -fno-asynchronous-unwind-tables -fno-unwind-tables -c " +
                            dir_->path(std::string(name) + ".c") + " -o " +
                            dir_->path(std::string(name) + ".o"));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static std::string path(const std::string& name) { return dir_->path(name); }
  static std::string yaml(const std::string& name, const std::string& text) {
    const std::string y = dir_->file(name + ".yaml", text);
    const auto r = run_tool(llvm_tool("yaml2obj") + " " + y + " -o " + path(name + ".o"));
    EXPECT_EQ(r.status, 0) << r.err;
    return path(name + ".o");
  }
  // The caller's code at 0x01000000, the callee's 64 MiB further.
  static link_client::layout far_table(const std::string& caller, const std::string& callee,
                                       const std::string& caller_out = ".text",
                                       obx_vma callee_at = 0x05000000) {
    link_client::layout t;
    t.sections = {
        {caller_out, 0x01000000, 0, {{"*" + caller, {caller_out == ".init" ? ".init" : ".text"}}}},
        {".text2", callee_at, 0, {{"*" + callee, {".text", ".text2"}}}},
        {".rest", std::nullopt, 0, {{"*", {"*"}, false, true}}},
    };
    return t;
  }
  static inline obx_testing::scratch_dir* dir_ = nullptr;
};

// The caller and callee of clang's objects, non-PIC into an executable and
// PIC (hidden callee) into a shared object: one trampoline shared by both
// calls at the old end, where lld puts its thunk.
TEST_F(PpcRelax, FarCallsMatchLld) {
  struct far_case {
    const char* caller;
    const char* callee;
    output_kind kind;
  };
  for (const far_case& c : {far_case{"far1", "far2", output_kind::executable},
                            far_case{"pfar1", "pfar2", output_kind::shared}}) {
    const bool shared = c.kind == output_kind::shared;
    SCOPED_TRACE(shared ? "shared" : "executable");
    const std::string caller = std::string(c.caller) + ".o";
    const std::string callee = std::string(c.callee) + ".o";
    const link_client::layout table = far_table(caller, callee);
    LinkClient client(&obx_elf32_amigaos_vec, c.kind);
    client.add_input(path(caller));
    client.add_input(path(callee));
    ASSERT_TRUE(client.relax_only(table, path(std::string(c.caller) + ".out")))
        << testing::PrintToString(client.events());
    obx* in = client.input(caller);
    ASSERT_NE(in, nullptr);
    obx_section* text = obx_get_section_by_name(in, ".text");
    ASSERT_NE(text, nullptr);

    const std::string script = dir_->file(std::string(c.caller) + ".ld", client.lld_script(table));
    const std::string lld_out = path(std::string(c.caller) + ".lld");
    const auto ld = run_tool(client.lld_command(script, lld_out));
    ASSERT_EQ(ld.status, 0) << ld.err;
    const std::vector<std::string> lld = words_of_hex(readelf_section_hex(lld_out, ".text"));
    const std::vector<std::string> ours = words_of(text);
    const uint64_t stub = shared ? 32 : 16;
    ASSERT_EQ(text->size, 0x3c + stub);
    ASSERT_EQ(ours.size() * 4, text->size);
    ASSERT_EQ(lld.size(), ours.size());
    // The two calls, retargeted alike.
    EXPECT_EQ(ours[0x14 / 4], lld[0x14 / 4]);
    EXPECT_EQ(ours[0x20 / 4], lld[0x20 / 4]);
    EXPECT_EQ(ours[0x14 / 4], "48000029");
    for (size_t k = 0; k < stub / 4; ++k) {
      // lis/addi, or addis/addi of the shared form.
      const bool immediate = shared ? (k == 3 || k == 4) : k < 2;
      EXPECT_EQ(masked(ours[0x3c / 4 + k], immediate), masked(lld[0x3c / 4 + k], immediate)) << k;
    }

    // The first call's relocation sits on the trampoline; the second, which
    // shares it, is none; one spare entry follows.
    const elf_section_info* esdo = elf_section_info_of(text);
    ASSERT_NE(esdo->relocs, nullptr);
    ASSERT_EQ(text->reloc_count, 3u);
    EXPECT_EQ(type_of(esdo->relocs[0]), R_PPC_TRAMPOLINE);
    EXPECT_EQ(esdo->relocs[0].r_offset, 0x3c + (shared ? 12u : 0u));
    // It still names callee.
    const elf_file_data* data = elf_file_data_of(in);
    const uint64_t sym = esdo->relocs[0].r_info >> 8;
    ASSERT_GE(sym, data->symtab_header.sh_info);
    EXPECT_STREQ(data->symbol_hashes[sym - data->symtab_header.sh_info]->root.root.string,
                 "callee");
    EXPECT_EQ(esdo->relocs[1].r_info, R_PPC_NONE);
    EXPECT_EQ(esdo->relocs[2].r_info, R_PPC_NONE);
    EXPECT_EQ(esdo->relocs[2].r_offset, 0u);
    EXPECT_EQ(_obx_elf_single_rel_hdr(text)->sh_size, 3 * 12u);
  }
}

struct reloc_row {
  uint64_t offset;
  const char* symbol;
  const char* type;
};

// A code section of the given name and size (zero words) with relocations,
// and .text2 holding callee (global) and lcallee (local, at 8).
std::string branch_yaml(const char* name, uint64_t size, const std::vector<reloc_row>& relocs,
                        const char* content = nullptr) {
  std::string y = std::string(R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: )") + name +
                  R"(
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
)";
  if (content != nullptr)
    y += std::string("    Content: '") + content + "'\n";
  else
    y += "    Size: " + std::to_string(size) + "\n";
  y += std::string("  - Name: .rela") + name + R"(
    Type: SHT_RELA
    Info: )" +
       name + R"(
    Relocations:
)";
  for (const reloc_row& r : relocs)
    y += "      - { Offset: " + std::to_string(r.offset) + ", Symbol: " + r.symbol +
         ", Type: " + r.type + " }\n";
  y += R"(  - Name: .text2
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
    Size: 16
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Size: 8
  - Name: .rela.data
    Type: SHT_RELA
    Info: .data
    Relocations:
      - { Offset: 0, Symbol: callee, Type: R_PPC_REL24 }
Symbols:
  - { Name: lcallee, Type: STT_FUNC, Section: .text2, Value: 8 }
  - { Name: callee, Type: STT_FUNC, Section: .text2, Binding: STB_GLOBAL }
  - { Name: ext, Binding: STB_GLOBAL }
)";
  return y;
}

link_client::layout one_object_table(const char* name, obx_vma callee_at) {
  link_client::layout t;
  t.sections = {
      {name, 0x01000000, 0, {{"*", {name}}}},
      {".text2", callee_at, 0, {{"*", {".text2"}}}},
      {".data", std::nullopt, 0, {{"*", {".data"}}}},
      {".rest", std::nullopt, 0, {{"*", {"*"}, false, true}}},
  };
  return t;
}

// 14-bit branches reach 32 KiB: two near the end share one trampoline,
// one at the start cannot reach it and gets none; a REL24 call to the same
// place needs none; a local target is served like a global one; a
// branch inside its own section is left to overflow; the data section's
// branch relocation is not looked at.
TEST_F(PpcRelax, ReachAndSharing) {
  const std::string obj = yaml("reach", branch_yaml(".text", 0x9010,
                                                    {{0, "callee", "R_PPC_REL14"},
                                                     {0x9000, "callee", "R_PPC_REL14_BRTAKEN"},
                                                     {0x9004, "callee", "R_PPC_REL14_BRNTAKEN"},
                                                     {0x9008, "callee", "R_PPC_REL24"},
                                                     {0x900c, "lcallee", "R_PPC_REL14"}}));
  // Kept input data: the relocations and local symbols come from the
  // input's memory and stay there.
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.info().keep_input_data = keep;
    client.add_input(obj);
    ASSERT_TRUE(client.relax_only(one_object_table(".text", 0x01100000), path("reach.out")))
        << testing::PrintToString(client.events());
    obx* in = client.input("reach.o");
    obx_section* text = obx_get_section_by_name(in, ".text");
    ASSERT_EQ(text->size, 0x9010u + 2 * 16);
    const elf_internal_reloc* r = elf_section_info_of(text)->relocs;
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(text->reloc_count, 5u + 2);
    const std::vector<std::string> w = words_of(text);
    // Out of reach of the trampoline at 0x9010: untouched.
    EXPECT_EQ(type_of(r[0]), R_PPC_REL14);
    EXPECT_EQ(w[0], "00000000");
    EXPECT_EQ(type_of(r[1]), R_PPC_TRAMPOLINE);
    EXPECT_EQ(r[1].r_offset, 0x9010u);
    EXPECT_EQ(w[0x9000 / 4], "00000010");
    EXPECT_EQ(r[2].r_info, R_PPC_NONE);
    EXPECT_EQ(w[0x9004 / 4], "0000000c");
    // A 24-bit call reaches the callee itself.
    EXPECT_EQ(type_of(r[3]), R_PPC_REL24);
    EXPECT_EQ(w[0x9008 / 4], "00000000");
    // The local target at .text2+8 has a trampoline of its own.
    EXPECT_EQ(type_of(r[4]), R_PPC_TRAMPOLINE);
    EXPECT_EQ(r[4].r_offset, 0x9020u);
    EXPECT_EQ(r[4].r_info >> 8, 1u);
    EXPECT_EQ(w[0x900c / 4], "00000014");
    for (size_t k = 0; k < 8; ++k)
      EXPECT_EQ(w[0x9010 / 4 + k], word_hex(ppc_trampoline[k % 4])) << k;
    const obx_section* data = obx_get_section_by_name(in, ".data");
    EXPECT_EQ(data->size, 8u);
    EXPECT_EQ(data->reloc_count, 1u);
    if (keep) EXPECT_NE(elf_file_data_of(in)->symtab_header.contents, nullptr);
  }
}

// Branches to targets within reach, into the same section, and branches
// whose four bytes do not lie inside the section get nothing.
TEST_F(PpcRelax, NothingToDo) {
  struct nothing_case {
    const char* name;
    uint64_t size;
    std::vector<reloc_row> relocs;
    obx_vma callee_at;
  };
  const nothing_case cases[] = {
      {"near", 16, {{0, "callee", "R_PPC_REL24"}, {4, "lcallee", "R_PPC_REL14"}}, 0x01000100},
      // A branch to its own section that overflows is reported when
      // relocating.
      {"own", 0x10000, {{0, "ext2", "R_PPC_REL14"}}, 0x05000000},
      // The last relocation's word runs past the end; the one at the very
      // end starts there.
      {"outside", 10, {{8, "callee", "R_PPC_REL24"}, {10, "callee", "R_PPC_REL24"}}, 0x05000000},
  };
  for (const nothing_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string y = branch_yaml(".text", c.size, c.relocs);
    if (std::string(c.name) == "own")
      y += "  - { Name: ext2, Type: STT_FUNC, Section: .text, Binding: STB_GLOBAL, Value: 0xfffc "
           "}\n";
    const std::string obj = yaml(c.name, y);
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.add_input(obj);
    ASSERT_TRUE(client.relax_only(one_object_table(".text", c.callee_at), path("nothing.out")))
        << testing::PrintToString(client.events());
    obx_section* text = obx_get_section_by_name(client.input(std::string(c.name) + ".o"), ".text");
    EXPECT_EQ(text->size, c.size);
    EXPECT_EQ(text->reloc_count, c.relocs.size());
    EXPECT_EQ(elf_section_info_of(text)->header.contents, nullptr);
  }
}

// A section of .init or .fini must fall through its trampolines: 10 bytes
// grow to 12 + 4 + 16, with a branch over the trampoline at 12; the
// padding at 10 is zero.
TEST_F(PpcRelax, InitFallsThrough) {
  for (const char* name : {".init", ".fini"}) {
    SCOPED_TRACE(name);
    const std::string obj =
        yaml(std::string(name + 1),
             branch_yaml(name, 10, {{4, "callee", "R_PPC_REL24"}}, "60000000480000016000"));
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.add_input(obj);
    ASSERT_TRUE(client.relax_only(one_object_table(name, 0x05000000), path("init.out")))
        << testing::PrintToString(client.events());
    obx_section* sec = obx_get_section_by_name(client.input(std::string(name + 1) + ".o"), name);
    ASSERT_EQ(sec->size, 32u);
    const uint8_t* p = elf_section_info_of(sec)->header.contents;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(obx_getb32(p + 4), 0x4800000du);
    EXPECT_EQ(p[8], 0x60);
    EXPECT_EQ(p[9], 0x00);
    EXPECT_EQ(p[10], 0);
    EXPECT_EQ(p[11], 0);
    EXPECT_EQ(obx_getb32(p + 12), 0x48000014u);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(obx_getb32(p + 16 + 4 * k), ppc_trampoline[k]);
    EXPECT_EQ(elf_section_info_of(sec)->relocs[0].r_offset, 16u);
  }
}

// In a shared output each trampoline is the 32-byte form with its
// relocation on the addis; the padding before it is zero.
TEST_F(PpcRelax, SharedTrampoline) {
  const std::string obj =
      yaml("sh", branch_yaml(".text", 6, {{0, "lcallee", "R_PPC_REL24"}}, "48000001ffff"));
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::shared);
  client.add_input(obj);
  ASSERT_TRUE(client.relax_only(one_object_table(".text", 0x05000000), path("sh.out")))
      << testing::PrintToString(client.events());
  obx_section* text = obx_get_section_by_name(client.input("sh.o"), ".text");
  ASSERT_EQ(text->size, 8u + 32);
  const uint8_t* p = elf_section_info_of(text)->header.contents;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(obx_getb32(p), 0x48000009u);
  EXPECT_EQ(p[6], 0);
  EXPECT_EQ(p[7], 0);
  for (size_t k = 0; k < 8; ++k) EXPECT_EQ(obx_getb32(p + 8 + 4 * k), ppc_shared_trampoline[k]);
  EXPECT_EQ(elf_section_info_of(text)->relocs[0].r_offset, 8u + 12);
}

// A relocatable link (asked to relax) gives undefined targets trampolines,
// one per symbol, and once a pass changes nothing more each trampoline's
// relocation becomes the two halves an object carries.
TEST_F(PpcRelax, RelocatableSplit) {
  const std::string obj = yaml(
      "rel", branch_yaml(".text", 8, {{0, "ext", "R_PPC_REL24"}, {4, "callee", "R_PPC_REL24"}}));
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::relocatable);
  client.relax_relocatable(true);
  client.add_input(obj);
  link_client::layout t;
  t.sections = {
      {".text", std::nullopt, 0, {{"*", {".text"}}}},
      {".text2", std::nullopt, 0, {{"*", {".text2"}}}},
      {".data", std::nullopt, 0, {{"*", {".data"}}}},
  };
  ASSERT_TRUE(client.relax_only(t, path("rel.out"))) << testing::PrintToString(client.events());
  obx_section* text = obx_get_section_by_name(client.input("rel.o"), ".text");
  ASSERT_EQ(text->size, 8u + 2 * 16);
  ASSERT_EQ(text->reloc_count, 4u);
  const elf_internal_reloc* r = elf_section_info_of(text)->relocs;
  const uint64_t ext = r[0].r_info >> 8;
  const uint64_t callee = r[2].r_info >> 8;
  EXPECT_EQ(r[0].r_info, ext << 8 | R_PPC_ADDR16_HA);
  EXPECT_EQ(r[0].r_offset, 8u + 2);
  EXPECT_EQ(r[1].r_info, ext << 8 | R_PPC_ADDR16_LO);
  EXPECT_EQ(r[1].r_offset, 8u + 6);
  EXPECT_EQ(r[2].r_info, callee << 8 | R_PPC_ADDR16_HA);
  EXPECT_EQ(r[2].r_offset, 24u + 2);
  EXPECT_EQ(r[3].r_info, callee << 8 | R_PPC_ADDR16_LO);
  EXPECT_EQ(r[3].r_offset, 24u + 6);
  EXPECT_NE(ext, callee);

  // A trampoline relocation with no spare entry behind the relocations is
  // refused rather than dropping a real one.
  elf_internal_reloc* rw = elf_section_info_of(text)->relocs;
  rw[0].r_info = ext << 8 | R_PPC_TRAMPOLINE;
  rw[3].r_info = callee << 8 | R_PPC_ADDR32;
  bool again = true;
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(ppc_elf_relax_section(client.input("rel.o"), text, &client.info(), &again));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_THAT(client.events(), testing::Contains("error_handler: " + obj +
                                                 ": no room to split a trampoline relocation in "
                                                 ".text"));
  EXPECT_EQ(rw[3].r_info, callee << 8 | R_PPC_ADDR32);
}

// Sections that are never changed: no relocations, data, and any section
// of a relocatable shared link.
TEST_F(PpcRelax, SectionsLeftAlone) {
  const std::string obj = yaml("alone", branch_yaml(".text", 8, {{0, "callee", "R_PPC_REL24"}}));
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(obj);
  ASSERT_TRUE(client.prepare(one_object_table(".text", 0x05000000), path("alone.out")))
      << testing::PrintToString(client.events());
  obx* in = client.input("alone.o");
  bool again = true;
  obx_section* data = obx_get_section_by_name(in, ".data");
  EXPECT_TRUE(ppc_elf_relax_section(in, data, &client.info(), &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(data->size, 8u);
  obx_section* text2 = obx_get_section_by_name(in, ".text2");
  EXPECT_TRUE(ppc_elf_relax_section(in, text2, &client.info(), &again));
  EXPECT_EQ(text2->size, 16u);
  obx_section* text = obx_get_section_by_name(in, ".text");
  client.info().relocatable = 1;
  client.info().output_shared = 1;
  again = true;
  EXPECT_TRUE(ppc_elf_relax_section(in, text, &client.info(), &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(text->size, 8u);
  client.info().relocatable = 0;
  client.info().output_shared = 0;
  EXPECT_TRUE(ppc_elf_relax_section(in, text, &client.info(), &again));
  EXPECT_TRUE(again);
  EXPECT_EQ(text->size, 8u + 16);
}

// An input whose global symbol adding skipped: the report, error 16 and
// failure, and the section as it was.
TEST_F(PpcRelax, MissingLinkSymbolIsReported) {
  const std::string obj = yaml("miss", branch_yaml(".text", 8, {{0, "callee", "R_PPC_REL24"}}));
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(obj);
  ASSERT_TRUE(client.prepare(one_object_table(".text", 0x05000000), path("miss.out")))
      << testing::PrintToString(client.events());
  obx* in = client.input("miss.o");
  elf_file_data* data = elf_file_data_of(in);
  // callee is symbol 2, the first global.
  data->symbol_hashes[2 - data->symtab_header.sh_info] = nullptr;
  obx_section* text = obx_get_section_by_name(in, ".text");
  bool again = true;
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(ppc_elf_relax_section(in, text, &client.info(), &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_THAT(client.events(),
              testing::Contains("error_handler: error: " + obj +
                                " contains a reloc (0x000000000000020a) for section .text that "
                                "references a non-existent global symbol"));
  EXPECT_EQ(text->size, 8u);
  EXPECT_EQ(text->reloc_count, 1u);
}

}  // namespace
