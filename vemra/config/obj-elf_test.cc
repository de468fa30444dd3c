// The ELF layer's directive table and start, its final symbol passes
// (pending sizes, versioned names, unused weak and versioned references)
// and the section groups: their members, flags, signature symbols and
// COMDAT marks as llvm-readelf shows them, and two objects with one COMDAT
// group linked by ld.lld into one copy.

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "vemra/config/obj-elf-test-support.h"
#include "vemra/config/obj-elf.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/dwarf2dbg.h"
#include "vemra/frags.h"
#include "vemra/hash.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"
#include "vemra/write-test-support.h"

namespace {

using korvo_test::run_program;
using korvo_test::scratch_dir;
using obj_elf_test::elf_fixture;
using obj_elf_test::readelf;
using obj_elf_test::symbol_rows;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ElfLayer : public elf_fixture {};

// Each name is looked up in po_hash, the table the reader consults, so a row that another table
// hides fails here even if the ELF layer lists it. The argument matters as much as the handler:
// .section and .pushsection share obj_elf_section and differ only in 0 and 1, the visibility
// directives pass their STV_ value 1 to 3, and cons takes its width in bytes.
TEST_F(ElfLayer, DirectiveTableRows) {
  struct row {
    const char* name;
    void (*handler)(int);
    int argument;
  };
  const row rows[] = {
      {"comm", obj_elf_common, 0},
      {"common", obj_elf_common, 1},
      {"ident", obj_elf_ident, 0},
      {"local", obj_elf_local, 0},
      {"previous", obj_elf_previous, 0},
      {"section", obj_elf_section, 0},
      {"section.s", obj_elf_section, 0},
      {"sect", obj_elf_section, 0},
      {"sect.s", obj_elf_section, 0},
      {"pushsection", obj_elf_section, 1},
      {"popsection", obj_elf_popsection, 0},
      {"size", obj_elf_size, 0},
      {"type", obj_elf_type, 0},
      {"version", obj_elf_version, 0},
      {"weak", obj_elf_weak, 0},
      {"internal", obj_elf_visibility, 1},
      {"hidden", obj_elf_visibility, 2},
      {"protected", obj_elf_visibility, 3},
      {"line", obj_elf_line, 0},
      {"symver", obj_elf_symver, 0},
      {"subsection", obj_elf_subsection, 0},
      {"vtable_inherit", obj_elf_vtable_inherit, 0},
      {"vtable_entry", obj_elf_vtable_entry, 0},
      {"2byte", cons, 2},
      {"4byte", cons, 4},
      {"8byte", cons, 8},
      {"data", obj_elf_data, 0},
      {"offset", obj_elf_struct, 0},
      {"struct", obj_elf_struct, 0},
      {"text", obj_elf_text, 0},
      {"tls_common", obj_elf_tls_common, 0},
      {"file", dwarf2_directive_file, 0},
      {"loc", dwarf2_directive_loc, 0},
      {"loc_mark_labels", dwarf2_directive_loc_mark_labels, 0},
  };
  for (const row& r : rows) {
    const auto* pop = static_cast<const pseudo_op_entry*>(hash_find(po_hash, r.name));
    // An assertion that ends the test, because the next two lines read through pop.
    ASSERT_NE(pop, nullptr) << r.name;
    EXPECT_EQ(pop->handler, r.handler) << r.name;
    EXPECT_EQ(pop->argument, r.argument) << r.name;
  }
  // The target's .lcomm comes first and hides the one here.
  const auto* lcomm = static_cast<const pseudo_op_entry*>(hash_find(po_hash, "lcomm"));
  ASSERT_NE(lcomm, nullptr);
  EXPECT_NE(lcomm->handler, obj_elf_lcomm);
}

TEST_F(ElfLayer, BeginEntersTheStandardSectionSymbols) {
  for (obx_section* sec : {text_section, data_section, bss_section}) {
    asm_symbol* sym = symbol_find(sec->name);
    ASSERT_NE(sym, nullptr) << sec->name;
    // The pointers are compared, not the names: looking the name up must lead to the section's own
    // library symbol, not to a second symbol spelled the same.
    EXPECT_EQ(symbol_get_obxsym(sym), sec->symbol) << sec->name;
  }
  EXPECT_EQ(elf_com_section_ptr, obx_com_section_ptr);
  EXPECT_EQ(previous_section, nullptr);
  EXPECT_EQ(section_stack, nullptr);
  EXPECT_EQ(comment_section, nullptr);
}

// The size is given as e - f before e exists, so it has to wait as an expression. Eight bytes then
// separate the two labels, and elf_frob_symbol works out 8, stores it in the library's record and
// clears the pending pointer.
TEST_F(ElfLayer, FrobSymbolSettlesPendingSizes) {
  asm_symbol* f = colon("f");
  run(obj_elf_size, 0, "f, e - f");
  frag_more(8);
  colon("e");
  int punt = 0;
  std::string out = messages_of([&] { elf_frob_symbol(f, &punt); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(punt, 0);
  EXPECT_EQ(elf_s_get_size(f), 8u);
  EXPECT_EQ(symbol_get_obj(f)->size, nullptr);

  asm_symbol* g = colon("g");
  run(obj_elf_size, 0, "g, undefined_thing");
  out = messages_of([&] { elf_frob_symbol(g, &punt); });
  EXPECT_TRUE(has(out, "Error: .size expression for g does not evaluate to a constant")) << out;
  EXPECT_EQ(symbol_get_obj(g)->size, nullptr);
  // The size has to be given again, since the failed attempt above also cleared the pending
  // expression.
  run(obj_elf_size, 0, "g, undefined_thing");
  // With this flag set to 1 the same unresolvable size is reported as a warning instead of an
  // error.
  flag_size_check = 1;
  out = messages_of([&] { elf_frob_symbol(g, &punt); });
  EXPECT_TRUE(has(out, "Warning: .size expression for g does not evaluate to a constant")) << out;
}

// What a versioned name does depends on whether the symbol is defined and on the number of @
// signs. A definition with one @ gets a second symbol beside it, a definition with @@@ is itself
// renamed with @@, an undefined reference with one @ is renamed in place, and an undefined
// reference with @@ is refused.
TEST_F(ElfLayer, FrobSymbolAppliesVersionedNames) {
  subseg_set(data_section, 0);
  // Four bytes in front of def give it the value 4, so an alias whose value was left at zero would
  // be noticed.
  frag_more(4);
  asm_symbol* def = colon("def");
  S_SET_EXTERNAL(def);
  elf_s_set_other(def, STV_HIDDEN);
  run(obj_elf_symver, 0, "def, def@V1");
  int punt = 0;
  elf_frob_symbol(def, &punt);
  asm_symbol* alias = symbol_find("def@V1");
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(S_GET_SEGMENT(alias), data_section);
  EXPECT_EQ(symbol_get_frag(alias), symbol_get_frag(def));
  EXPECT_EQ(S_GET_VALUE(alias), 4u);
  EXPECT_TRUE(S_IS_EXTERNAL(alias));
  EXPECT_EQ(elf_s_get_other(alias), STV_HIDDEN);
  // The alias is an addition: the original symbol keeps its plain name.
  EXPECT_STREQ(S_GET_NAME(def), "def");

  asm_symbol* three = colon("three");
  run(obj_elf_symver, 0, "three, three@@@V3");
  elf_frob_symbol(three, &punt);
  // The label made three a definition, so @@@ turns into @@, the default version; for a mere
  // reference it turns into a single @, as vused shows in the next test.
  EXPECT_STREQ(S_GET_NAME(three), "three@@V3");

  asm_symbol* ref = symbol_find_or_make("ref");
  run(obj_elf_symver, 0, "ref, ref@V2");
  elf_frob_symbol(ref, &punt);
  EXPECT_STREQ(S_GET_NAME(ref), "ref@V2");
  // The same punt variable went through all three calls, so this shows that none of them asked for
  // its symbol to be dropped.
  EXPECT_EQ(punt, 0);

  asm_symbol* dflt = symbol_find_or_make("dflt");
  run(obj_elf_symver, 0, "dflt, dflt@@V2");
  const std::string out = messages_of([&] { elf_frob_symbol(dflt, &punt); });
  EXPECT_TRUE(has(out, "Error: invalid attempt to declare external version name as default in "
                       "symbol `dflt@@V2'"))
      << out;
  // Besides the error, the refused symbol is marked to be left out of the output.
  EXPECT_EQ(punt, 1);
}

// Two pairs of symbols are referred to but not defined, and one of each pair is marked. The weak
// one is kept by the plain used mark, the versioned one by the mark for use in a relocation.
TEST_F(ElfLayer, UnusedWeakAndVersionedReferencesLeaveTheChain) {
  run(obj_elf_weak, 0, "unused, used");
  symbol_mark_used(symbol_find("used"));
  run(obj_elf_symver, 0, "vref, vref@@@V");
  run(obj_elf_symver, 0, "vused, vused@@@V");
  symbol_mark_used_in_reloc(symbol_find("vused"));
  elf_frob_file_before_adjust();
  // Walks the chain itself, because being on it is exactly what the pass changes.
  auto on_chain = [](const char* name) {
    for (asm_symbol* s = symbol_rootP; s != nullptr; s = symbol_next(s))
      if (strcmp(S_GET_NAME(s), name) == 0) return true;
    return false;
  };
  EXPECT_FALSE(on_chain("unused"));
  EXPECT_TRUE(on_chain("used"));
  EXPECT_FALSE(on_chain("vref"));
  EXPECT_TRUE(on_chain("vused"));
  // A reference takes the plain version out of "@@@".
  EXPECT_STREQ(symbol_get_obj(symbol_find("vused"))->versioned_name, "vused@V");
  // Removal has to leave the remaining links and both ends of the chain consistent, so the check
  // is given the first and the last symbol.
  verify_symbol_chain(symbol_rootP, symbol_lastP);
}

// Sections .a and .b name the same signature g and must share one group section, while .c has h to
// itself and is COMDAT. The directives only record the membership; elf_adjust_symtab then makes
// the group sections.
TEST_F(ElfLayer, GroupListsAndGroupSections) {
  run(obj_elf_section, 0, ".a,\"aG\",@progbits,g");
  obx_section* a = now_seg;
  run(obj_elf_section, 0, ".b,\"aG\",@progbits,g");
  obx_section* b = now_seg;
  run(obj_elf_section, 0, ".c,\"aG\",@progbits,h,comdat");
  obx_section* c = now_seg;
  elf_adjust_symtab();

  std::vector<obx_section*> groups;
  // Group sections are picked out by their ELF type, in the order of the output's section list, so
  // g's group comes at index 0 and h's at index 1.
  for (obx_section* s = stdoutput->sections; s != nullptr; s = s->next)
    if (elf_section_info_of(s)->header.sh_type == SHT_GROUP) groups.push_back(s);
  ASSERT_EQ(groups.size(), 2u);
  // The head is the last member seen; the list ends with the first.
  EXPECT_EQ(elf_section_info_of(groups[0])->next_in_group, b);
  EXPECT_EQ(elf_section_info_of(b)->next_in_group, a);
  EXPECT_EQ(elf_section_info_of(a)->next_in_group, nullptr);
  // A group section holds one 4-byte flag word and one 4-byte section index for each member: 4 + 2
  // * 4 = 12 here, and 4 + 4 = 8 for the group of .c below.
  EXPECT_EQ(groups[0]->size, 12u);
  EXPECT_EQ(groups[0]->flags, SEC_READONLY | SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_GROUP);
  // A power of 2 means 4-byte alignment, which suits the 4-byte words of the contents.
  EXPECT_EQ(groups[0]->alignment_power, 2u);
  EXPECT_STREQ(groups[0]->name, ".group");
  EXPECT_NE(groups[0]->contents, nullptr);
  // No symbol g existed: a local one in the group section signs it.
  obx_symbol* sig = elf_section_info_of(groups[0])->group_signature_symbol;
  ASSERT_NE(sig, nullptr);
  EXPECT_STREQ(sig->name, "g");
  EXPECT_EQ(sig->section, groups[0]);
  EXPECT_EQ(symbol_get_obj(symbol_find("g"))->local, 1);

  EXPECT_EQ(elf_section_info_of(groups[1])->next_in_group, c);
  EXPECT_EQ(groups[1]->size, 8u);
  // The flags are those of the first group plus SEC_LINK_ONCE, which is how the library's section
  // marks a COMDAT group.
  EXPECT_EQ(groups[1]->flags, SEC_READONLY | SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_GROUP |
                                  SEC_LINK_ONCE);
  EXPECT_NE(groups[0], groups[1]);
}

// One assembly source and what must come of it. The name also becomes part of the test's name, and
// the groups text has "COMDAT " before the signature of a COMDAT group.
struct group_case {
  const char* name;
  const char* source;
  const char* groups;    // llvm-readelf -g, as "SIGNATURE: members" lines
  const char* warning;   // "" for none
};

std::string groups_of(const std::string& path) {
  std::istringstream in(readelf(path, {"-g"}));
  std::string out, line;
  // Captures the kind and the signature. llvm-readelf prints (unknown) when the flag word lacks
  // the COMDAT bit, so that is the ordinary group here and not a failure.
  const std::regex head(R"(^(COMDAT|\(unknown\)) group section \[\s*\d+\] `\.group' \[([^\]]*)\])");
  // The digits required in the brackets keep the column heading "[Index] Name" from being taken
  // for a member.
  const std::regex member(R"(^\s*\[\s*\d+\]\s+(\S+)\s*$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, head)) {
      // The newline goes before every group but the first, so expected texts have none at the end.
      if (!out.empty()) out += "\n";
      out += (m[1] == "COMDAT" ? "COMDAT " : "") + m[2].str() + ":";
    } else if (std::regex_match(line, m, member)) {
      out += " " + m[1].str();
    }
  }
  return out;
}

// One COMDAT member makes the whole group COMDAT with a warning, whichever member comes first.
// Returning to .a must not enter it in its group twice. The ? flag takes over the group of the
// section current at that point, so .c gets g by way of .b.
const group_case group_cases[] = {
    {"two members and a second group",
     ".section .a,\"aG\",@progbits,g\n.long 1\n.section .b,\"aG\",@progbits,g\n.long 2\n"
     ".section .c,\"aG\",@progbits,h\n.long 3\n",
     "g: .a .b\nh: .c", ""},
    {"all members comdat",
     ".section .a,\"aG\",@progbits,g,comdat\n.section .b,\"awG\",@progbits,g,comdat\n",
     "COMDAT g: .a .b", ""},
    {"only the last made is comdat",
     ".section .a,\"aG\",@progbits,g\n.section .b,\"aG\",@progbits,g,comdat\n", "COMDAT g: .a .b",
     "Warning: assuming all members of group `g' are COMDAT"},
    {"only the first made is comdat",
     ".section .a,\"aG\",@progbits,g,comdat\n.section .b,\"aG\",@progbits,g\n", "COMDAT g: .a .b",
     "Warning: assuming all members of group `g' are COMDAT"},
    {"named again, a member is counted once",
     ".section .a,\"aG\",@progbits,g\n.long 1\n.text\n.section .a,\"aG\",@progbits,g\n.long 2\n",
     "g: .a", ""},
    {"question mark members",
     ".section .a,\"axG\",@progbits,g,comdat\n.section .b,\"a?\"\n.section .c,\"a?\"\n",
     "COMDAT g: .a .b .c", ""},
};

class Groups : public ::testing::TestWithParam<group_case> {};

TEST_P(Groups, AsLlvmReadelfShowsThem) {
  scratch_dir dir;
  const write_test::assembly a = write_test::assemble(dir, GetParam().source);
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(groups_of(dir.file("t.o")), GetParam().groups);
  // Silence needs its own comparison: every text contains the empty string, so a substring check
  // would accept any message.
  if (*GetParam().warning == '\0')
    EXPECT_EQ(a.run.err, "");
  else
    EXPECT_TRUE(has(a.run.err, GetParam().warning)) << a.run.err;
  // The library refuses a group section whose size does not fit its members.
  EXPECT_EQ(run_program(dir.path(), korvo_test::llvm_tool("ld.lld"),
                        {"-m", "elf32ppc", "-r", "t.o", "-o", "/dev/null"})
                .status,
            0);
}

INSTANTIATE_TEST_SUITE_P(Sources, Groups, ::testing::ValuesIn(group_cases),
                         [](const ::testing::TestParamInfo<group_case>& info) {
                           std::string n;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "question mark members" becomes "question_mark_members".
                           // Case names must therefore still differ once their punctuation is
                           // replaced.
                           for (const char* p = info.param.name; *p != '\0'; p++)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// Only f has a symbol that can sign its group. The other three signatures each get a new local
// symbol, and the last column of the symbol rows tells the cases apart: .text.f for the existing
// symbol, .group for one made by the pass.
TEST(GroupSignatures, DefinedSymbolOrANewLocalOne) {
  scratch_dir dir;
  const write_test::assembly a = write_test::assemble(
      dir,
      ".section .text.f,\"axG\",@progbits,f,comdat\n.globl f\n.type f,@function\nf: blr\n"
      ".section .a,\"aG\",@progbits,g\n.long 1\n"
      // A local label's small record is in no chain: a symbol is made.
      ".section .d,\"aG\",@progbits,.Lgrp\n.Lgrp: .long 4\n"
      // A weak reference nobody used has left the chain by now.
      ".weak w\n.section .e,\"aG\",@progbits,w\n.long 5\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  EXPECT_EQ(groups_of(dir.file("t.o")), "COMDAT f: .text.f\ng: .a\n.Lgrp: .d\nw: .e");
  EXPECT_EQ(symbol_rows(dir.file("t.o"), "f"), "00000000 0 FUNC GLOBAL DEFAULT .text.f");
  EXPECT_EQ(symbol_rows(dir.file("t.o"), "g"), "00000000 0 NOTYPE LOCAL DEFAULT .group");
  EXPECT_EQ(symbol_rows(dir.file("t.o"), ".Lgrp"), "00000000 0 NOTYPE LOCAL DEFAULT .group");
  EXPECT_EQ(symbol_rows(dir.file("t.o"), "w"), "00000000 0 NOTYPE LOCAL DEFAULT .group");
}

// Both objects define the global f and its data, which would be a duplicate definition if the
// linker did not discard the second COMDAT group.
TEST(GroupSignatures, TwoObjectsWithOneComdatGroupLinkToOneCopy) {
  scratch_dir dir;
  const std::string common =
      ".section .text.f,\"axG\",@progbits,f,comdat\n.globl f\n.type f,@function\nf: li 3,1\nblr\n"
      ".section .data.f,\"awG\",@progbits,f,comdat\n.long 42\n.text\n";
  // The shared text ends with .text, so each caller lands outside the group and survives when the
  // group is discarded.
  dir.write("a.s", common + ".globl _start\n_start: bl f\nblr\n");
  dir.write("b.s", common + ".globl other\nother: bl f\nblr\n");
  for (const char* name : {"a", "b"}) {
    const korvo_test::run_result r = korvo_test::run_korvo(
        dir.path(), {std::string(name) + ".s", "-o", std::string(name) + ".o"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const korvo_test::run_result link = run_program(
      dir.path(), korvo_test::llvm_tool("ld.lld"),
      {"-m", "elf32ppc", "-e", "0", "a.o", "b.o", "-o", "prog"});
  ASSERT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(link.err, "");
  // One f, one copy of its data: 8 bytes of code, 4 of data.
  const std::string syms = readelf(dir.file("prog"), {"-s"});
  size_t count = 0;
  // The name ends its row in the symbol listing, so the space before and the newline after match f
  // alone and not names that merely contain the letter.
  for (size_t at = syms.find(" f\n"); at != std::string::npos; at = syms.find(" f\n", at + 1))
    count++;
  EXPECT_EQ(count, 1u) << syms;
  const std::string sections = readelf(dir.file("prog"), {"-S", "-W"});
  // The linker gathers .data.f into .data. The pattern passes over the address and offset columns
  // to the size, which is 000004 for one .long and would be 000008 with both copies.
  EXPECT_TRUE(std::regex_search(sections, std::regex(R"(\.data\s+PROGBITS\s+\S+\s+\S+\s+000004 )")))
      << sections;
}

}  // namespace
