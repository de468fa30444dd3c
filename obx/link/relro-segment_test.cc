// The segments a linker asks for: the read-only-after-relocation segment
// over a range of output sections, the linker's say on where PT_LOADs are
// cut, and __ehdr_start. Each output is laid out by the test link client
// and its section bytes written by the test itself, then read back with
// llvm-readelf and compared with ld.lld's link of the same inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-segments.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::layout;
using link_client::LinkClient;
using link_client::output_kind;
using link_client::output_section_spec;
using link_client::run_tool;
using link_client::section_rule;
using obx_testing::llvm_tool;
using obx_testing::scratch_dir;

// Nothing here needs a relocation: the data are plain words.
constexpr char input_source[] = R"(.text
.globl _start
_start:
 li 3,1
 blr
.section .data.rel.ro,"aw",@progbits
.p2align 3
.long 1,2,3
.section .init_array,"aw",@init_array
.p2align 2
.long 0x11223344
.data
.long 5,6
)";

std::string assemble(const scratch_dir& dir, const std::string& name, const std::string& source) {
  const std::string s = dir.file(name + ".s", source);
  const std::string o = dir.path(name + ".o");
  const auto r = run_tool(llvm_tool("llvm-mc") +
                          " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s + " -o " + o);
  EXPECT_EQ(r.status, 0) << r.err;
  return o;
}

// .text, then .data.rel.ro a page on with .init_array right after it, and
// .data more than a page further: three PT_LOADs for both linkers.
layout program_table(obx_vma text = 0x10000000, bool relro = true) {
  layout t;
  t.sections = {
      output_section_spec{".text", text, 0, {section_rule{"*", {".text"}}}},
      output_section_spec{".data.rel.ro", 0x10010000, 0, {section_rule{"*", {".data.rel.ro"}}}},
      output_section_spec{".init_array", std::nullopt, 0, {section_rule{"*", {".init_array"}}}},
      output_section_spec{".data", 0x10030000, 0, {section_rule{"*", {".data"}}}},
  };
  t.discard = {section_rule{"*", {".note.GNU-stack", ".comment"}}};
  if (relro) {
    t.relro_first = ".data.rel.ro";
    t.relro_last = ".init_array";
  }
  return t;
}

// The bytes of every placed input section, at its place in the output.
bool write_sections(LinkClient& c) {
  for (obx* in : c.inputs()) {
    for (obx_section* s = in->sections; s != nullptr; s = s->next) {
      if (s->output_section == nullptr || obx_is_abs_section(s->output_section) ||
          (s->flags & SEC_HAS_CONTENTS) == 0 || s->size == 0)
        continue;
      std::vector<uint8_t> bytes(s->size);
      if (!obx_get_section_contents(in, s, bytes.data(), 0, s->size) ||
          !obx_set_section_contents(c.output(), s->output_section, bytes.data(),
                                    static_cast<file_ptr>(s->output_offset), s->size))
        return false;
    }
  }
  return true;
}

struct Phdr {
  std::string type;
  uint64_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0;
  std::string flags;
  uint64_t align = 0;
  bool operator==(const Phdr&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Phdr& p) {
  return os << std::hex << p.type << " off 0x" << p.offset << " vaddr 0x" << p.vaddr
            << " paddr 0x" << p.paddr << " filesz 0x" << p.filesz << " memsz 0x" << p.memsz
            << " flags " << p.flags << " align 0x" << p.align;
}

struct Segments {
  std::vector<Phdr> headers;
  // The section names of each segment, as llvm-readelf maps them.
  std::vector<std::vector<std::string>> sections;
  std::string text;
};

// The program headers and the section-to-segment mapping, from
// llvm-readelf -l -W; the tool must have nothing to complain about.
Segments read_segments(const std::string& file) {
  Segments out;
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -l -W " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << file;
  out.text = r.out;
  std::istringstream in(r.out);
  std::string line;
  bool table = false, mapping = false;
  while (std::getline(in, line)) {
    if (line.find("Program Headers:") != std::string::npos) {
      table = true;
      std::getline(in, line);  // the column titles
      continue;
    }
    if (line.find("Section to Segment mapping:") != std::string::npos) {
      table = false;
      mapping = true;
      std::getline(in, line);  // the column titles
      continue;
    }
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (table && w.size() >= 8) {
      Phdr p;
      p.type = w[0];
      auto num = [](const std::string& s) { return std::strtoull(s.c_str(), nullptr, 16); };
      p.offset = num(w[1]);
      p.vaddr = num(w[2]);
      p.paddr = num(w[3]);
      p.filesz = num(w[4]);
      p.memsz = num(w[5]);
      for (size_t k = 6; k + 1 < w.size(); ++k) p.flags += w[k];
      p.align = num(w.back());
      out.headers.push_back(p);
    } else if (table && line.find("[Requesting") != std::string::npos) {
      continue;
    } else if (mapping && !w.empty() && w[0] != "None") {
      out.sections.emplace_back(w.begin() + 1, w.end());
    }
  }
  return out;
}

std::vector<Phdr> of_type(const Segments& s, const std::string& type) {
  std::vector<Phdr> out;
  for (const Phdr& p : s.headers)
    if (p.type == type) out.push_back(p);
  return out;
}

// ld.lld's link of the inputs with the table as a script.
Segments lld_segments(const scratch_dir& dir, LinkClient& client, const layout& table,
                      const std::string& options) {
  const std::string script = dir.file("layout.ld", client.lld_script(table));
  const std::string out = dir.path("lld.out");
  const auto r = run_tool(client.lld_command(script, out) + " " + options);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_segments(out);
}

class RelroSegment : public testing::Test {
 protected:
  scratch_dir dir_{"link-relro"};
};

TEST_F(RelroSegment, LoadsAndRelroAsLldMakesThem) {
  const std::string a = assemble(dir_, "a", input_source);
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(a);
  const layout table = program_table();
  const std::string out = dir_.path("ours");
  ASSERT_TRUE(client.partial(table, out, write_sections))
      << testing::PrintToString(client.events());
  EXPECT_TRUE(client.info().want_relro_segment);
  EXPECT_EQ(client.info().relro_range_start, 0x10010000u);
  EXPECT_EQ(client.info().relro_range_end, 0x10010010u);

  const Segments ours = read_segments(out);
  const Segments lld = lld_segments(dir_, client, table, "-z relro");
  const std::vector<Phdr> loads = of_type(ours, "LOAD");
  ASSERT_EQ(loads.size(), 3u) << ours.text;
  EXPECT_EQ(loads, of_type(lld, "LOAD")) << ours.text << lld.text;

  // lld rounds the memory size up to a page and adds a stack segment that
  // this link did not ask for; the rest is the same.
  const std::vector<Phdr> relro = of_type(ours, "GNU_RELRO");
  const std::vector<Phdr> lld_relro = of_type(lld, "GNU_RELRO");
  ASSERT_EQ(relro.size(), 1u) << ours.text;
  ASSERT_EQ(lld_relro.size(), 1u) << lld.text;
  EXPECT_EQ(relro[0].offset, lld_relro[0].offset);
  EXPECT_EQ(relro[0].vaddr, lld_relro[0].vaddr);
  EXPECT_EQ(relro[0].paddr, lld_relro[0].paddr);
  EXPECT_EQ(relro[0].filesz, lld_relro[0].filesz);
  EXPECT_EQ(relro[0].flags, "R");
  EXPECT_EQ(lld_relro[0].flags, "R");
  EXPECT_EQ(relro[0].memsz, 0x10u);
  EXPECT_EQ(ours.headers.size(), 4u);
  EXPECT_EQ(ours.headers.back().type, "GNU_RELRO") << ours.text;
  // It lists no sections of its own; llvm-readelf finds them by address.
  ASSERT_EQ(ours.sections.size(), 4u);
  EXPECT_EQ(ours.sections[3], (std::vector<std::string>{".data.rel.ro", ".init_array"}));

  // The bytes are where lld put them.
  for (const char* name : {".text", ".data.rel.ro", ".init_array", ".data"})
    EXPECT_EQ(link_client::readelf_section_hex(out, name),
              link_client::readelf_section_hex(dir_.path("lld.out"), name))
        << name;
}

// The PT_LOADs do not depend on the request. (ld.lld's do: with -z
// norelro it lets .data join the PT_LOAD before it.)
TEST_F(RelroSegment, WithoutTheRequestThereIsNoSegmentAndNoRoom) {
  const std::string a = assemble(dir_, "a", input_source);
  uint64_t sizes[2] = {};
  std::vector<Phdr> loads[2];
  for (bool relro : {false, true}) {
    SCOPED_TRACE(relro ? "asked for" : "not asked for");
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.add_input(a);
    const layout table = program_table(0x10000000, relro);
    const std::string out = dir_.path(relro ? "with" : "without");
    ASSERT_TRUE(client.partial(table, out, [&](LinkClient& c) {
      // What a linker would reserve before the plan exists.
      sizes[relro] = get_program_header_size(c.output(), &c.info());
      return write_sections(c);
    })) << testing::PrintToString(client.events());
    EXPECT_EQ(client.info().want_relro_segment, relro);
    const Segments ours = read_segments(out);
    EXPECT_EQ(of_type(ours, "GNU_RELRO").size(), relro ? 1u : 0u) << ours.text;
    EXPECT_EQ(ours.headers.size(), relro ? 4u : 3u) << ours.text;
    loads[relro] = of_type(ours, "LOAD");
  }
  EXPECT_EQ(sizes[1], sizes[0] + 32);
  EXPECT_EQ(loads[0].size(), 3u);
  EXPECT_EQ(loads[0], loads[1]);
}

// Every section after the first is put to the callback, with the previous
// one and the planner's own decision; answering "new segment" for
// .init_array cuts the PT_LOAD of .data.rel.ro in two. The range then lies
// across two PT_LOADs, and no read-only-after-relocation segment is made.
TEST_F(RelroSegment, TheLinkerCanCutAPtLoad) {
  const std::string a = assemble(dir_, "a", input_source);
  for (bool relro : {false, true}) {
    SCOPED_TRACE(relro ? "with the range" : "without the range");
    static std::vector<std::string> calls;
    calls.clear();
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.add_input(a);
    client.info().override_segment_assignment = [](obx_link_info*, obx*, obx_section* sec,
                                                   obx_section* previous, bool new_segment) {
      calls.push_back(std::string(previous->name) + " " + sec->name + " " +
                      (new_segment ? "new" : "same"));
      return new_segment || std::string(sec->name) == ".init_array";
    };
    const std::string out = dir_.path(relro ? "split-relro" : "split");
    ASSERT_TRUE(client.partial(program_table(0x10000000, relro), out, write_sections))
        << testing::PrintToString(client.events());
    EXPECT_EQ(calls, (std::vector<std::string>{".text .data.rel.ro new",
                                               ".data.rel.ro .init_array same",
                                               ".init_array .data new"}));

    const Segments ours = read_segments(out);
    const std::vector<Phdr> loads = of_type(ours, "LOAD");
    ASSERT_EQ(loads.size(), 4u) << ours.text;
    EXPECT_TRUE(of_type(ours, "GNU_RELRO").empty()) << ours.text;
    const std::vector<std::vector<std::string>> expected = {
        {".text"}, {".data.rel.ro"}, {".init_array"}, {".data"}};
    EXPECT_EQ(ours.sections, expected) << ours.text;
    EXPECT_EQ(loads[1].vaddr, 0x10010000u);
    EXPECT_EQ(loads[1].filesz, 0xcu);
    EXPECT_EQ(loads[2].vaddr, 0x1001000cu);
    EXPECT_EQ(loads[2].filesz, 4u);
    EXPECT_EQ(loads[2].offset % 0x10000, 0xcu) << "the offset agrees with the address";
  }
}

// With .text a little past a page start the headers share its PT_LOAD,
// and a defined __ehdr_start gets the file header's address there.
TEST_F(RelroSegment, EhdrStartIsTheMappedFileHeader) {
  const std::string a = assemble(dir_, "a", input_source);
  for (obx_vma text : {obx_vma{0x10000100}, obx_vma{0x10000000}}) {
    SCOPED_TRACE(text);
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.add_input(a);
    layout table = program_table(text);
    link_client::assignment define;
    define.name = "__ehdr_start";
    define.first.what = link_client::term::kind::number;
    define.first.number = 0x42;
    table.assignments.push_back(define);
    const std::string out = dir_.path(text == 0x10000100 ? "ehdr" : "no-ehdr");
    obx_vma value = 0;
    obx_section* section = nullptr;
    obx_section* text_section = nullptr;
    ASSERT_TRUE(client.partial(table, out, [&](LinkClient& c) {
      obx_link_hash_symbol* h =
          obx_link_hash_lookup(c.info().hash, "__ehdr_start", false, false, true);
      EXPECT_NE(h, nullptr);
      if (h == nullptr) return false;
      EXPECT_EQ(h->kind, obx_link_hash_defined);
      section = h->def_section;
      value = obx_is_abs_section(section) ? h->def_value : section->vma + h->def_value;
      text_section = c.output_section(".text");
      return write_sections(c);
    })) << testing::PrintToString(client.events());

    const Segments ours = read_segments(out);
    ASSERT_FALSE(ours.headers.empty());
    const Phdr& first = ours.headers[0];
    EXPECT_EQ(first.type, "LOAD");
    if (text == 0x10000100) {
      EXPECT_EQ(first.offset, 0u) << ours.text;
      EXPECT_EQ(first.vaddr, 0x10000000u);
      EXPECT_EQ(section, text_section);
      EXPECT_EQ(value, 0x10000000u);
    } else {
      // No segment maps the headers: the definition stays as it was.
      EXPECT_EQ(first.offset, 0x10000u) << ours.text;
      EXPECT_TRUE(obx_is_abs_section(section));
      EXPECT_EQ(value, 0x42u);
    }
  }
}

// The same layouts through the final link, which writes the section bytes
// and the symbol table itself.
TEST_F(RelroSegment, ThroughTheFinalLink) {
  const std::string a = assemble(dir_, "a", input_source);
  for (obx_vma text : {obx_vma{0x10000000}, obx_vma{0x10000100}}) {
    SCOPED_TRACE(text);
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.add_input(a);
    layout table = program_table(text);
    table.entry = "_start";
    const std::string out = dir_.path(text == 0x10000000 ? "linked" : "linked-ehdr");
    if (text == 0x10000100) {
      link_client::assignment define;
      define.name = "__ehdr_start";
      define.first.what = link_client::term::kind::number;
      table.assignments.push_back(define);
    }
    ASSERT_TRUE(client.link(table, out)) << testing::PrintToString(client.events());
    const Segments ours = read_segments(out);
    const std::vector<Phdr> relro = of_type(ours, "GNU_RELRO");
    ASSERT_EQ(relro.size(), 1u) << ours.text;
    EXPECT_EQ(relro[0].vaddr, 0x10010000u);
    EXPECT_EQ(relro[0].filesz, 0x10u);
    EXPECT_EQ(relro[0].memsz, 0x10u);
    EXPECT_EQ(relro[0].flags, "R");

    if (text == 0x10000000) {
      const Segments lld = lld_segments(dir_, client, table, "-z relro");
      EXPECT_EQ(of_type(ours, "LOAD"), of_type(lld, "LOAD")) << ours.text << lld.text;
      const std::vector<Phdr> lld_relro = of_type(lld, "GNU_RELRO");
      ASSERT_EQ(lld_relro.size(), 1u) << lld.text;
      EXPECT_EQ(relro[0].offset, lld_relro[0].offset);
      for (const char* name : {".text", ".data.rel.ro", ".init_array", ".data"})
        EXPECT_EQ(link_client::readelf_section_hex(out, name),
                  link_client::readelf_section_hex(dir_.path("lld.out"), name))
            << name;
    } else {
      // The headers share .text's PT_LOAD; the symbol is written at the
      // file header's address, in .text's section.
      EXPECT_EQ(ours.headers[0].offset, 0u) << ours.text;
      const auto syms = run_tool(llvm_tool("llvm-readelf") + " -s -W " + out);
      EXPECT_EQ(syms.err, "");
      std::string line;
      for (std::istringstream in(syms.out); std::getline(in, line);)
        if (line.size() >= 13 && line.compare(line.size() - 13, 13, " __ehdr_start") == 0) break;
      std::istringstream fields(line);
      std::string num, value, size, type, bind, vis, ndx;
      fields >> num >> value >> size >> type >> bind >> vis >> ndx;
      EXPECT_EQ(value, "10000000") << syms.out;
      EXPECT_EQ(ndx, "1") << syms.out;
    }
  }
}

}  // namespace
