// The final link's pass over one input, through the test link client:
// .ctors copied in reverse into .init_array, references into discarded
// COMDAT copies (reported from code, redirected from debugging sections,
// left alone in the frame and stabs tables), relocations at places an
// edited .eh_frame deleted, symbols that adding left out, and local
// symbols that only relocations need. ld.lld does none of these the same
// way, so the outputs are checked against the rules themselves, read back
// with llvm-readobj and llvm-readelf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-sections.h"
#include "obx/link.h"
#include "obx/link/elf-final-link.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;

const elf_backend_record* record_of(const obx_target* vec) {
  return static_cast<const elf_backend_record*>(vec->backend_data);
}

// The AmigaOS vector, whose final link and relocation hook are the real
// ones.
const obx_target* relocatable_vector() { return &obx_elf32_amigaos_vec; }

// The same with a back end that would report every reference into a
// discarded section, so that only the exemptions keep one quiet.
uint32_t always_complain(obx_section*) { return 3; }
const obx_target* complaining_vector() {
  static const elf_backend_record bed = [] {
    elf_backend_record b = *record_of(relocatable_vector());
    b.action_discarded = always_complain;
    return b;
  }();
  static const obx_target vec = [] {
    obx_target v = *relocatable_vector();
    v.backend_data = &bed;
    return v;
  }();
  return &vec;
}

// The same without a relocate_section: a back end that has none.
const obx_target* no_relocate_vector() {
  static const elf_backend_record bed = [] {
    elf_backend_record b = *record_of(relocatable_vector());
    b.relocate_section = nullptr;
    return b;
  }();
  static const obx_target vec = [] {
    obx_target v = *relocatable_vector();
    v.backend_data = &bed;
    return v;
  }();
  return &vec;
}

class Fixtures {
 public:
  std::string path(const std::string& name) const { return dir_.path(name); }
  void mc(const std::string& name, const std::string& source) {
    const std::string s = dir_.file(name + ".s", source);
    const auto r = run_tool(llvm_tool("llvm-mc") + " -triple=powerpc-unknown-linux-gnu " +
                            "-filetype=obj " + s + " -o " + path(name + ".o"));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void yaml(const std::string& name, const std::string& text) {
    const std::string y = dir_.file(name + ".yaml", text);
    const auto r = run_tool(llvm_tool("yaml2obj") + " " + y + " -o " + path(name + ".o"));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // A C++ unit with debugging information and unwind tables, at the given
  // optimisation.
  void cxx(const std::string& name, const std::string& source, const std::string& opt) {
    const std::string cc = dir_.file(name + ".cc", source);
    const auto r = run_tool(llvm_tool("clang++") + " --target=powerpc-unknown-linux-gnu " + opt +
                            " -g -gdwarf-4 -fno-pic -fno-addrsig -fexceptions -funwind-tables"
                            " -I " + dir_.dir() + " -c " + cc + " -o " + path(name + ".o"));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void file(const std::string& name, const std::string& text) { dir_.file(name, text); }

 private:
  obx_testing::scratch_dir dir_{"elf-link-input"};
};

// "offset type symbol addend" per relocation of the named relocation
// section, as llvm-readobj lists them.
std::vector<std::string> relocations(const std::string& file, const std::string& section) {
  const auto r = run_tool(llvm_tool("llvm-readobj") + " -r " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    line = line.substr(first);
    if (line.rfind("Section (", 0) == 0) {
      inside = line.find(") " + section + " {") != std::string::npos;
      continue;
    }
    if (line == "}") {
      inside = false;
      continue;
    }
    if (inside) out.push_back(line);
  }
  return out;
}

// The r_info words of a relocation section, as llvm-readelf prints them.
std::vector<std::string> relocation_infos(const std::string& file, const std::string& section) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -r -W " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Relocation section '", 0) == 0) {
      inside = line.find("'" + section + "'") != std::string::npos;
      continue;
    }
    std::istringstream words(line);
    std::string offset, info;
    if (inside && words >> offset >> info && offset.size() == 8 &&
        offset.find_first_not_of("0123456789abcdef") == std::string::npos)
      out.push_back(info);
  }
  return out;
}

