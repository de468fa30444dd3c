// The ELF final link, run by the test link client on the PowerPC stand-in
// and checked against ld.lld linking the same inputs from the client's
// table written as a linker script. Final links use inputs without
// relocations (the stand-in relocates nothing); relocatable links copy the
// relocations through the stand-in's hook.
#include "obx/link/elf-final-link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-attrs.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"
#include "obx/link/final-link-test-support.h"
#include "tests/link-client/link-client.h"

namespace {

using final_link_testing::defined_symbols;
using final_link_testing::dump_section;
using final_link_testing::entry_of;
using final_link_testing::expect_readelf_clean;
using final_link_testing::lld_link_inputs;
using final_link_testing::normalised_relocations;

using link_client::layout;
using link_client::LinkClient;
using link_client::output_kind;
using link_client::output_section_spec;
using link_client::run_tool;
using link_client::section_rule;
using obx_testing::llvm_tool;
using obx_testing::read_file;
using obx_testing::scratch_dir;

// Leaf code and data that need no relocation.
constexpr char a_source[] = R"(int counter = 5;
short halves[3] = {1, 2, 3};
int common_a;
const int table_a[4] = {10, 20, 30, 40};
int entry_point(int x) { return x * 3 + 7; }
int twice(int x) { return x + x; }
)";

constexpr char b_source[] = R"(double dval = 2.5;
char bytes[5] = "abcd";
int common_b;
const char text_b[] = "hello";
int other(int y, int z) { return y - z * 4; }
)";

constexpr char c_source[] = R"(long long wide = 0x1122334455667788LL;
int common_c[3];
unsigned shift(unsigned v) { return v >> 3; }
)";

// Calls, global data and pointers: a relocatable link's inputs.
constexpr char r1_source[] = R"(int shared_value = 3;
int* pointer_to_value = &shared_value;
extern int helper(int);
int caller(int x) { return helper(x) + shared_value; }
)";

constexpr char r2_source[] = R"(extern int shared_value;
int helper(int x) { return x * shared_value; }
static int local_counter = 9;
int* local_pointer = &local_counter;
)";

std::string clang_object(const scratch_dir& dir, const std::string& name,
                         const std::string& source) {
  const std::string c = dir.file(name + ".c", source);
  const std::string o = dir.path(name + ".o");
  const auto r = run_tool(llvm_tool("clang") +
                          " --target=powerpc-unknown-linux-gnu -O1 -fno-pic -fno-addrsig"
                          " -fno-asynchronous-unwind-tables -fno-unwind-tables -fcommon -c " +
                          c + " -o " + o);
  EXPECT_EQ(r.status, 0) << r.err;
  return o;
}

