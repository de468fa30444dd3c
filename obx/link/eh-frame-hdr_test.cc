// Rewriting .eh_frame and writing .eh_frame_hdr, through partial links of
// the test link client: its discarding step parses, chooses and sizes, its
// write step here writes the sections with their contents unrelocated, and
// the results are read back with the LLVM tools.
#include "obx/link/eh-frame-hdr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/link/eh-frame-test-support.h"
#include "obx/link/eh-frame.h"
#include "obx/link/elf-link.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using namespace eh_frame_testing;
using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;
using obx_testing::read_file;
using obx_testing::scratch_dir;

uint32_t get_be32(const std::string& s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s.at(at))} << 24) |
         (uint32_t{static_cast<uint8_t>(s.at(at + 1))} << 16) |
         (uint32_t{static_cast<uint8_t>(s.at(at + 2))} << 8) |
         uint32_t{static_cast<uint8_t>(s.at(at + 3))};
}

// A section's bytes as llvm-readelf -x shows them.
std::string dumped(const std::string& file, const std::string& name) {
  const std::string hex = link_client::readelf_section_hex(file, name);
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return bytes;
}

// An output section's address, from llvm-readelf.
uint64_t section_address(const std::string& file, const std::string& name) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -S -W " + file);
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t close = line.find(']');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    std::string n, type, addr;
    fields >> n >> type >> addr;
    if (n == name) return std::strtoull(addr.c_str(), nullptr, 16);
  }
  ADD_FAILURE() << "no " << name << " in " << r.out;
  return 0;
}

class EhFrameWrite : public testing::Test {
 protected:
  scratch_dir dir_{"link-eh-frame-hdr"};
};

TEST(EhFrameHdrUnits, VmaCompareIsUnsigned) {
  const eh_frame_array_entry low{0x10, 1}, high{0xffffffff00000000ull, 2}, same{0x10, 3};
  EXPECT_EQ(vma_compare(&low, &high), -1);
  EXPECT_EQ(vma_compare(&high, &low), 1);
  EXPECT_EQ(vma_compare(&low, &same), 0);
}

TEST(EhFrameHdrUnits, EncodeEhAddress) {
  obx_section eh{}, hdr_out{}, hdr{};
  eh.vma = 0x2000;
  hdr_out.vma = 0x1000;
  hdr.output_section = &hdr_out;
  hdr.output_offset = 0x10;
  obx_vma encoded = 0;
  EXPECT_EQ(_obx_elf_encode_eh_address(nullptr, nullptr, &eh, 8, &hdr, 4, &encoded), 0x1b);
  EXPECT_EQ(encoded, 0x2008u - 0x1014u);
  // Backwards too, as a 32-bit two's complement value.
  eh.vma = 0x800;
  EXPECT_EQ(_obx_elf_encode_eh_address(nullptr, nullptr, &eh, 0, &hdr, 4, &encoded), 0x1b);
  EXPECT_EQ(static_cast<uint32_t>(encoded), static_cast<uint32_t>(0x800 - 0x1014));
}