// "type bind ndx name" per .symtab entry.
std::vector<std::string> symbols(const std::string& file) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -s -W " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (!(words >> num >> value >> size >> type >> bind >> vis >> ndx)) continue;
    if (num.empty() || num.back() != ':' || num == "Num:" || num == "0:") continue;
    std::getline(words >> std::ws, name);
    out.push_back(type + " " + bind + " " + ndx + " " + name);
  }
  return out;
}

bool has_event(const LinkClient& c, const std::string& text) {
  return std::find(c.events().begin(), c.events().end(), text) != c.events().end();
}

bool has_event_starting(const LinkClient& c, const std::string& prefix) {
  return std::any_of(c.events().begin(), c.events().end(),
                     [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
}

link_client::section_rule rule(std::vector<std::string> sections, bool by_name = false) {
  link_client::section_rule r;
  r.sections = std::move(sections);
  r.by_name = by_name;
  return r;
}

// A .ctors-like section of three words with relocations against two
// globals and the .text section symbol; RELOCS drops the last one.
std::string constructors_yaml(const std::string& name, int relocs) {
  std::string y = R"(--- !ELF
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
    Content: "4e8000204e8000204e800020"
  - Name: NAME
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Content: "111111112222222233333333"
  - Name: .relaNAME
    Type: SHT_RELA
    Info: NAME
    Relocations:
      - Offset: 0
        Symbol: f1
        Type: R_PPC_ADDR32
      - Offset: 4
        Symbol: f2
        Type: R_PPC_ADDR32
)";
  if (relocs == 3)
    y += R"(      - Offset: 8
        Symbol: .text
        Type: R_PPC_ADDR32
        Addend: 8
)";
  y += R"(Symbols:
  - Name: .text
    Type: STT_SECTION
    Section: .text
  - Name: f1
    Section: .text
    Binding: STB_GLOBAL
  - Name: f2
    Section: .text
    Value: 4
    Binding: STB_GLOBAL
)";
  for (size_t at; (at = y.find("NAME")) != std::string::npos;) y.replace(at, 4, name);
  return y;
}

link_client::layout init_array_table(const std::string& name) {
  link_client::layout t;
  t.sections = {{".text", std::nullopt, 0, {rule({".text"})}},
                {".init_array", std::nullopt, 0, {rule({name})}}};
  return t;
}

TEST(ConstructorsInInitArray, CopiedInReverseWithMirroredRelocations) {
  struct row {
    const char* name;
    bool reversed;
  };
  for (const row& r : {row{".ctors", true}, row{".ctors.00100", true}, row{".ctorsX", false}}) {
    SCOPED_TRACE(r.name);
    Fixtures f;
    f.yaml("c", constructors_yaml(r.name, 3));
    LinkClient client(relocatable_vector(), output_kind::relocatable);
    client.add_input(f.path("c.o"));
    ASSERT_TRUE(client.link(init_array_table(r.name), f.path("out.o")))
        << testing::PrintToString(client.events());
    if (r.reversed) {
      EXPECT_EQ(link_client::readelf_section_hex(f.path("out.o"), ".init_array"),
                "333333332222222211111111");
      EXPECT_EQ(relocations(f.path("out.o"), ".rela.init_array"),
                (std::vector<std::string>{"0x8 R_PPC_ADDR32 f1 0x0", "0x4 R_PPC_ADDR32 f2 0x0",
                                          "0x0 R_PPC_ADDR32 .text 0x8"}));
    } else {
      EXPECT_EQ(link_client::readelf_section_hex(f.path("out.o"), ".init_array"),
                "111111112222222233333333");
      EXPECT_EQ(relocations(f.path("out.o"), ".rela.init_array"),
                (std::vector<std::string>{"0x0 R_PPC_ADDR32 f1 0x0", "0x4 R_PPC_ADDR32 f2 0x0",
                                          "0x8 R_PPC_ADDR32 .text 0x8"}));
    }
  }
}

TEST(ConstructorsInInitArray, TooFewRelocationsForTheSize) {
  Fixtures f;
  f.yaml("c", constructors_yaml(".ctors", 2));
  LinkClient client(relocatable_vector(), output_kind::relocatable);
  client.add_input(f.path("c.o"));
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(client.link(init_array_table(".ctors"), f.path("out.o")));
  EXPECT_TRUE(has_event(client, "error_handler: error: " + f.path("c.o") +
                                    ": size of section .ctors is not multiple of address size"))
      << testing::PrintToString(client.events());
  EXPECT_EQ(obx_get_error(), obx_error_on_input);
  EXPECT_TRUE(has_event_starting(client, "client: the final link failed: Error reading " +
                                             f.path("c.o") + ": File in wrong format"))
      << testing::PrintToString(client.events());
}