std::string mc_object(const scratch_dir& dir, const std::string& name, const std::string& source) {
  const std::string s = dir.file(name + ".s", source);
  const std::string o = dir.path(name + ".o");
  const auto r = run_tool(llvm_tool("llvm-mc") +
                          " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s + " -o " + o);
  EXPECT_EQ(r.status, 0) << r.err;
  return o;
}

std::string relocations_of(const std::string& file) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -r " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

layout static_table(const std::string& entry) {
  layout t;
  t.sections = {
      output_section_spec{
          ".text", 0x10000000, 0x60000000, {section_rule{"*", {".text", ".text.*"}}}},
      output_section_spec{
          ".rodata", std::nullopt, 0, {section_rule{"*", {".rodata", ".rodata.*"}}}},
      output_section_spec{".data", 0x10010000, 0, {section_rule{"*", {".data", ".data.*"}}}},
      output_section_spec{".sdata", std::nullopt, 0, {section_rule{"*", {".sdata", ".sdata.*"}}}},
      output_section_spec{".bss",
                          std::nullopt,
                          0,
                          {section_rule{"*", {".bss", ".bss.*", ".sbss", ".sbss.*", "COMMON"}}}},
  };
  t.discard = {section_rule{"*", {".note.GNU-stack", ".comment", ".gnu.attributes"}}};
  t.entry = entry;
  return t;
}

std::string lld_link(const scratch_dir& dir, const LinkClient& client, const layout& table,
                     const std::string& out) {
  const std::string script = dir.file(out + ".ld", client.lld_script(table));
  const std::string path = dir.path(out);
  const auto r = run_tool(client.lld_command(script, path));
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

std::string events_text(const LinkClient& client) {
  std::string s;
  for (const std::string& e : client.events()) s += e + "\n";
  return s;
}

TEST(ElfFinalLink, StaticLinkMatchesLld) {
  scratch_dir dir("final-link-static");
  const std::string a = clang_object(dir, "a", a_source);
  const std::string b = clang_object(dir, "b", b_source);
  const std::string c = clang_object(dir, "c", c_source);
  for (const std::string& o : {a, b, c})
    EXPECT_EQ(relocations_of(o).find("Relocation section"), std::string::npos) << o;

  const layout table = static_table("entry_point");
  LinkClient client(link_client::powerpc_stand_in(), output_kind::executable);
  for (const std::string& o : {a, b, c}) client.add_input(o);
  const std::string ours = dir.path("ours");
  ASSERT_TRUE(client.link(table, ours)) << events_text(client);
  const std::string theirs = lld_link(dir, client, table, "theirs");

  for (const char* name : {".text", ".data", ".rodata"})
    EXPECT_EQ(dump_section(dir, ours, name, "ours"), dump_section(dir, theirs, name, "theirs"))
        << name;
  EXPECT_EQ(defined_symbols(ours), defined_symbols(theirs));
  EXPECT_EQ(entry_of(ours), entry_of(theirs));
  EXPECT_EQ(entry_of(ours), "0x10000000");
  expect_readelf_clean(ours);
}

TEST(ElfFinalLink, RelocatableLinkMatchesLld) {
  scratch_dir dir("final-link-reloc");
  const std::string r1 = clang_object(dir, "r1", r1_source);
  const std::string r2 = clang_object(dir, "r2", r2_source);
  EXPECT_NE(relocations_of(r1).find("Relocation section"), std::string::npos);

  layout table;
  table.sections = {
      output_section_spec{".text", std::nullopt, 0, {section_rule{"*", {".text", ".text.*"}}}},
      output_section_spec{".data", std::nullopt, 0, {section_rule{"*", {".data", ".data.*"}}}},
      output_section_spec{".sdata", std::nullopt, 0, {section_rule{"*", {".sdata", ".sdata.*"}}}},
      output_section_spec{
          ".bss", std::nullopt, 0, {section_rule{"*", {".bss", ".sbss", "COMMON"}}}},
  };
  table.discard = {section_rule{"*", {".note.GNU-stack", ".comment", ".gnu.attributes"}}};
  LinkClient client(link_client::powerpc_stand_in(), output_kind::relocatable);
  client.add_input(r1);
  client.add_input(r2);
  const std::string ours = dir.path("ours.o");
  ASSERT_TRUE(client.link(table, ours)) << events_text(client);
  const std::string theirs = lld_link(dir, client, table, "theirs.o");

  for (const char* name : {".text", ".data"})
    EXPECT_EQ(dump_section(dir, ours, name, "ours"), dump_section(dir, theirs, name, "theirs"))
        << name;
  EXPECT_EQ(normalised_relocations(ours), normalised_relocations(theirs));
  EXPECT_EQ(defined_symbols(ours), defined_symbols(theirs));
  expect_readelf_clean(ours);

  // Our output, linked by lld, gives the bytes of lld's direct link.
  layout final_table = static_table("caller");
  final_table.sections[0].rules = {section_rule{"*", {".text", ".text.*"}}};
  auto final_link = [&](const std::vector<std::string>& inputs, const std::string& out) {
    const std::string script = dir.file(out + ".ld",
                                        "SECTIONS {\n  .text 0x10000000 : { *(.text) }\n"
                                        "  .data 0x10010000 : { *(.data) }\n"
                                        "  .sdata : { *(.sdata) }\n  .bss : { *(.bss) *(.sbss) }\n"
                                        "  /DISCARD/ : { *(.note.GNU-stack) *(.comment) }\n}\n");
    return lld_link_inputs(dir, script, inputs, out);
  };
  const std::string relinked = final_link({ours}, "relinked");
  const std::string direct = final_link({r1, r2}, "direct");
  for (const char* name : {".text", ".data"})
    EXPECT_EQ(dump_section(dir, relinked, name, "relinked"),
              dump_section(dir, direct, name, "direct"))
        << name;
}

// Stripping every symbol still leaves a relocatable output the symbols
// its relocations name, in a table with a section header.
TEST(ElfFinalLink, StripAllKeepsTheSymbolsRelocationsNeed) {
  scratch_dir dir("final-link-strip");
  const std::string r1 = clang_object(dir, "r1", r1_source);
  const std::string r2 = clang_object(dir, "r2", r2_source);
  layout table;
  table.sections = {
      output_section_spec{".text", std::nullopt, 0, {section_rule{"*", {".text", ".text.*"}}}},
      output_section_spec{".data", std::nullopt, 0, {section_rule{"*", {".data", ".data.*"}}}},
      output_section_spec{
          ".bss", std::nullopt, 0, {section_rule{"*", {".bss", ".sbss", ".sdata", "COMMON"}}}},
  };
  table.discard = {section_rule{"*", {".note.GNU-stack", ".comment", ".gnu.attributes"}}};
  LinkClient client(link_client::powerpc_stand_in(), output_kind::relocatable);
  client.info().strip_mode = 3;
  client.add_input(r1);
  client.add_input(r2);
  const std::string ours = dir.path("ours.o");
  ASSERT_TRUE(client.link(table, ours)) << events_text(client);
  expect_readelf_clean(ours);
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -S -s -r -W " + ours);
  EXPECT_NE(r.out.find(".symtab"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" helper"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SECTION LOCAL"), std::string::npos) << r.out;

  // And a final link with strip_mode 3 writes no symbol table at all.
  LinkClient final_client(link_client::powerpc_stand_in(), output_kind::executable);
  final_client.info().strip_mode = 3;
  final_client.add_input(clang_object(dir, "a", a_source));
  const std::string exe = dir.path("exe");
  ASSERT_TRUE(final_client.link(static_table("entry_point"), exe)) << events_text(final_client);
  expect_readelf_clean(exe);
  const auto e = run_tool(llvm_tool("llvm-readelf") + " -S -W " + exe);
  EXPECT_EQ(e.out.find(".symtab"), std::string::npos) << e.out;
  EXPECT_EQ(e.out.find(".strtab"), std::string::npos) << e.out;
}

// n one-byte sections, one output section each.
void extended_index_link(size_t n, bool expect_shndx) {
  scratch_dir dir("final-link-many");
  std::string source;
  source.reserve(n * 40);
  for (size_t k = 0; k < n; ++k)
    source += ".section s" + std::to_string(k) + ",\"a\",@progbits\n.byte " +
              std::to_string(k & 0xff) + "\n";
  const std::string o = mc_object(dir, "many", source);

  layout table;
  section_rule rule{"*", {"s*"}};
  rule.by_name = true;
  table.sections = {output_section_spec{"s", std::nullopt, 0, {rule}}};
  table.discard = {section_rule{"*", {".note.GNU-stack", ".comment"}}};
  LinkClient client(link_client::powerpc_stand_in(), output_kind::relocatable);
  client.add_input(o);
  const std::string ours = dir.path("ours.o");
  ASSERT_TRUE(client.link(table, ours)) << events_text(client);

  const auto r = run_tool(llvm_tool("llvm-readelf") + " -S -s -W " + ours);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find(".symtab_shndx") != std::string::npos, expect_shndx);
  // The last section's symbol names its index whether or not the table
  // was needed for it.
  const std::string last = " " + std::to_string(n) + " s" + std::to_string(n - 1) + "\n";
  EXPECT_NE(r.out.find(last), std::string::npos) << "no section symbol for index " << n;
}

TEST(ElfFinalLink, ExtendedSectionIndices) { extended_index_link(70000, true); }

// 65275 sections, the .shstrtab, .symtab and .strtab and the null one make
// 65279: the largest count whose symbols need no extended table.
TEST(ElfFinalLink, NoExtendedIndicesBelowTheLimit) { extended_index_link(65275, false); }

// A back end without relocate_section: a final link of an input section
// with relocations fails.
TEST(ElfFinalLink, RelocationsWithoutRelocateSectionFail) {
  scratch_dir dir("final-link-norelocate");
  const std::string r1 = clang_object(dir, "r1", r1_source);
  const std::string r2 = clang_object(dir, "r2", r2_source);
  static elf_backend_record bed;
  static obx_target vec;
  vec = *link_client::powerpc_stand_in();
  bed = *static_cast<const elf_backend_record*>(vec.backend_data);
  bed.relocate_section = nullptr;
  vec.backend_data = &bed;
  LinkClient client(&vec, output_kind::executable);
  client.add_input(r1);
  client.add_input(r2);
  EXPECT_FALSE(client.link(static_table("caller"), dir.path("out"))) << events_text(client);
  EXPECT_NE(events_text(client).find(std::string("client: the final link failed: ") +
                                     obx_errmsg(obx_error_invalid_operation)),
            std::string::npos)
      << events_text(client);
}

// Up to the layout, then the final link called here.
struct prepared_link {
  scratch_dir dir{"final-link-prepared"};
  LinkClient client;
  explicit prepared_link(output_kind kind,
                         const obx_target* target = link_client::powerpc_stand_in())
      : client(target, kind) {}
  bool prepare(const std::vector<std::string>& sources, const layout& table) {
    int k = 0;
    for (const std::string& s : sources)
      client.add_input(clang_object(dir, "in" + std::to_string(k++), s));
    return client.prepare(table, dir.path("out"));
  }
};

TEST(ElfFinalLink, FailedAttributesWriteFailsTheLink) {
  for (const bool has_contents : {true, false}) {
    SCOPED_TRACE(has_contents);
    prepared_link p(output_kind::executable);
    ASSERT_TRUE(p.prepare({a_source}, static_table("entry_point"))) << events_text(p.client);
    obx* output = p.client.output();
    obx_section* attrs = obx_make_section_with_flags(
        output, ".gnu.attributes", has_contents ? SEC_HAS_CONTENTS | SEC_READONLY : SEC_READONLY);
    ASSERT_NE(attrs, nullptr);
    ASSERT_NE(obx_elf_add_obj_attr_int(output, OBJ_ATTR_GNU, 4, 1), nullptr);
    ASSERT_NE(obx_elf_obj_attr_size(output), 0u);
    EXPECT_EQ(obx_elf_final_link(output, &p.client.info()), has_contents) << events_text(p.client);
    EXPECT_EQ(attrs->size, obx_elf_obj_attr_size(output));
  }
}

TEST(ElfFinalLink, NotAnElfTableReturnsFalseAtOnce) {
  prepared_link p(output_kind::executable, &obx_elf32_big_generic_vec);
  layout table;
  table.sections = {output_section_spec{".data", 0x1000, 0, {section_rule{"*", {".data"}}}}};
  table.discard = {section_rule{"*",
                                {".note.GNU-stack", ".comment", ".gnu.attributes", ".text", ".bss",
                                 ".rodata", ".sdata", ".sbss"}}};
  p.client.add_input(mc_object(p.dir, "d", ".data\n.long 1\n"));
  ASSERT_TRUE(p.client.prepare(table, p.dir.path("out"))) << events_text(p.client);
  obx* output = p.client.output();
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_elf_final_link(output, &p.client.info()));
  EXPECT_FALSE(obx_elf_gc_common_final_link(output, &p.client.info()));
  // Nothing was laid out or written, and nothing reported.
  EXPECT_FALSE(output->output_begun);
  EXPECT_EQ(obx_get_error(), obx_error_no_error);
}

TEST(ElfFinalLink, GcCommonFinalLinkGivesGotOffsetsThenLinks) {
  prepared_link p(output_kind::executable);
  ASSERT_TRUE(p.prepare({a_source, b_source}, static_table("entry_point")))
      << events_text(p.client);
  obx_link_info& info = p.client.info();
  auto* counter = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info.hash, "counter", false, false, false));
  auto* dval = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info.hash, "dval", false, false, false));
  auto* other = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info.hash, "other", false, false, false));
  ASSERT_NE(counter, nullptr);
  ASSERT_NE(dval, nullptr);
  ASSERT_NE(other, nullptr);
  counter->got.refcount = 2;
  dval->got.refcount = 0;
  other->got.refcount = 1;
  obx* output = p.client.output();
  const elf_backend_record* bed = elf_backend_of(output);
  ASSERT_TRUE(obx_elf_gc_common_final_link(output, &info)) << events_text(p.client);
  EXPECT_TRUE(output->output_begun);
  EXPECT_TRUE(elf_file_data_of(output)->linker_output);
  EXPECT_EQ(dval->got.offset, ~uint64_t{0});
  // Two entries after the header, in walk order.
  std::set<uint64_t> offsets{counter->got.offset, other->got.offset};
  EXPECT_EQ(offsets, (std::set<uint64_t>{bed->got_header_size, bed->got_header_size + 4}));
}