// A shared link turns an empty augmentation into "zR" with encoding 0x1b,
// gives each FDE its zero augmentation length, and keeps every entry a
// multiple of 4; llvm-dwarfdump reads the result.
TEST_F(EhFrameWrite, SharedLinkAddsTheFdeEncoding) {
  const std::string contents =
      frame({cie(1, "", "", def_cfa), fde_at(0, 0x20, 16, false), fde_at(0, 4, 12, false)});
  const std::string o = eh_object(dir_, "plain", contents, fde_sites(contents), "f", false,
                                  "R_PPC_ADDR32");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::shared);
  client.add_input(o);
  const std::string out = dir_.path("plain.so");
  ASSERT_TRUE(client.partial(eh_table(), out, write_all)) << events(client);
  EXPECT_EQ(count_events(client, "einfo:"), 0) << events(client);

  const std::string eh = dumped(out, ".eh_frame");
  // CIE 20 (16 + "zR" + the length and the encoding), FDEs 20 each
  // (17 + 1 rounded up), no terminator in the input.
  ASSERT_EQ(eh.size(), 60u) << hex(eh);
  EXPECT_EQ(get_be32(eh, 0), 16u);
  EXPECT_EQ(eh.substr(9, 3), std::string("zR\0", 3));
  // code 4, data -4, return column, data length 1, encoding 0x1b.
  EXPECT_EQ(hex(eh.substr(12, 5)), "047c41011b");
  for (size_t fde : {20u, 40u}) {
    EXPECT_EQ(get_be32(eh, fde), 16u);
    EXPECT_EQ(get_be32(eh, fde + 4), fde + 4) << "CIE pointer";
    EXPECT_EQ(static_cast<uint8_t>(eh.at(fde + 16)), 0u) << "augmentation length";
  }
  // The locations are now relative to their own place.
  const uint64_t eh_vma = section_address(out, ".eh_frame");
  EXPECT_EQ(get_be32(eh, 28), static_cast<uint32_t>(0x20 - (eh_vma + 28)));
  EXPECT_EQ(get_be32(eh, 48), static_cast<uint32_t>(4 - (eh_vma + 48)));

  const frame_counts n = count_frames(out);
  EXPECT_EQ(n.errors, 0) << n.text;
  EXPECT_EQ(n.cies, 1) << n.text;
  EXPECT_EQ(n.fdes, 2) << n.text;
  EXPECT_NE(n.text.find("Augmentation:          \"zR\""), std::string::npos) << n.text;
  EXPECT_NE(n.text.find("pc=00000020...00000030"), std::string::npos) << n.text;
  EXPECT_NE(n.text.find("pc=00000004...00000010"), std::string::npos) << n.text;
}

// Without a complete search table the header is 8 bytes: 1, 0x1b, 0xff,
// 0xff and the pointer to .eh_frame.
TEST_F(EhFrameWrite, HeaderWithoutTable) {
  const std::string good =
      frame({cie(1, "zR", std::string(1, '\x1b'), def_cfa), fde_for(0)});
  const std::string bad = frame({cie(2, "zR", std::string(1, '\x1b'), def_cfa), fde_for(0)});
  const std::string a = eh_object(dir_, "good", good, fde_sites(good));
  const std::string b = eh_object(dir_, "bad", bad, fde_sites(bad), "g");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.info().build_eh_frame_hdr = 1;
  client.add_input(a);
  client.add_input(b);
  const std::string out = dir_.path("notable.out");
  ASSERT_TRUE(client.partial(eh_table(), out, write_all)) << events(client);
  EXPECT_EQ(count_events(client, "einfo: link-client: error in " + b), 1) << events(client);

  const std::string hdr = dumped(out, ".eh_frame_hdr");
  ASSERT_EQ(hdr.size(), 8u) << hex(hdr);
  EXPECT_EQ(hex(hdr.substr(0, 4)), "011bffff");
  const uint64_t hdr_vma = section_address(out, ".eh_frame_hdr");
  const uint64_t eh_vma = section_address(out, ".eh_frame");
  EXPECT_EQ(get_be32(hdr, 4), static_cast<uint32_t>(eh_vma - (hdr_vma + 4)));
  // The output records it for its program header.
  obx_section* hsec = elf_hash_table(&client.info())->eh_info.hdr_sec;
  ASSERT_NE(hsec, nullptr);
}