// Two copies of the group g; the second input refers to its own copy
// from the sections that each test adds.
constexpr char group_g[] =
    ".section .text.g,\"axG\",@progbits,g,comdat\n.globl g\n.type g,@function\ng:\n.Lg:\n"
    " nop\n blr\n";

link_client::layout group_table() {
  link_client::layout t;
  t.sections = {{".text", std::nullopt, 0, {rule({".text"}), rule({".text.*"}, true)}},
                {".data", std::nullopt, 0, {rule({".data"})}},
                {".eh_frame", std::nullopt, 0, {rule({".eh_frame"})}},
                {".debug_info", std::nullopt, 0, {rule({".debug_info"})}},
                {".stab", std::nullopt, 0, {rule({".stab"})}}};
  return t;
}

TEST(DiscardedCopies, ReferenceFromCodeIsReported) {
  Fixtures f;
  f.mc("a", group_g);
  f.mc("b", std::string(".text\n.globl h\nh:\n blr\n .long .Lg\n") + group_g);
  LinkClient client(relocatable_vector(), output_kind::relocatable);
  client.add_input(f.path("a.o"));
  client.add_input(f.path("b.o"));
  EXPECT_FALSE(client.link(group_table(), f.path("out.o")));
  EXPECT_TRUE(has_event(client, "einfo: `.text.g' referenced in section `.text' of " +
                                    f.path("b.o") + ": defined in discarded section `.text.g' of " +
                                    f.path("b.o")))
      << testing::PrintToString(client.events());
  EXPECT_TRUE(client.failed());
}

TEST(DiscardedCopies, DebugReferencesGoToTheKeptCopyAndTablesAreLeftAlone) {
  Fixtures f;
  // Both copies define the same symbols: their section symbol too.
  f.mc("a", std::string(".text\n.globl h\nh:\n blr\n") + group_g +
                ".section .debug_info,\"\",@progbits\n .long .Lg\n");
  f.mc("b", std::string(group_g) +
                ".section .debug_info,\"\",@progbits\n .long .Lg+4\n .long g\n"
                ".section .eh_frame,\"a\",@progbits\n .long .Lg\n"
                ".section .stab,\"\",@progbits\n .long 0\n .long 0\n .long .Lg\n");
  LinkClient client(relocatable_vector(), output_kind::relocatable);
  client.add_input(f.path("a.o"));
  client.add_input(f.path("b.o"));
  ASSERT_TRUE(client.link(group_table(), f.path("out.o")))
      << testing::PrintToString(client.events());
  EXPECT_FALSE(has_event_starting(client, "einfo:")) << testing::PrintToString(client.events());

  // The kept copy is a's, in an output section of its own.
  EXPECT_EQ(relocations(f.path("out.o"), ".rela.debug_info"),
            (std::vector<std::string>{"0x0 R_PPC_ADDR32 .text.g 0x0",
                                      "0x4 R_PPC_ADDR32 .text.g 0x4", "0x8 R_PPC_ADDR32 g 0x0"}));
  obx_section* b_copy = obx_get_section_by_name(client.input("b.o"), ".text.g");
  ASSERT_NE(b_copy, nullptr);
  EXPECT_EQ(b_copy->kept_section, obx_get_section_by_name(client.input("a.o"), ".text.g"));
}