// The .dynamic of a shared output, with entries the test puts in the
// spare slots before the final link.
struct dynamic_entries {
  std::vector<std::pair<uint64_t, uint64_t>> entries;
};

dynamic_entries read_dynamic(obx* dynobj) {
  dynamic_entries out;
  obx_section* dyn = obx_get_linker_section(dynobj, ".dynamic");
  if (dyn == nullptr || dyn->contents == nullptr) return out;
  const elf_class_info* cls = elf_backend_of(dynobj)->class_info;
  for (uint64_t off = 0; off + cls->dynamic_entry_size <= dyn->size;
       off += cls->dynamic_entry_size) {
    elf_internal_dynamic d{};
    cls->swap_dyn_in(dynobj, dyn->contents + off, &d);
    out.entries.emplace_back(d.d_tag, d.d_val);
  }
  return out;
}

// Replaces the first spare DT_NULL entries by the given ones.
bool put_dynamic(obx* dynobj, const std::vector<std::pair<uint64_t, uint64_t>>& wanted) {
  obx_section* dyn = obx_get_linker_section(dynobj, ".dynamic");
  if (dyn == nullptr || dyn->contents == nullptr) return false;
  const elf_class_info* cls = elf_backend_of(dynobj)->class_info;
  size_t k = 0;
  for (uint64_t off = 0; off + cls->dynamic_entry_size <= dyn->size && k < wanted.size();
       off += cls->dynamic_entry_size) {
    elf_internal_dynamic d{};
    cls->swap_dyn_in(dynobj, dyn->contents + off, &d);
    if (d.d_tag != DT_NULL) continue;
    d.d_tag = wanted[k].first;
    d.d_val = wanted[k].second;
    cls->swap_dyn_out(dynobj, &d, dyn->contents + off);
    ++k;
  }
  return k == wanted.size();
}

