// What the .eh_frame tests share: entries built byte by byte (big-endian),
// yaml2obj objects holding them with a relocation at every FDE's initial
// location, the client's layout, and readers of the results.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/link/eh-frame-hdr.h"
#include "obx/link/eh-frame.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace eh_frame_testing {

using link_client::layout;
using link_client::LinkClient;
using link_client::output_section_spec;
using link_client::run_tool;
using link_client::section_rule;
using obx_testing::llvm_tool;
using obx_testing::scratch_dir;

// DW_CFA_def_cfa r1, 0.
inline const std::string def_cfa("\x0c\x01\x00", 3);

inline std::string be32(uint32_t v) {
  std::string s(4, '\0');
  s[0] = static_cast<char>(v >> 24);
  s[1] = static_cast<char>(v >> 16);
  s[2] = static_cast<char>(v >> 8);
  s[3] = static_cast<char>(v);
  return s;
}

inline std::string uleb(uint64_t v) {
  std::string s;
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    if (v != 0) b |= 0x80;
    s += static_cast<char>(b);
  } while (v != 0);
  return s;
}

// One entry before it is laid out: a CIE, or an FDE naming the n-th CIE
// of its frame (or a raw id).
struct entry {
  bool is_cie = false;
  std::string body;
  int cie_index = 0;
  bool raw = false;
  uint32_t raw_id = 0;
};

// A CIE: code alignment 4, data alignment -4, return column 65. For "eh"
// the augmentation data is the pointer after the string; for "z..." it
// follows its length.
inline entry cie(int version, const std::string& aug, const std::string& augdata,
                 const std::string& insns) {
  std::string b(1, static_cast<char>(version));
  b += aug;
  b += '\0';
  if (aug == "eh") b += augdata;
  if (version == 4) b += std::string("\x04\x00", 2);
  b += "\x04\x7c\x41";
  if (!aug.empty() && aug[0] == 'z') b += uleb(augdata.size()) + augdata;
  b += insns;
  return entry{true, b};
}

// An FDE of a "z" CIE: location 0, range 16, no augmentation data.
inline entry fde_for(int cie_index, const std::string& insns = "") {
  return entry{false, be32(0) + be32(16) + std::string(1, '\0') + insns, cie_index};
}
// The same for a CIE without "z".
inline entry fde_entry_eh(int cie_index) { return entry{false, be32(0) + be32(16), cie_index}; }
inline entry fde_entry(uint32_t id, const std::string& body) {
  entry e{false, body};
  e.raw = true;
  e.raw_id = id;
  return e;
}
// An FDE whose location and range are given.
inline entry fde_at(int cie_index, uint32_t location, uint32_t range, bool z = true,
                    const std::string& insns = "") {
  return entry{false, be32(location) + be32(range) + (z ? std::string(1, '\0') : "") + insns,
               cie_index};
}

// The entries laid out, each padded with nops to a multiple of 4.
inline std::string frame(const std::vector<entry>& entries) {
  std::string out;
  std::vector<uint32_t> cie_offsets;
  for (const entry& e : entries) {
    std::string body = e.body;
    while ((body.size() + 8) % 4 != 0) body += '\0';
    const uint32_t at = static_cast<uint32_t>(out.size());
    uint32_t id = 0;
    if (e.is_cie) {
      cie_offsets.push_back(at);
    } else if (e.raw) {
      id = e.raw_id;
    } else {
      id = at + 4 - cie_offsets.at(static_cast<size_t>(e.cie_index));
    }
    out += be32(static_cast<uint32_t>(body.size() + 4)) + be32(id) + body;
  }
  return out;
}

