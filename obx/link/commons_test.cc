// Common symbols: their definition in the common section, the ELF hooks,
// and a generic link with a common symbol against ld.lld.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "obx/core/test-support.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;

TEST(Commons, DefinedAtTheAlignedEndOfTheSection) {
  obx_testing::obx_ptr out(obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "out"));
  obx_section sec{};
  sec.name = "COMMON";
  sec.flags = SEC_IS_COMMON;
  sec.size = 13;
  sec.alignment_power = 2;
  obx_link_common_info common{3, &sec};
  obx_link_hash_symbol h{};
  h.kind = obx_link_hash_common;
  h.common_info = &common;
  h.common_size = 6;

  obx_link_info info{};
  // The old end of the section, 13, is rounded up to the symbol's alignment of 2^3: (13 + 7) & ~7
  // = 16. The symbol goes there, its 6 bytes bring the size to 22, and the section's alignment
  // power rises from 2 to 3.
  ASSERT_TRUE(obx_generic_define_common_symbol(out.get(), &info, &h));
  EXPECT_EQ(h.kind, obx_link_hash_defined);
  EXPECT_EQ(h.def_section, &sec);
  EXPECT_EQ(h.def_value, 16u);
  EXPECT_EQ(sec.size, 22u);
  EXPECT_EQ(sec.alignment_power, 3u);
  // Comparing the whole word shows that SEC_IS_COMMON was cleared as well as SEC_ALLOC set.
  EXPECT_EQ(sec.flags, SEC_ALLOC);

  // A larger section alignment stays.
  obx_link_common_info small{1, &sec};
  obx_link_hash_symbol b{};
  b.kind = obx_link_hash_common;
  b.common_info = &small;
  b.common_size = 1;
  // The section carries on from the first symbol: 22 is already a multiple of 2, so no padding is
  // added and the one byte makes 23.
  ASSERT_TRUE(obx_generic_define_common_symbol(out.get(), &info, &b));
  EXPECT_EQ(b.def_value, 22u);
  EXPECT_EQ(sec.size, 23u);
  EXPECT_EQ(sec.alignment_power, 3u);
}

TEST(Commons, OnlyCommonSymbolsAreDefined) {
  elf_test::CaptureReports capture;
  obx_testing::obx_ptr out(obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "out"));
  // common_info stays null here, so the kind has to be checked before it is read.
  obx_link_hash_symbol h{};
  h.kind = obx_link_hash_undefined;
  obx_link_info info{};
  EXPECT_FALSE(obx_generic_define_common_symbol(out.get(), &info, &h));
  EXPECT_EQ(h.kind, obx_link_hash_undefined);
  EXPECT_EQ(elf_test::reports().size(), 1u);
}

TEST(Commons, ElfHooks) {
  elf_internal_symbol sym{};
  sym.st_shndx = SHN_COMMON;
  EXPECT_TRUE(_obx_elf_common_definition(&sym));
  sym.st_shndx = 3;
  EXPECT_FALSE(_obx_elf_common_definition(&sym));
  // SHN_ABS is a reserved index too, so the hook must match SHN_COMMON exactly.
  sym.st_shndx = SHN_ABS;
  EXPECT_FALSE(_obx_elf_common_definition(&sym));
  // Both section hooks ignore their argument, so null will do.
  EXPECT_EQ(_obx_elf_common_section_index(nullptr), 0xfffffff2u);
  EXPECT_EQ(_obx_elf_common_section(nullptr), obx_com_section_ptr);
}

// An i386 object with a common symbol, linked through the generic link
// (read through "elf32-little"): the common symbol lands where ld.lld puts
// it.
TEST(Commons, GenericLinkAsLld) {
  obx_testing::scratch_dir dir("link-common");
  const std::string c = dir.file("c.c", "int common_var;\nint start(void) { return 0; }\n");
  const std::string o = dir.path("c.o");
  // -fcommon makes common_var a common symbol; under -fno-common it would be an ordinary .bss
  // definition and the link would have no common symbol to place.
  const auto cc = run_tool(llvm_tool("clang") +
                           " --target=i386-unknown-linux-gnu -O1 -fno-pic -fno-addrsig -fcommon"
                           " -fno-asynchronous-unwind-tables -c " +
                           c + " -o " + o);
  ASSERT_EQ(cc.status, 0) << cc.err;

  link_client::layout table;
  table.sections = {
      {".text", 0x1000, 0, {{"*", {".text"}}}},
      {".bss", 0x3000, 0, {{"*", {".bss", "COMMON"}}}},
  };
  table.discard = {{"*", {".comment", ".note.GNU-stack"}}};
  table.entry = "start";
  LinkClient client(&obx_elf32_little_generic_vec, output_kind::executable);
  client.add_input(o);
  const std::string ours = dir.path("ours");
  ASSERT_TRUE(client.link(table, ours)) << testing::PrintToString(client.events());

  // The script is made from the same table, so both linkers work from one layout.
  const std::string script = dir.file("layout.ld", client.lld_script(table));
  const std::string theirs = dir.path("theirs");
  const auto lld = run_tool(client.lld_command(script, theirs));
  ASSERT_EQ(lld.status, 0) << lld.err;
  auto nm = [](const std::string& file) {
    return run_tool(llvm_tool("llvm-nm") + " -n --defined-only --format=posix " + file).out;
  };
  const std::string mine = nm(ours);
  EXPECT_EQ(mine, nm(theirs));
  // Equal listings could both lack the symbol, so its entry is pinned too: type B for a global in
  // .bss, address 0x3000 because nothing precedes it there, and 4 bytes for the int.
  EXPECT_NE(mine.find("common_var B 3000 4"), std::string::npos) << mine;
}

}  // namespace