uint64_t dynamic_value(const dynamic_entries& d, uint64_t tag) {
  for (const auto& [t, v] : d.entries)
    if (t == tag) return v;
  return ~uint64_t{0};
}

constexpr char undef_init_source[] = R"(int exported(int x) { return x + 1; }
int data_word = 7;
)";

layout shared_table() {
  layout table;
  table.sections = {
      output_section_spec{".hash", 0x200, 0, {section_rule{"*", {".hash"}}}},
      output_section_spec{".dynsym", std::nullopt, 0, {section_rule{"*", {".dynsym"}}}},
      output_section_spec{".dynstr", std::nullopt, 0, {section_rule{"*", {".dynstr"}}}},
      output_section_spec{".text", 0x1000, 0, {section_rule{"*", {".text", ".text.*"}}}},
      output_section_spec{".dynamic", 0x2000, 0, {section_rule{"*", {".dynamic"}}}},
      output_section_spec{".data", std::nullopt, 0, {section_rule{"*", {".data", ".sdata"}}}},
      output_section_spec{".got", std::nullopt, 0, {section_rule{"*", {".got", ".got.plt"}}}},
      output_section_spec{
          ".bss", std::nullopt, 0, {section_rule{"*", {".bss", ".sbss", "COMMON"}}}},
  };
  table.discard = {section_rule{
      "*",
      {".note.GNU-stack", ".comment", ".gnu.attributes", ".rela.*", ".plt", ".dynbss", ".interp"}}};
  return table;
}