// Where the FDEs' initial locations are, as far as the bytes tell.
inline std::vector<uint32_t> fde_sites(const std::string& s) {
  std::vector<uint32_t> sites;
  size_t at = 0;
  auto get = [&](size_t p) {
    return (uint32_t{static_cast<uint8_t>(s[p])} << 24) |
           (uint32_t{static_cast<uint8_t>(s[p + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(s[p + 2])} << 8) |
           uint32_t{static_cast<uint8_t>(s[p + 3])};
  };
  while (at + 8 <= s.size()) {
    const uint32_t length = get(at);
    if (length == 0 || length == 0xffffffffu || length < 4 || at + 4 + length > s.size()) break;
    if (get(at + 4) != 0 && length >= 8) sites.push_back(static_cast<uint32_t>(at + 8));
    at += 4 + length;
  }
  return sites;
}

inline std::string hex(const std::string& bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// An object with .text (function fn), its .eh_frame and the relocations
// of the FDEs (type R_PPC_REL32 unless told, against fn). With gone, a
// second code section ".gone.text" (function gone_<fn>, which the layout
// discards) takes the second FDE's relocation.
inline std::string eh_object(const scratch_dir& dir, const std::string& name,
                             const std::string& contents, const std::vector<uint32_t>& sites,
                             const std::string& fn = "f", bool gone = false,
                             const char* type = "R_PPC_REL32") {
  std::ostringstream y;
  y << "--- !ELF\nFileHeader:\n  Class: ELFCLASS32\n  Data: ELFDATA2MSB\n  Type: ET_REL\n"
       "  Machine: EM_PPC\nSections:\n"
       "  - Name: .text\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]\n"
       "    AddressAlign: 4\n    Content: \"60000000600000006000000060000000\"\n";
  if (gone)
    y << "  - Name: .gone.text\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]\n"
         "    AddressAlign: 4\n    Content: \"6000000060000000\"\n";
  y << "  - Name: .eh_frame\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC ]\n"
       "    AddressAlign: 4\n    Content: \""
    << hex(contents) << "\"\n";
  if (!sites.empty()) {
    y << "  - Name: .rela.eh_frame\n    Type: SHT_RELA\n    Flags: [ SHF_INFO_LINK ]\n"
         "    Link: .symtab\n    AddressAlign: 4\n    Info: .eh_frame\n    Relocations:\n";
    for (size_t k = 0; k < sites.size(); ++k)
      y << "      - Offset: " << sites[k] << "\n        Symbol: "
        << (gone && k == 1 ? "gone_" + fn : fn) << "\n        Type: " << type << "\n";
  }
  y << "Symbols:\n  - Name: " << fn
    << "\n    Type: STT_FUNC\n    Section: .text\n    Binding: STB_GLOBAL\n    Size: 16\n";
  if (gone)
    y << "  - Name: gone_" << fn
      << "\n    Type: STT_FUNC\n    Section: .gone.text\n    Binding: STB_GLOBAL\n";
  const std::string yaml = dir.file(name + ".yaml", y.str());
  const std::string o = dir.path(name + ".o");
  const auto r = run_tool(llvm_tool("yaml2obj") + " " + yaml + " -o " + o);
  EXPECT_EQ(r.status, 0) << r.err;
  return o;
}

// Code at 0x10000, then .eh_frame_hdr and .eh_frame (kept, as linker
// scripts keep it), then data.
inline layout eh_table(const std::string& entry = "") {
  layout t;
  section_rule eh{"*", {".eh_frame"}};
  eh.keep = true;
  t.sections = {
      output_section_spec{".text", 0x10000, 0, {section_rule{"*", {".text", ".text.*"}}}},
      output_section_spec{".eh_frame_hdr", std::nullopt, 0, {section_rule{"*", {".eh_frame_hdr"}}}},
      output_section_spec{".eh_frame", std::nullopt, 0, {eh}},
      output_section_spec{".data", std::nullopt, 0, {section_rule{"*", {".data", ".data.*"}}}},
  };
  t.discard = {section_rule{"*", {".gone*", ".comment", ".note.GNU-stack"}}};
  t.entry = entry;
  return t;
}

inline std::string events(const LinkClient& c) { return testing::PrintToString(c.events()); }

inline int count_events(const LinkClient& c, const std::string& prefix) {
  int n = 0;
  for (const std::string& e : c.events())
    if (e.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

inline eh_frame_section_info* section_record(const obx_section* sec) {
  return static_cast<eh_frame_section_info*>(elf_section_info_of(sec)->sec_info);
}

// What the final link does with the placed sections, their contents
// unrelocated: .eh_frame through its writer, the rest copied, then
// .eh_frame_hdr.
inline bool write_all(LinkClient& c) {
  for (obx* in : c.inputs()) {
    for (obx_section* s = in->sections; s != nullptr; s = s->next) {
      obx_section* osec = s->output_section;
      if (osec == nullptr || obx_is_abs_section(osec) || (osec->flags & SEC_HAS_CONTENTS) == 0 ||
          (s->flags & (SEC_EXCLUDE | SEC_LINKER_CREATED)) != 0 || s->size == 0)
        continue;
      uint8_t* bytes = nullptr;
      if (!obx_malloc_and_get_section(in, s, &bytes)) return false;
      const bool ok = std::string(s->name) == ".eh_frame"
                          ? _obx_elf_write_section_eh_frame(c.output(), &c.info(), s, bytes)
                          : obx_set_section_contents(c.output(), osec, bytes, s->output_offset,
                                                     s->size);
      std::free(bytes);
      if (!ok) return false;
    }
  }
  return _obx_elf_write_section_eh_frame_hdr(c.output(), &c.info());
}

struct frame_counts {
  int cies = 0;
  int fdes = 0;
  int errors = 0;
  std::string text;
};

// The CIEs and FDEs llvm-dwarfdump finds in a file's .eh_frame.
inline frame_counts count_frames(const std::string& file) {
  frame_counts n;
  const auto r = run_tool(llvm_tool("llvm-dwarfdump") + " --eh-frame " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  n.text = r.out + r.err;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" CIE") != std::string::npos && line.find("FDE") == std::string::npos) ++n.cies;
    if (line.find(" FDE ") != std::string::npos) ++n.fdes;
  }
  if (r.err.find("error") != std::string::npos || r.err.find("warning") != std::string::npos)
    ++n.errors;
  return n;
}

}  // namespace eh_frame_testing