TEST(DiscardedCopies, ActionsAndExemptions) {
  struct row {
    const char* name;
    uint32_t flags;
    uint32_t generic;
    uint32_t powerpc;
  };
  for (const row& r : {row{".text", SEC_CODE, 3, 3}, row{".data", SEC_DATA, 3, 3},
                       row{".debug_info", SEC_DEBUGGING, 2, 2}, row{".eh_frame", 0, 0, 0},
                       row{".gcc_except_table", 0, 0, 0}, row{".got2", SEC_DATA, 3, 0},
                       row{".fixup", SEC_DATA, 3, 0}}) {
    SCOPED_TRACE(r.name);
    obx_section sec{};
    sec.name = r.name;
    sec.flags = r.flags;
    EXPECT_EQ(_obx_elf_default_action_discarded(&sec), r.generic);
    EXPECT_EQ(record_of(&obx_elf32_little_generic_vec)->action_discarded(&sec),
              r.generic);
    EXPECT_EQ(record_of(&obx_elf32_amigaos_vec)->action_discarded(&sec), r.powerpc);
    EXPECT_EQ(ppc_elf_action_discarded(&sec), r.powerpc);
  }

  // Stabs and .eh_frame that were parsed for editing are exempt, merged
  // sections are not; a back end may exempt more.
  for (unsigned kind = 0; kind <= 4; ++kind) {
    obx_section sec{};
    sec.name = ".x";
    sec.info_kind = kind;
    EXPECT_EQ(elf_section_ignore_discarded_relocs(&sec), kind == 1 || kind == 3) << kind;
  }
  static elf_backend_record bed = *record_of(&obx_elf32_amigaos_vec);
  bed.ignore_discarded_relocs = [](obx_section* s) { return std::strcmp(s->name, ".y") == 0; };
  obx_target vec = obx_elf32_amigaos_vec;
  vec.backend_data = &bed;
  obx_testing::obx_ptr owner(obx_testing::new_fake_obx(&vec));
  obx_section x{}, y{};
  x.name = ".x";
  y.name = ".y";
  x.owner = y.owner = owner.get();
  EXPECT_FALSE(elf_section_ignore_discarded_relocs(&x));
  EXPECT_TRUE(elf_section_ignore_discarded_relocs(&y));
}

TEST(DiscardedCopies, KeptSectionOfTheSameSizeAndSymbols) {
  Fixtures f;
  f.mc("a", group_g);
  f.mc("b", group_g);
  // The same group with one more instruction.
  f.mc("c",
       ".section .text.g,\"axG\",@progbits,g,comdat\n.globl g\n.type g,@function\ng:\n nop\n"
       " nop\n blr\n");
  f.mc("lo1", ".section .gnu.linkonce.t.k,\"ax\",@progbits\n.globl k\nk:\n blr\n");
  f.mc("lo2", ".section .gnu.linkonce.t.k,\"ax\",@progbits\n.globl k\nk:\n blr\n");
  LinkClient client(relocatable_vector(), output_kind::relocatable);
  for (const char* in : {"a.o", "b.o", "c.o", "lo1.o", "lo2.o"}) client.add_input(f.path(in));
  link_client::layout t = group_table();
  t.sections[0].rules.push_back(rule({".gnu.linkonce.t.*"}));
  ASSERT_TRUE(client.prepare(t, f.path("out.o"))) << testing::PrintToString(client.events());

  obx_section* a_group = obx_get_section_by_name(client.input("a.o"), ".group");
  obx_section* a_text = obx_get_section_by_name(client.input("a.o"), ".text.g");
  obx_section* b_text = obx_get_section_by_name(client.input("b.o"), ".text.g");
  obx_section* c_text = obx_get_section_by_name(client.input("c.o"), ".text.g");
  ASSERT_NE(a_group, nullptr);
  ASSERT_EQ(b_text->kept_section, a_group);
  EXPECT_EQ(match_group_member(b_text, a_group, &client.info()), a_text);
  EXPECT_EQ(_obx_elf_check_kept_section(b_text, &client.info()), a_text);
  EXPECT_EQ(b_text->kept_section, a_text);
  // Asked again, the member found is the answer.
  EXPECT_EQ(_obx_elf_check_kept_section(b_text, &client.info()), a_text);

  // A copy of another size has no kept section, and keeps none.
  ASSERT_EQ(c_text->kept_section, a_group);
  EXPECT_EQ(match_group_member(c_text, a_group, &client.info()), a_text);
  EXPECT_EQ(_obx_elf_check_kept_section(c_text, &client.info()), nullptr);
  EXPECT_EQ(c_text->kept_section, nullptr);

  // A link-once section is its own kept section.
  obx_section* lo1 = obx_get_section_by_name(client.input("lo1.o"), ".gnu.linkonce.t.k");
  obx_section* lo2 = obx_get_section_by_name(client.input("lo2.o"), ".gnu.linkonce.t.k");
  ASSERT_EQ(lo2->kept_section, lo1);
  EXPECT_EQ(_obx_elf_check_kept_section(lo2, &client.info()), lo1);
  EXPECT_EQ(_obx_elf_check_kept_section(lo1, &client.info()), nullptr);
}