size_t null_entries(const dynamic_entries& d) {
  return static_cast<size_t>(std::count_if(d.entries.begin(), d.entries.end(),
                                           [](const auto& e) { return e.first == DT_NULL; }));
}

// A shared link whose .dynamic gets DT_INIT (an undefined function),
// DT_FINI (a defined one), DT_INIT_ARRAYSZ (an empty .init_array),
// DT_HASH and DT_TEXTREL in its spare entries, all but nulls_left of them, and whose
// .rela.dyn holds two relative relocations and one other.
struct dynamic_case {
  dynamic_entries before;
  dynamic_entries after;
  std::string events;
  obx_vma fini_address = 0;
};

void run_dynamic_case(size_t nulls_left, dynamic_case* out) {
  prepared_link p(output_kind::shared);
  p.client.size_dynamic(true);
  p.client.info().spare_dynamic_tags = 8;
  ASSERT_TRUE(p.prepare({undef_init_source}, shared_table())) << events_text(p.client);
  obx_link_info& info = p.client.info();
  info.combine_relocs = 1;
  obx* output = p.client.output();
  elf_link_hash_table* htab = elf_hash_table(&info);
  ASSERT_NE(htab, nullptr);
  ASSERT_TRUE(htab->dynamic_sections_created);
  obx* dynobj = htab->dynamic_object;
  ASSERT_NE(dynobj, nullptr);

  auto* undef = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info.hash, "undefined_init", true, true, false));
  ASSERT_NE(undef, nullptr);
  undef->root.kind = obx_link_hash_undefined;
  info.init_symbol_name = "undefined_init";
  info.fini_symbol_name = "exported";
  obx_link_hash_symbol* exported = obx_link_hash_lookup(info.hash, "exported", false, false, false);
  ASSERT_NE(exported, nullptr);
  out->fini_address = exported->def_section->output_section->vma +
                      exported->def_section->output_offset + exported->def_value;
  ASSERT_NE(obx_make_section_with_flags(output, ".init_array", SEC_NO_FLAGS), nullptr);

  // The dynamic relocations: a piece of the dynamic object in the
  // output's .rela.dyn, relative ones after another.
  obx_section* rela_out =
      obx_make_section_with_flags(output, ".rela.dyn", SEC_HAS_CONTENTS | SEC_READONLY);
  ASSERT_NE(rela_out, nullptr);
  rela_out->output_section = rela_out;
  rela_out->alignment_power = 2;
  obx_section* piece = obx_make_section_anyway_with_flags(
      dynobj, ".rela.dyn", SEC_HAS_CONTENTS | SEC_READONLY | SEC_IN_MEMORY | SEC_LINKER_CREATED);
  ASSERT_NE(piece, nullptr);
  const elf_class_info* cls = elf_backend_of(output)->class_info;
  piece->size = 3 * cls->rela_size;
  piece->contents = static_cast<uint8_t*>(obx_zalloc(dynobj, piece->size));
  const elf_internal_reloc relocs[3] = {
      {0x3000, (1 << 8) | 1, 0}, {0x3004, 22, 0x10}, {0x3008, 22, 0x20}};
  for (int k = 0; k < 3; ++k)
    cls->swap_reloca_out(output, &relocs[k], piece->contents + k * cls->rela_size);
  piece->output_section = rela_out;
  piece->output_offset = 0;
  // As the mapping does: the output section takes the piece's ELF type.
  elf_section_info_of(piece)->header.sh_type = SHT_RELA;
  output->target->init_private_section_data(dynobj, piece, output, rela_out, &info);
  elf_section_info_of(rela_out)->header.sh_type = SHT_RELA;
  rela_out->size = piece->size;
  obx_link_order* lo = obx_new_link_order(output, rela_out);
  ASSERT_NE(lo, nullptr);
  lo->kind = obx_indirect_link_order;
  lo->offset = 0;
  lo->size = piece->size;
  lo->section = piece;

  const size_t nulls = null_entries(read_dynamic(dynobj));
  ASSERT_GE(nulls, 5 + nulls_left);
  info.warn_textrel_in_shared = 1;
  std::vector<std::pair<uint64_t, uint64_t>> wanted = {
      {DT_INIT, 0x1234}, {DT_FINI, 0}, {DT_INIT_ARRAYSZ, 0x99}, {DT_HASH, 0}, {DT_TEXTREL, 0}};
  while (wanted.size() < nulls - nulls_left) wanted.emplace_back(DT_DEBUG, 0);
  ASSERT_TRUE(put_dynamic(dynobj, wanted));
  out->before = read_dynamic(dynobj);

  ASSERT_TRUE(obx_elf_final_link(output, &info)) << events_text(p.client);
  out->after = read_dynamic(dynobj);
  out->events = events_text(p.client);
  // The relative relocations come first.
  elf_internal_reloc first{};
  cls->swap_reloca_in(output, piece->contents, &first);
  EXPECT_EQ(first.r_info & 0xff, 22u);
  EXPECT_EQ(elf_section_info_of(rela_out)->header.sh_type, SHT_RELA);
}