// Three FDEs written out of address order come out sorted in the table.
TEST_F(EhFrameWrite, HeaderTableIsSorted) {
  const std::string contents =
      frame({cie(1, "zR", std::string(1, '\0'), def_cfa), fde_at(0, 0x10008, 8),
             fde_at(0, 0x10000, 4), fde_at(0, 0x10004, 4)});
  const std::string o = eh_object(dir_, "three", contents, fde_sites(contents), "f", false,
                                  "R_PPC_ADDR32");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.info().build_eh_frame_hdr = 1;
  client.add_input(o);
  const std::string out = dir_.path("three.out");
  obx* output = nullptr;
  ASSERT_TRUE(client.partial(eh_table(), out, [&](LinkClient& c) {
    output = c.output();
    return write_all(c);
  })) << events(client);
  EXPECT_EQ(count_events(client, "einfo:"), 0) << events(client);
  ASSERT_NE(output, nullptr);

  const std::string hdr = dumped(out, ".eh_frame_hdr");
  ASSERT_EQ(hdr.size(), 8u + 4 + 3 * 8) << hex(hdr);
  EXPECT_EQ(hex(hdr.substr(0, 4)), "011b033b");
  EXPECT_EQ(get_be32(hdr, 8), 3u);
  const uint64_t hdr_vma = section_address(out, ".eh_frame_hdr");
  const uint64_t eh_vma = section_address(out, ".eh_frame");
  // FDE at 20 is for 0x10008, at 40 for 0x10000, at 60 for 0x10004.
  const uint64_t want[3][2] = {{0x10000, 40}, {0x10004, 60}, {0x10008, 20}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(get_be32(hdr, 12 + 8 * k), static_cast<uint32_t>(want[k][0] - hdr_vma)) << k;
    EXPECT_EQ(get_be32(hdr, 16 + 8 * k), static_cast<uint32_t>(eh_vma + want[k][1] - hdr_vma))
        << k;
  }
  const frame_counts n = count_frames(out);
  EXPECT_EQ(n.errors, 0) << n.text;
  EXPECT_EQ(n.fdes, 3) << n.text;
}

// A table sized at discarding but incomplete when written: the header says
// there is none, and the rest of the section is zeros.
TEST_F(EhFrameWrite, IncompleteTableLeavesZeros) {
  const std::string contents =
      frame({cie(1, "zR", std::string(1, '\0'), def_cfa), fde_at(0, 0x10000, 4)});
  const std::string o = eh_object(dir_, "short", contents, fde_sites(contents), "f", false,
                                  "R_PPC_ADDR32");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.info().build_eh_frame_hdr = 1;
  client.add_input(o);
  const std::string out = dir_.path("short.out");
  ASSERT_TRUE(client.partial(eh_table(), out, [&](LinkClient& c) {
    // One more FDE counted than will be written.
    ++elf_hash_table(&c.info())->eh_info.fde_count;
    return write_all(c);
  })) << events(client);
  const std::string hdr = dumped(out, ".eh_frame_hdr");
  ASSERT_EQ(hdr.size(), 8u + 4 + 8) << hex(hdr);
  EXPECT_EQ(hex(hdr.substr(0, 4)), "011bffff");
  EXPECT_EQ(hdr.substr(8), std::string(12, '\0'));
}

// A data-relative FDE encoding has no base on PowerPC: the line, and the
// link goes on without a GOT symbol.
TEST_F(EhFrameWrite, DataRelativeWithoutGotSymbol) {
  const std::string contents =
      frame({cie(1, "zR", std::string(1, '\x3b'), def_cfa), fde_at(0, 0x100, 4)});
  const std::string o = eh_object(dir_, "datarel", contents, fde_sites(contents));
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.info().build_eh_frame_hdr = 1;
  client.add_input(o);
  const std::string out = dir_.path("datarel.out");
  ASSERT_TRUE(client.partial(eh_table(), out, write_all)) << events(client);
  EXPECT_EQ(count_events(client,
                         "einfo: link-client: DW_EH_PE_datarel unspecified for this architecture."),
            1)
      << events(client);
  const std::string hdr = dumped(out, ".eh_frame_hdr");
  ASSERT_EQ(hdr.size(), 20u) << hex(hdr);
  // The address took nothing from a GOT symbol.
  EXPECT_EQ(get_be32(hdr, 12),
            static_cast<uint32_t>(0x100 - section_address(out, ".eh_frame_hdr")));
}