// An inline function that two units share, each with debugging
// information that refers to its copy.
constexpr char inline_header[] = R"(int helper(int);
__attribute__((noinline)) inline int twice(int x) { return helper(x) * 2 + 1; }
)";
constexpr char inline_unit1[] = R"(#include "inline.h"
int helper(int x) { return x - 4; }
int first(int x) { return twice(x) + 1; }
)";
constexpr char inline_unit2[] = R"(#include "inline.h"
int second(int x) { return twice(x) + 2; }
)";
constexpr char inline_copy[] = ".text._Z5twicei";

link_client::layout debug_table() {
  link_client::layout t;
  t.sections = {{".text", std::nullopt, 0, {rule({".text"}), rule({".text.*"}, true)}},
                {".eh_frame", std::nullopt, 0, {rule({".eh_frame"})}},
                {".debug", std::nullopt, 0, {rule({".debug_*"}, true)}}};
  t.discard = {{"*", {".comment", ".note.GNU-stack"}}};
  return t;
}

// Relocation lines of a relocation section that name the inline copy.
size_t naming_the_copy(const std::vector<std::string>& lines) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(std::string(" ") + inline_copy + " ") != std::string::npos;
  }));
}

// The second unit's copy is discarded. At -O0 and -O1 the copies differ
// in size (checked), so no kept copy stands in for it: each relocation of
// the second unit's debugging sections against it is deleted, and the
// input's and the output's relocation sections each lose its entry. Built
// alike, the copies are of one size, and those references go to the kept
// copy instead, every entry kept. The unit's FDE for its copy is no
// debugging entry: with no kept copy its relocation stays as type 0 with
// addend 0 (as in ld.lld -r's output); with one, the debugging sections
// before it have already put the kept copy in the input's slot for that
// section symbol, and it follows.
TEST(DiscardedCopies, RelocatableDebugReferencesDeletedOrRedirected) {
  struct row {
    const char* what;
    const char* second_opt;
    bool deleted;
  };
  for (const row& r : {row{"sizes differ", "-O1", true}, row{"same size", "-O0", false}}) {
    SCOPED_TRACE(r.what);
    Fixtures f;
    f.file("inline.h", inline_header);
    f.cxx("u1", inline_unit1, "-O0");
    f.cxx("u2", inline_unit2, r.second_opt);
    LinkClient client(relocatable_vector(), output_kind::relocatable);
    client.add_input(f.path("u1.o"));
    client.add_input(f.path("u2.o"));
    ASSERT_TRUE(client.link(debug_table(), f.path("out.o")))
        << testing::PrintToString(client.events());
    EXPECT_FALSE(has_event_starting(client, "einfo:")) << testing::PrintToString(client.events());
    obx_section* kept = obx_get_section_by_name(client.input("u1.o"), inline_copy);
    obx_section* gone = obx_get_section_by_name(client.input("u2.o"), inline_copy);
    ASSERT_TRUE(kept != nullptr && gone != nullptr);
    ASSERT_TRUE(obx_is_abs_section(gone->output_section));
    EXPECT_EQ(kept->size != gone->size, r.deleted);

    size_t total_deleted = 0;
    for (const char* name :
         {".debug_info", ".debug_loc", ".debug_ranges", ".debug_frame", ".debug_line"}) {
      SCOPED_TRACE(name);
      // An unoptimised unit has no location lists.
      obx_section* sec = obx_get_section_by_name(client.input("u2.o"), name);
      if (sec == nullptr) continue;
      const std::string rela = std::string(".rela") + name;
      const std::vector<std::string> in1 = relocations(f.path("u1.o"), rela);
      const std::vector<std::string> in2 = relocations(f.path("u2.o"), rela);
      const std::vector<std::string> out = relocations(f.path("out.o"), rela);
      const size_t refs = naming_the_copy(in2);
      total_deleted += refs;
      const size_t deleted = r.deleted ? refs : 0;
      EXPECT_EQ(out.size(), in1.size() + in2.size() - deleted) << testing::PrintToString(out);
      // What names the copy now names the kept one, in its own section.
      EXPECT_EQ(naming_the_copy(out), naming_the_copy(in1) + refs - deleted);
      // The input's relocation header and count went down alike.
      ASSERT_NE(_obx_elf_single_rel_hdr(sec), nullptr);
      EXPECT_EQ(sec->reloc_count, in2.size() - deleted);
      EXPECT_EQ(_obx_elf_single_rel_hdr(sec)->sh_size, 12 * (in2.size() - deleted));
    }
    // The fixture is what the test is about.
    EXPECT_GE(total_deleted, 4u);

    const std::vector<std::string> eh1 = relocations(f.path("u1.o"), ".rela.eh_frame");
    const std::vector<std::string> eh2 = relocations(f.path("u2.o"), ".rela.eh_frame");
    const std::vector<std::string> eh = relocations(f.path("out.o"), ".rela.eh_frame");
    ASSERT_EQ(naming_the_copy(eh2), 1u);
    EXPECT_EQ(eh.size(), eh1.size() + eh2.size()) << testing::PrintToString(eh);
    EXPECT_EQ(naming_the_copy(eh), naming_the_copy(eh1) + (r.deleted ? 0 : 1))
        << testing::PrintToString(eh);
    EXPECT_EQ(std::count_if(eh.begin(), eh.end(),
                            [](const std::string& l) {
                              return l.find(" R_PPC_NONE - 0x0") != std::string::npos;
                            }),
              r.deleted ? 1 : 0)
        << testing::PrintToString(eh);
    // Not --all: llvm-readelf cannot decode an R_PPC_NONE in .eh_frame and
    // warns on ld.lld -r's output alike.
    const auto readelf =
        run_tool(llvm_tool("llvm-readelf") + " -h -S -r -s -g -W " + f.path("out.o"));
    EXPECT_EQ(readelf.status, 0);
    EXPECT_EQ(readelf.err, "");
  }
}