TEST(ElfFinalLink, DynamicRewrite) {
  dynamic_case c;
  run_dynamic_case(2, &c);
  if (HasFatalFailure()) return;
  EXPECT_EQ(dynamic_value(c.after, DT_INIT), 0x1234u);
  EXPECT_EQ(dynamic_value(c.after, DT_FINI), c.fini_address);
  EXPECT_EQ(dynamic_value(c.after, DT_INIT_ARRAYSZ), 0u);
  EXPECT_EQ(dynamic_value(c.after, DT_HASH), 0x200u);
  EXPECT_NE(c.events.find("warning: .init_array section has zero size"), std::string::npos)
      << c.events;
  EXPECT_NE(c.events.find("warning: creating a DT_TEXTREL in a shared object."), std::string::npos)
      << c.events;
  // The first of two spare entries counts the relative relocations; the
  // last stays the end.
  EXPECT_EQ(dynamic_value(c.after, DT_RELACOUNT), 2u);
  EXPECT_EQ(null_entries(c.after), 1u);
  EXPECT_EQ(c.after.entries.back().first, DT_NULL);
  EXPECT_EQ(c.after.entries.size(), c.before.entries.size());
}

TEST(ElfFinalLink, DynamicRewriteKeepsTheOnlyNull) {
  dynamic_case c;
  run_dynamic_case(1, &c);
  if (HasFatalFailure()) return;
  EXPECT_EQ(dynamic_value(c.after, DT_RELACOUNT), ~uint64_t{0});
  EXPECT_EQ(null_entries(c.after), 1u);
  EXPECT_EQ(c.after.entries.back().first, DT_NULL);
}

TEST(ElfFinalLink, DynamicRewriteMissingSectionFails) {
  prepared_link p(output_kind::shared);
  p.client.size_dynamic(true);
  p.client.info().spare_dynamic_tags = 2;
  const layout table = shared_table();
  ASSERT_TRUE(p.prepare({undef_init_source}, table)) << events_text(p.client);
  obx_link_info& info = p.client.info();
  obx* dynobj = elf_hash_table(&info)->dynamic_object;
  ASSERT_NE(dynobj, nullptr);
  ASSERT_TRUE(put_dynamic(dynobj, {{DT_FINI_ARRAY, 0}}));
  EXPECT_FALSE(obx_elf_final_link(p.client.output(), &info));
  EXPECT_NE(events_text(p.client).find("could not find output section .fini_array"),
            std::string::npos)
      << events_text(p.client);
}

}  // namespace