// The header goes when the link does not ask for it, and when no input
// gives .eh_frame more than 8 bytes.
TEST_F(EhFrameWrite, StrippingTheHeader) {
  const std::string contents =
      frame({cie(1, "zR", std::string(1, '\x1b'), def_cfa), fde_for(0)});
  const std::string o = eh_object(dir_, "strip", contents, fde_sites(contents));
  {
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.info().build_eh_frame_hdr = 1;
    client.add_input(o);
    ASSERT_TRUE(client.prepare(eh_table(), dir_.path("strip1.out"))) << events(client);
    eh_frame_hdr_state& st = elf_hash_table(&client.info())->eh_info;
    ASSERT_NE(st.hdr_sec, nullptr);
    EXPECT_TRUE(_obx_elf_eh_frame_present(&client.info()));
    EXPECT_EQ(st.table, 1u);
    EXPECT_EQ(st.hdr_sec->size, 8u + 4 + 8);
    EXPECT_EQ(elf_file_data_of(client.output())->eh_frame_hdr_section, st.hdr_sec);
    // Asked again without the flag: dropped and forgotten.
    obx_section* hsec = st.hdr_sec;
    client.info().build_eh_frame_hdr = 0;
    EXPECT_TRUE(_obx_elf_maybe_strip_eh_frame_hdr(&client.info()));
    EXPECT_EQ(st.hdr_sec, nullptr);
    EXPECT_NE(hsec->flags & SEC_EXCLUDE, 0u);
    EXPECT_FALSE(_obx_elf_discard_section_eh_frame_hdr(client.output(), &client.info()));
    // Nothing to write is success.
    EXPECT_TRUE(_obx_elf_write_section_eh_frame_hdr(client.output(), &client.info()));
  }
  {
    const std::string tiny = eh_object(dir_, "tiny", std::string(8, '\0'), {});
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.info().build_eh_frame_hdr = 1;
    client.add_input(tiny);
    ASSERT_TRUE(client.prepare(eh_table(), dir_.path("strip2.out"))) << events(client);
    EXPECT_FALSE(_obx_elf_eh_frame_present(&client.info()));
    EXPECT_EQ(elf_hash_table(&client.info())->eh_info.hdr_sec, nullptr);
  }
}

}  // namespace

namespace {

// llvm-mc call-frame directives with an absolute personality (a local
// routine) and an absolute LSDA, in a shared link: both encodings become
// pc-relative, their fields need no dynamic relocation, and llvm-dwarfdump
// reads the rewritten CIE.
TEST_F(EhFrameWrite, AbsolutePersonalityAndLsdaInSharedLink) {
  const std::string s = dir_.file("pers.s",
                                  "  .text\n  .globl f\n  .type f,@function\nf:\n"
                                  "  .cfi_startproc\n  .cfi_personality 0, pers\n"
                                  "  .cfi_lsda 0, lsda\n  nop\n  .cfi_def_cfa_offset 16\n"
                                  "  blr\n  .cfi_endproc\npers:\n  blr\n"
                                  "  .section .data,\"aw\",@progbits\nlsda:\n  .long 0\n");
  const std::string o = dir_.path("pers.o");
  const auto r = run_tool(llvm_tool("llvm-mc") +
                          " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s + " -o " + o);
  ASSERT_EQ(r.status, 0) << r.err;
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::shared);
  client.add_input(o);
  const std::string out = dir_.path("pers.so");
  eh_frame_section_info* si = nullptr;
  obx_section* eh = nullptr;
  ASSERT_TRUE(client.partial(eh_table(), out, [&](LinkClient& c) {
    eh = obx_get_section_by_name(c.inputs().at(0), ".eh_frame");
    si = section_record(eh);
    if (si == nullptr) return false;
    const eh_frame_entry& cie_entry = si->entries[0];
    EXPECT_TRUE(cie_entry.is_cie);
    EXPECT_TRUE(cie_entry.u.cie.make_per_encoding_relative);
    EXPECT_TRUE(cie_entry.u.cie.make_lsda_relative);
    const uint32_t per = cie_entry.offset + 8 + cie_entry.u.cie.personality_offset;
    EXPECT_EQ(_obx_elf_eh_frame_section_offset(c.output(), &c.info(), eh, per),
              static_cast<obx_vma>(-2));
    const eh_frame_entry& fde = si->entries[1];
    EXPECT_EQ(_obx_elf_eh_frame_section_offset(c.output(), &c.info(), eh,
                                               fde.offset + 8 + fde.lsda_offset),
              static_cast<obx_vma>(-2));
    return write_all(c);
  })) << events(client);
  EXPECT_EQ(count_events(client, "einfo:"), 0) << events(client);
  const frame_counts n = count_frames(out);
  EXPECT_EQ(n.errors, 0) << n.text;
  EXPECT_EQ(n.cies, 1) << n.text;
  EXPECT_EQ(n.fdes, 1) << n.text;
  EXPECT_NE(n.text.find("\"zPLR\""), std::string::npos) << n.text;
  // P, L (and R): pc-relative signed 4 bytes.
  const size_t data = n.text.find("Augmentation data:");
  ASSERT_NE(data, std::string::npos) << n.text;
  const std::string line = n.text.substr(data, n.text.find('\n', data) - data);
  std::istringstream words(line.substr(std::string("Augmentation data:").size()));
  std::vector<std::string> bytes;
  for (std::string w; words >> w;) bytes.push_back(w);
  ASSERT_EQ(bytes.size(), 7u) << line;
  EXPECT_EQ(bytes[0], "1B") << line;
  EXPECT_EQ(bytes[5], "1B") << line;
}

}  // namespace