TEST(DeletedPlaces, BecomeNullRelocationsAtThePreviousOffset) {
  // b's frame entry for its copy of g goes with that copy; its relocation
  // stays, as a null one right behind the entry before it. The entry
  // refers to the discarded copy, which the edited .eh_frame may do even
  // when the back end would report such references everywhere.
  Fixtures f;
  constexpr char cfi_g[] =
      ".section .text.g,\"axG\",@progbits,g,comdat\n.globl g\n.type g,@function\ng:\n"
      " .cfi_startproc\n blr\n .cfi_endproc\n";
  f.mc("a", cfi_g);
  f.mc("b", std::string(".text\n.globl _start\n_start:\n .cfi_startproc\n blr\n .cfi_endproc\n") +
                cfi_g);
  LinkClient client(complaining_vector(), output_kind::executable);
  client.info().emit_relocations = 1;
  client.add_input(f.path("a.o"));
  client.add_input(f.path("b.o"));
  link_client::layout t = group_table();
  t.sections[0].address = 0x10000000;
  t.sections[0].rules[1].by_name = false;
  t.entry = "_start";
  ASSERT_TRUE(client.link(t, f.path("out"))) << testing::PrintToString(client.events());
  EXPECT_FALSE(has_event_starting(client, "einfo:")) << testing::PrintToString(client.events());

  const std::vector<std::string> rel = relocations(f.path("out"), ".rela.eh_frame");
  ASSERT_EQ(rel.size(), 3u) << testing::PrintToString(rel);
  // a's entry, b's entry for _start, then the entry that went.
  EXPECT_NE(rel[0].find(" R_PPC_REL32 "), std::string::npos) << rel[0];
  EXPECT_NE(rel[1].find(" R_PPC_REL32 "), std::string::npos) << rel[1];
  const std::string previous_offset = rel[1].substr(0, rel[1].find(' '));
  EXPECT_EQ(rel[2], previous_offset + " R_PPC_NONE - 0x0");
}

// A group whose signature is SIG: a global, a local or the member's
// section symbol.
constexpr char signature_yaml[] = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .group
    Type: SHT_GROUP
    Info: SIG
    Members:
      - SectionOrType: GRP_COMDAT
      - SectionOrType: .text.g
  - Name: .text.g
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR, SHF_GROUP ]
    AddressAlign: 4
    Content: "4e8000204e800020"
