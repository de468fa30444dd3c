// Symbols of output sections taken out of the output: the choice of the
// kept section they move to, and the move itself, in a generic link whose
// empty output section the client drops as ld.lld does.
#include "obx/link/excluded-sections.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/link.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;

constexpr uint32_t A = SEC_ALLOC;
constexpr uint32_t L = SEC_LOAD;
constexpr uint32_t RO = SEC_READONLY;
constexpr uint32_t CODE = SEC_CODE;
constexpr uint32_t TLS = SEC_THREAD_LOCAL;

// An output with the sections before, removed and after, in that order; the
// removed one is unlinked and excluded.
class Nearby : public testing::Test {
 protected:
  obx_section* add(const char* name, uint32_t flags, obx_vma vma) {
    obx_section* s = obx_make_section_with_flags(out_.get(), name, flags);
    EXPECT_NE(s, nullptr);
    s->vma = vma;
    return s;
  }
  void remove(obx_section* s) {
    s->flags |= SEC_EXCLUDE;
    if (s->prev != nullptr)
      s->prev->next = s->next;
    else
      out_->sections = s->next;
    if (s->next != nullptr)
      s->next->prev = s->prev;
    else
      out_->section_last = s->prev;
    --out_->section_count;
  }

  obx_testing::obx_ptr out_{
      obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "out")};
};

TEST_F(Nearby, Choices) {
  struct row {
    const char* what;
    uint32_t before;
    uint32_t removed;
    uint32_t after;
    obx_vma addr;
    bool want_after;
  };
  const row rows[] = {
      {"loaded data moves back from .bss", A | L, A | L, A, 0x2000, false},
      {"to a loaded section after an unloaded one", A, A | L, A | L, 0x1000, true},
      {"thread-local differs", A | L, A | L | TLS, A | L | TLS, 0x1000, true},
      {"read-only with the read-only one", A | L | RO, A | L | RO, A | L, 0x2000, false},
      {"writable with the writable one", A | L | RO, A | L, A | L, 0x1000, true},
      {"code with the code", A | L | CODE, A | L | CODE, A | L, 0x2000, false},
      {"data with the data", A | L | CODE, A | L, A | L, 0x1000, true},
      {"alike: by address, after", A | L, A | L, A | L, 0x2000, true},
      {"alike: by address, before", A | L, A | L, A | L, 0x1fff, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    out_.reset(obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "out"));
    obx_section* before = add(".before", r.before, 0x1000);
    obx_section* removed = add(".removed", r.removed, 0x1800);
    obx_section* after = add(".after", r.after, 0x2000);
    remove(removed);
    EXPECT_EQ(_obx_nearby_section(out_.get(), removed, r.addr), r.want_after ? after : before);
  }
}

TEST_F(Nearby, OnlyKeptNeighboursCount) {
  obx_section* first = add(".first", A | L, 0x1000);
  obx_section* gone1 = add(".gone1", A | L, 0x1400);
  obx_section* removed = add(".removed", A | L, 0x1800);
  obx_section* gone2 = add(".gone2", A | L, 0x1900);
  remove(gone1);
  remove(removed);
  remove(gone2);
  // Nothing after: the one before.
  EXPECT_EQ(_obx_nearby_section(out_.get(), removed, 0x5000), first);
  EXPECT_EQ(_obx_nearby_section(out_.get(), gone2, 0x5000), first);
  remove(first);
  EXPECT_EQ(_obx_nearby_section(out_.get(), removed, 0x5000), obx_abs_section_ptr);
  // Nothing before: the one after.
  obx_section* last = add(".last", A | L, 0x3000);
  EXPECT_EQ(_obx_nearby_section(out_.get(), removed, 0x100), last);
}

// A symbol of an input section that is empty: its output section goes and
// the symbol keeps its address in the section before. The input is read
// through "elf32-little" and linked by the generic final link.
TEST(ExcludedSections, SymbolsMoveWithTheirValues) {
  obx_testing::scratch_dir dir("link-excluded");
  const std::string s = dir.file("e.s",
                                 ".text\n.globl start\nstart:\n ret\n"
                                 ".data\n.globl d\nd:\n .long 1\n"
                                 ".section .empty,\"aw\",@progbits\n.globl marker\nmarker:\n"
                                 ".bss\n.globl b\nb:\n .zero 8\n");
  const std::string o = dir.path("e.o");
  const auto mc = run_tool(llvm_tool("llvm-mc") + " -triple=i386-unknown-linux-gnu -filetype=obj " +
                           s + " -o " + o);
  ASSERT_EQ(mc.status, 0) << mc.err;

  link_client::layout table;
  table.sections = {
      {".text", 0x1000, 0, {{"*", {".text"}}}},
      {".data", 0x2000, 0, {{"*", {".data"}}}},
      {".empty", std::nullopt, 0, {{"*", {".empty"}}}},
      {".bss", std::nullopt, 0, {{"*", {".bss"}}}},
  };
  table.entry = "start";
  LinkClient client(&obx_elf32_little_generic_vec, output_kind::executable);
  client.add_input(o);
  const std::string ours = dir.path("ours");
  ASSERT_TRUE(client.link(table, ours)) << testing::PrintToString(client.events());
  const auto sections = run_tool(llvm_tool("llvm-readelf") + " -S -W " + ours);
  EXPECT_EQ(sections.out.find(".empty"), std::string::npos) << sections.out;
  EXPECT_NE(sections.out.find(".bss"), std::string::npos) << sections.out;

  const auto nm = run_tool(llvm_tool("llvm-nm") + " -n --defined-only --format=posix " + ours);
  ASSERT_EQ(nm.status, 0);
  std::map<std::string, std::string> syms;
  std::istringstream in(nm.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string name, type, value;
    w >> name >> type >> value;
    syms[name] = type + " " + value;
  }
  EXPECT_EQ(syms["d"], "D 2000");
  // Right after .data, in .data: allocated and loaded like it.
  EXPECT_EQ(syms["marker"], "D 2004");
  EXPECT_EQ(syms["b"], "B 2004");

  const std::string script = dir.file("layout.ld", client.lld_script(table));
  const auto lld = run_tool(client.lld_command(script, dir.path("theirs")));
  ASSERT_EQ(lld.status, 0) << lld.err;
  const auto theirs =
      run_tool(llvm_tool("llvm-nm") + " -n --defined-only --format=posix " + dir.path("theirs"));
  // ld.lld gives the same addresses.
  std::map<std::string, std::string> lld_values;
  std::istringstream lin(theirs.out);
  for (std::string line; std::getline(lin, line);) {
    std::istringstream w(line);
    std::string name, type, value;
    w >> name >> type >> value;
    lld_values[name] = value;
  }
  for (const char* name : {"d", "marker", "b", "start"})
    EXPECT_EQ(syms[name].substr(2), lld_values[name]) << name;
}

}  // namespace