namespace {

// A DW_CFA_set_loc operand of an absolute FDE encoding in a shared link:
// recorded, mapped to -2, and written relative to its own place.
TEST_F(EhFrameWrite, SetLocOperandsBecomeRelative) {
  const std::string insns = std::string("\x01", 1) + be32(0x48) + "\x0e\x10";
  const std::string contents =
      frame({cie(1, "zR", std::string(1, '\0'), def_cfa), fde_at(0, 0x40, 16, true, insns)});
  const std::string o = eh_object(dir_, "setloc", contents, fde_sites(contents), "f", false,
                                  "R_PPC_ADDR32");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::shared);
  client.add_input(o);
  const std::string out = dir_.path("setloc.so");
  ASSERT_TRUE(client.partial(eh_table(), out, [&](LinkClient& c) {
    obx_section* eh = obx_get_section_by_name(c.inputs().at(0), ".eh_frame");
    eh_frame_section_info* si = section_record(eh);
    if (si == nullptr) return false;
    const eh_frame_entry& fde = si->entries[1];
    EXPECT_NE(fde.set_loc, nullptr);
    if (fde.set_loc == nullptr) return false;
    EXPECT_EQ(fde.set_loc[0], 1u);
    EXPECT_EQ(fde.set_loc[1], 10u);
    EXPECT_EQ(_obx_elf_eh_frame_section_offset(c.output(), &c.info(), eh, fde.offset + 18),
              static_cast<obx_vma>(-2));
    return write_all(c);
  })) << events(client);
  const std::string eh = dumped(out, ".eh_frame");
  const uint64_t eh_vma = section_address(out, ".eh_frame");
  // CIE 20 bytes; the operand at 20 + 18.
  ASSERT_GE(eh.size(), 42u) << hex(eh);
  EXPECT_EQ(get_be32(eh, 38), static_cast<uint32_t>(0x48 - (eh_vma + 38))) << hex(eh);
  const frame_counts n = count_frames(out);
  EXPECT_EQ(n.errors, 0) << n.text;
  EXPECT_EQ(n.fdes, 1) << n.text;
}

}  // namespace

namespace {

// An aligned FDE encoding in a shared output cannot be made relative: the
// line, and the header goes without a table.
TEST_F(EhFrameWrite, AlignedFdeEncodingPreventsTheTable) {
  const std::string contents =
      frame({cie(1, "zR", std::string(1, '\x50'), def_cfa), fde_at(0, 0x40, 16)});
  const std::string o = eh_object(dir_, "aligned", contents, fde_sites(contents), "f", false,
                                  "R_PPC_ADDR32");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::shared);
  client.info().build_eh_frame_hdr = 1;
  client.add_input(o);
  const std::string out = dir_.path("aligned.so");
  ASSERT_TRUE(client.partial(eh_table(), out, write_all)) << events(client);
  EXPECT_EQ(count_events(client, "einfo: link-client: fde encoding in " + o +
                                     "(.eh_frame) prevents .eh_frame_hdr table being created."),
            1)
      << events(client);
  EXPECT_EQ(elf_hash_table(&client.info())->eh_info.table, 0u);
  const std::string hdr = dumped(out, ".eh_frame_hdr");
  ASSERT_EQ(hdr.size(), 8u) << hex(hdr);
  EXPECT_EQ(hex(hdr.substr(0, 4)), "011bffff");
}

}  // namespace