Symbols:
  - Name: .text.g
    Type: STT_SECTION
    Section: .text.g
  - Name: lsig
    Section: .text.g
    Value: 4
  - Name: gsig
    Section: .text.g
    Binding: STB_GLOBAL
)";

// The symbol-table index of the first symbol of that name (a section
// symbol goes by its section's name); -1 when there is none.
long symbol_index(const std::string& file, const std::string& name) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -s -W " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string num, value, size, type, bind, vis, ndx, sym;
    if (!(words >> num >> value >> size >> type >> bind >> vis >> ndx)) continue;
    std::getline(words >> std::ws, sym);
    if (!num.empty() && num.back() == ':' && sym == name) return std::stol(num);
  }
  return -1;
}

// The info field of the named section's header.
long section_info(const std::string& file, const std::string& name) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -S -W " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const size_t close = line.find(']');
    if (close == std::string::npos) continue;
    std::istringstream words(line.substr(close + 1));
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    // Name ... Lk Inf Al.
    if (w.size() >= 4 && w[0] == name) return std::stol(w[w.size() - 2]);
  }
  return -1;
}

TEST(GroupSignatures, TheOutputGroupNamesItsSignature) {
  struct row {
    const char* signature;
    unsigned discard_mode;
  };
  // With every local discarded, the local signature is written for the
  // group alone, under its name.
  for (const row& r :
       {row{"gsig", 0}, row{"lsig", 0}, row{"lsig", 3}, row{".text.g", 0}, row{".text.g", 3}}) {
    SCOPED_TRACE(std::string(r.signature) + " " + std::to_string(r.discard_mode));
    Fixtures f;
    std::string y = signature_yaml;
    y.replace(y.find("SIG"), 3, r.signature);
    f.yaml("s", y);
    LinkClient client(relocatable_vector(), output_kind::relocatable);
    client.info().discard_mode = r.discard_mode;
    client.add_input(f.path("s.o"));
    ASSERT_TRUE(client.link(group_table(), f.path("out.o")))
        << testing::PrintToString(client.events());
    const long index = symbol_index(f.path("out.o"), r.signature);
    EXPECT_GT(index, 0) << testing::PrintToString(symbols(f.path("out.o")));
    EXPECT_EQ(section_info(f.path("out.o"), ".group"), index);
    if (r.signature[0] != '.') {
      const auto g = run_tool(llvm_tool("llvm-readelf") + " -g " + f.path("out.o"));
      EXPECT_NE(g.out.find("`.group' [" + std::string(r.signature) + "] contains 1 sections"),
                std::string::npos)
          << g.out;
    }
  }
}

// The fixture of a local symbol listed among the globals, which adding
// leaves out of the link.
constexpr char late_local_yaml[] = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Content: "0000000000000000"
  - Name: .rela.data
    Type: SHT_RELA
    Info: .data
    Relocations:
      - Offset: 0
        Symbol: late_local
        Type: R_PPC_ADDR32
  - Name: .symtab
    Type: SHT_SYMTAB
    Info: 1
Symbols:
  - Name: early
    Section: .data
    Binding: STB_GLOBAL
  - Name: late_global
    Section: .data
    Binding: STB_GLOBAL
    Value: 4
  - Name: late_local
    Section: .data
    Value: 4
)";

constexpr char late_signature_yaml[] = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .group
    Type: SHT_GROUP
    Info: late_local
    Members:
      - SectionOrType: GRP_COMDAT
      - SectionOrType: .text.g
  - Name: .text.g
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR, SHF_GROUP ]
    AddressAlign: 4
    Content: "4e800020"
  - Name: .symtab
    Type: SHT_SYMTAB
    Info: 1
Symbols:
  - Name: early
    Section: .text.g
    Binding: STB_GLOBAL
  - Name: late_local
    Section: .text.g
)";

TEST(SymbolsAddingLeftOut, RelocationAgainstOneFails) {
  Fixtures f;
  f.yaml("late", late_local_yaml);
  LinkClient client(relocatable_vector(), output_kind::relocatable);
  client.add_input(f.path("late.o"));
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(client.link(group_table(), f.path("out.o")));
  EXPECT_TRUE(has_event(client, "error_handler: error: " + f.path("late.o") +
                                    " contains a reloc (0x0000000000000301) for section .data "
                                    "that references a non-existent global symbol"))
      << testing::PrintToString(client.events());
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
}

TEST(SymbolsAddingLeftOut, GroupSignatureFailsCleanly) {
  Fixtures f;
  f.yaml("late", late_signature_yaml);
  LinkClient client(relocatable_vector(), output_kind::relocatable);
  client.add_input(f.path("late.o"));
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(client.link(group_table(), f.path("out.o")));
  EXPECT_TRUE(has_event(client, "error_handler: error: " + f.path("late.o") +
                                    ": the signature symbol of group section .group is not in "
                                    "the link"))
      << testing::PrintToString(client.events());
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
}

// Two locals, one of which only relocations use, and no FILE symbol.
constexpr char relocation_local_yaml[] = R"(--- !ELF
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
    Content: "4e8000204e800020"
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Content: "000000000000000000000000"
  - Name: .rela.data
    Type: SHT_RELA
    Info: .data
    Relocations:
      - Offset: 0
        Symbol: used
        Type: R_PPC_ADDR32
      - Offset: 4
        Symbol: start
        Type: R_PPC_ADDR32
      - Offset: 8
        Symbol: used
        Type: R_PPC_ADDR32
        Addend: 2
Symbols:
  - Name: unused
    Section: .text
  - Name: used
    Section: .text
    Value: 4
  - Name: start
    Section: .text
    Binding: STB_GLOBAL
)";

TEST(RelocationLocals, WrittenAtTheFirstRelocationWhenLocalsAreDiscarded) {
  for (const unsigned mode : {3u, 1u}) {
    SCOPED_TRACE(mode);
    Fixtures f;
    f.yaml("l", relocation_local_yaml);
    LinkClient client(relocatable_vector(), output_kind::relocatable);
    client.info().discard_mode = mode;
    client.add_input(f.path("l.o"));
    ASSERT_TRUE(client.link(group_table(), f.path("out.o")))
        << testing::PrintToString(client.events());

    std::vector<std::string> locals;
    for (const std::string& s : symbols(f.path("out.o")))
      if (s.find(" LOCAL ") != std::string::npos && s.rfind("SECTION ", 0) != 0)
        locals.push_back(s);
    if (mode == 3) {
      // Only the symbol a relocation needs, and no FILE symbol before it.
      EXPECT_EQ(locals, (std::vector<std::string>{"NOTYPE LOCAL 1 used"}));
    } else {
      // An input without a FILE symbol gets one named after it (the
      // nameless one after it closes the file's locals).
      EXPECT_EQ(locals,
                (std::vector<std::string>{"FILE LOCAL ABS " + f.path("l.o"),
                                          "NOTYPE LOCAL 1 unused", "NOTYPE LOCAL 1 used",
                                          "FILE LOCAL ABS "}));
    }
    EXPECT_EQ(relocations(f.path("out.o"), ".rela.data"),
              (std::vector<std::string>{"0x0 R_PPC_ADDR32 used 0x0",
                                        "0x4 R_PPC_ADDR32 start 0x0",
                                        "0x8 R_PPC_ADDR32 used 0x2"}));
    // Both relocations name the one entry.
    const std::vector<std::string> infos = relocation_infos(f.path("out.o"), ".rela.data");
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0], infos[2]);
  }
}

TEST(RelocationLocals, InvalidOperations) {
  // A relocation that needs a local when every symbol is stripped, and
  // relocations that no hook can apply.
  struct row {
    const char* what;
    const obx_target* vec;
    unsigned strip_mode;
  };
  for (const row& r : {row{"stripped", relocatable_vector(), 3},
                       row{"no relocate_section", no_relocate_vector(), 0}}) {
    SCOPED_TRACE(r.what);
    Fixtures f;
    f.yaml("l", relocation_local_yaml);
    LinkClient client(r.vec, output_kind::relocatable);
    client.info().strip_mode = r.strip_mode;
    client.add_input(f.path("l.o"));
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(client.link(group_table(), f.path("out.o")));
    EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
    EXPECT_TRUE(has_event(client, "client: the final link failed: Invalid operation"))
        << testing::PrintToString(client.events());
  }
}

}  // namespace
