// Attribute and e_flags merging, through the merge-private step of the test
// link client: yaml2obj objects whose e_flags are patched in place, and
// llvm-mc objects with .gnu_attribute directives.
#include "obx/powerpc/elf32-ppc-attrs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/format.h"
#include "obx/core/test-support.h"
#include "obx/elf/elf-attrs.h"
#include "obx/elf/elf-data.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;

// "elf32-powerpc" with an ELF link table, beside "elf32-amigaos".
const obx_target* powerpc_vector() {
  // The copy is built once, on the first call, and lasts until the program ends, so the pointer
  // handed out stays valid for any link client that uses it. Only the hash-table slot differs from
  // obx_elf32_powerpc_vec.
  static const obx_target v = [] {
    obx_target t = obx_elf32_powerpc_vec;
    t.link_hash_table_create = _obx_elf_link_hash_table_create;
    return t;
  }();
  return &v;
}

// Chooses the output's target for merge(). The back ends share the merging code, so HeaderFlags
// runs its table through both vectors.
const obx_target* vector(bool amigaos) {
  return amigaos ? &obx_elf32_amigaos_vec : powerpc_vector();
}

// with_flags patches this object by fixed offset, so the class and byte order here must stay as
// they are: e_flags lies at offset 36 only in a 32-bit header, and its bytes are stored high byte
// first.
constexpr const char* object_yaml = R"(--- !ELF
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
    Content: "4e800020"
)";

// Holds one scratch directory for the whole suite. The helpers write inputs into it, and merge()
// links them and returns a snapshot for the tests to compare.
class PpcMerge : public ::testing::Test {
 protected:
  // Runs once before the tests. base.o has to exist before the first with_flags call, which reads
  // it and patches a copy.
  static void SetUpTestSuite() {
    dir_ = new obx_testing::scratch_dir("ppc-merge");
    const std::string y = dir_->file("base.yaml", object_yaml);
    const auto r = run_tool(llvm_tool("yaml2obj") + " " + y + " -o " + dir_->path("base.o"));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Cleared so that no stale pointer remains if the suite is set up again in the same process.
    dir_ = nullptr;
  }

  // A copy of the base object with e_flags (offset 36, big-endian)
  // replaced; llvm-readelf must read the flags back.
  static std::string with_flags(uint32_t flags) {
    // The flags are part of the file name, so different flags never share a file. Equal flags give
    // the same path, so the row {0x8000, 0x8000} links one file twice.
    char name[32];
    std::snprintf(name, sizeof name, "f%x.o", flags);
    std::string bytes = obx_testing::read_file(dir_->path("base.o"));
    // Stores the high byte first. For 0x80010000 the shifts 24, 16, 8 and 0 put 80, 01, 00, 00 at
    // bytes 36 to 39.
    for (int i = 0; i < 4; ++i) bytes[36 + i] = static_cast<char>(flags >> (24 - 8 * i));
    const std::string path = dir_->file(name, bytes);
    const auto h = run_tool(llvm_tool("llvm-readelf") + " -h " + path);
    char want[32];
    std::snprintf(want, sizeof want, "0x%x", flags);
    const size_t at = h.out.find("Flags:");
    // The function returns a string, so a fatal ASSERT cannot be used here; the check below keeps
    // a missing line from being parsed.
    EXPECT_NE(at, std::string::npos) << h.out;
    if (at != std::string::npos) {
      // Skips the six characters of the label. The extraction then drops the padding and stops at
      // the next white space, leaving the number to compare with text such as 0x8000, or 0x0 for
      // no flags.
      std::istringstream line(h.out.substr(at + 6));
      std::string value;
      line >> value;
      EXPECT_EQ(value, want);
    }
    return path;
  }

  // An llvm-mc object with the given .gnu_attribute lines.
  static std::string with_attributes(const std::string& name,
                                     const std::vector<std::pair<int, int>>& attrs,
                                     const char* triple = "powerpc-unknown-linux-gnu") {
    std::string s;
    // The pair {4, 1} becomes the line ".gnu_attribute 4,1". An empty list gives an object
    // assembled without such directives.
    for (const auto& [tag, value] : attrs)
      s += ".gnu_attribute " + std::to_string(tag) + "," + std::to_string(value) + "\n";
    s += ".text\n blr\n";
    const std::string src = dir_->file(name + ".s", s);
    const auto r = run_tool(llvm_tool("llvm-mc") + " -triple=" + triple + " -filetype=obj " + src +
                            " -o " + dir_->path(name + ".o"));
    // A failed assembly is reported with the tool's own output, but the path is still returned, so
    // a failed merge may follow in the same test.
    EXPECT_EQ(r.status, 0) << r.err;
    return dir_->path(name + ".o");
  }

  // What a test may look at once the link client is gone. The fields keep these defaults when the
  // client has no output to read.
  struct merged {
    bool ok = false;
    obx_error error = obx_error_no_error;
    // The library's reports, in order.
    std::vector<std::string> messages;
    uint32_t e_flags = 0;
    obj_attribute fp{}, vector{}, struct_return{};
  };

  // Links the inputs up to the layout; the merge-private step runs after
  // each input's symbols are added.
  static merged merge(const std::vector<std::string>& inputs, bool amigaos = true) {
    // The client lives only as long as this call, so all that the tests need is copied into the
    // result before returning.
    LinkClient client(vector(amigaos), output_kind::executable);
    // The order counts: the first input sets the output's attributes and flags, and later ones are
    // merged into them.
    for (const std::string& in : inputs) client.add_input(in);
    link_client::layout t;
    t.sections = {{".text", 0x10000, 0, {{"*", {".text"}}}},
                  {".data", std::nullopt, 0, {{"*", {".data", ".bss"}}}}};
    merged m;
    m.ok = client.prepare(t, dir_->path("out"));
    // Read straight after prepare, before any other call could change it. HeaderFlags compares it
    // only when the merge failed.
    m.error = obx_get_error();
    // Keeps the events that begin with "error_handler: " and cuts off those 15 characters, leaving
    // the bare message. Warnings and errors both arrive this way.
    for (const std::string& e : client.events())
      if (e.rfind("error_handler: ", 0) == 0) m.messages.push_back(e.substr(15));
    // A refusal has to be the client's last event and name the last input, so a test that expects
    // failure must put the offending file at the end of its list.
    if (!m.ok) {
      EXPECT_EQ(client.events().back(),
                "client: " + inputs.back() + " cannot be merged into the output");
    }
    // Read after a refusal too: the row {0x10000, 0} fails and still expects 0x10000 in the
    // output. The inner t hides the layout of the same name.
    if (obx* out = client.output()) {
      const elf_file_data* t = elf_file_data_of(out);
      m.e_flags = static_cast<uint32_t>(t->header.e_flags);
      m.fp = t->known_attributes[OBJ_ATTR_GNU][Tag_GNU_Power_ABI_FP];
      m.vector = t->known_attributes[OBJ_ATTR_GNU][Tag_GNU_Power_ABI_Vector];
      m.struct_return = t->known_attributes[OBJ_ATTR_GNU][Tag_GNU_Power_ABI_Struct_Return];
    }
    return m;
  }

  // The path under which warnings name the output; it must match the one merge() passes to
  // prepare.
  static std::string out() { return dir_->path("out"); }

  static obx_testing::scratch_dir* dir_;
};

obx_testing::scratch_dir* PpcMerge::dir_ = nullptr;

// Links each row's files in order with both vectors and compares the verdict, the messages and the
// output's flags. File names repeat between the two passes, which rewrite the same contents.
TEST_F(PpcMerge, HeaderFlags) {
  // In both texts the input being merged comes first: this one is for an input with 0x10000
  // meeting an output without it, the next for the reverse.
  const std::string reloc_normal = ": compiled with -mrelocatable and linked with modules compiled normally";
  const std::string normal_reloc = ": compiled normally and linked with modules compiled with -mrelocatable";
  struct row {
    std::vector<uint32_t> flags;
    bool ok;
    // Each message after the name of the last input.
    std::vector<std::string> messages;
    // The output's flags afterwards, also for a refused row, where they stay as the earlier inputs
    // left them.
    uint32_t output;
  };
  // In {0x80008000, 0x10000} the top bit stays, 0x8000 goes because the second file lacks it, and
  // 0x10000 comes in, giving 0x80010000. In the last row both checks report, and the second prints
  // the old flags as 0x0 because 0x10000 is outside the bits that must agree.
  const row rows[] = {
      // The first input sets them, whatever they are.
      {{0x10000}, true, {}, 0x10000},
      {{0x8000}, true, {}, 0x8000},
      // The embedded-ABI bit is or'ed in from any input.
      {{0, 0x80000000}, true, {}, 0x80000000},
      {{0x80000000, 0}, true, {}, 0x80000000},
      {{0, 0x10000}, false, {reloc_normal}, 0},
      {{0x10000, 0}, false, {normal_reloc}, 0x10000},
      // -mrelocatable-lib meets both kinds; the output keeps it only while
      // every input has it.
      {{0x8000, 0x10000}, true, {}, 0x10000},
      {{0x10000, 0x8000}, true, {}, 0x10000},
      {{0x8000, 0}, true, {}, 0},
      {{0, 0x8000}, true, {}, 0},
      {{0x8000, 0x8000}, true, {}, 0x8000},
      {{0x8000, 0x8000, 0}, true, {}, 0},
      {{0x80008000, 0x10000}, true, {}, 0x80010000},
      // Any other difference.
      {{0, 0x1}, false, {": uses different e_flags (0x1) fields than previous modules (0x0)"}, 0},
      {{0x20, 0x80000020}, true, {}, 0x80000020},
      {{0x10000, 0x1},
       false,
       {normal_reloc, ": uses different e_flags (0x1) fields than previous modules (0x0)"},
       0x10000},
  };
  for (bool amigaos : {true, false}) {
    for (const row& r : rows) {
      std::vector<std::string> inputs;
      std::string trace = amigaos ? "elf32-amigaos" : "elf32-powerpc";
      for (uint32_t f : r.flags) {
        inputs.push_back(with_flags(f));
        trace += " " + std::to_string(f);
      }
      SCOPED_TRACE(trace);
      const merged m = merge(inputs, amigaos);
      EXPECT_EQ(m.ok, r.ok);
      if (!r.ok) EXPECT_EQ(m.error, obx_error_bad_value);
      std::vector<std::string> want;
      // Every expected message carries the last input's name, so a row's conflict must arise there
      // and not at an earlier file.
      for (const std::string& msg : r.messages) want.push_back(inputs.back() + msg);
      EXPECT_EQ(m.messages, want);
      EXPECT_EQ(m.e_flags, r.output);
    }
  }
}

// With a single input there is nothing to conflict with, so the three values must reach the output
// unchanged and without a message.
TEST_F(PpcMerge, FirstInputsAttributesAreCopiedSilently) {
  const merged m = merge({with_attributes("first", {{4, 1}, {8, 2}, {12, 1}})});
  ASSERT_TRUE(m.ok);
  EXPECT_TRUE(m.messages.empty()) << testing::PrintToString(m.messages);
  EXPECT_EQ(m.fp.int_value, 1u);
  EXPECT_EQ(m.vector.int_value, 2u);
  EXPECT_EQ(m.struct_return.int_value, 1u);
}

// Each row joins two objects that differ in one tag, with the first object's value becoming the
// output's before the second is merged.
TEST_F(PpcMerge, AttributeConflicts) {
  // @O and @I stand for the output and the second input.
  struct row {
    int tag;
    // Zero here or in the next field means the object is assembled without the attribute.
    int out;
    int in;
    std::string message;  // empty: none
    // The output's value survives a conflict. It changes when the output had none, as in {4, 0,
    // 2}, and when vector value 1 meets 2, which gives 2 in either order without a warning.
    unsigned result;
  };
  // Which file a warning names first varies with the values, so the placeholders are written out
  // per row: {4, 1, 3} begins with the output and {4, 3, 1} with the input.
  const row rows[] = {
      {4, 1, 2, "Warning: @O uses hard float, @I uses soft float", 1},
      {4, 1, 3, "Warning: @O uses double-precision hard float, @I uses single-precision hard float", 1},
      {4, 3, 1, "Warning: @I uses double-precision hard float, @O uses single-precision hard float", 3},
      {4, 3, 2, "Warning: @I uses soft float, @O uses single-precision hard float", 3},
      {4, 2, 1, "Warning: @I uses hard float, @O uses soft float", 2},
      {4, 2, 3, "Warning: @I uses hard float, @O uses soft float", 2},
      {4, 1, 5, "Warning: @I uses unknown floating point ABI 5", 1},
      {4, 5, 1, "Warning: @O uses unknown floating point ABI 5", 5},
      {4, 0, 2, "", 2},
      {4, 1, 0, "", 1},
      {8, 1, 2, "", 2},
      {8, 2, 1, "", 2},
      {8, 0, 3, "", 3},
      {8, 2, 3, "Warning: @I uses vector ABI \"SPE\", @O uses \"AltiVec\"", 2},
      {8, 3, 2, "Warning: @I uses vector ABI \"AltiVec\", @O uses \"SPE\"", 3},
      {8, 2, 7, "Warning: @I uses unknown vector ABI 7", 2},
      {8, 7, 2, "Warning: @O uses unknown vector ABI 7", 7},
      {12, 1, 2, "Warning: @O uses r3/r4 for small structure returns, @I uses memory", 1},
      {12, 2, 1, "Warning: @I uses r3/r4 for small structure returns, @O uses memory", 2},
      {12, 1, 3, "Warning: @I uses unknown small structure return convention 3", 1},
      {12, 3, 1, "Warning: @O uses unknown small structure return convention 3", 3},
      {12, 0, 2, "", 2},
  };
  // Numbers the object files so that each row has its own pair.
  int k = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.tag) + ": " + std::to_string(r.out) + " then " +
                 std::to_string(r.in));
    std::vector<std::pair<int, int>> first, second;
    if (r.out != 0) first.push_back({r.tag, r.out});
    if (r.in != 0) second.push_back({r.tag, r.in});
    const std::string a = with_attributes("a" + std::to_string(k), first);
    const std::string b = with_attributes("b" + std::to_string(k), second);
    ++k;
    const merged m = merge({a, b});
    // Warnings do not stop the link.
    EXPECT_TRUE(m.ok);
    std::vector<std::string> want;
    if (!r.message.empty()) {
      std::string text = r.message;
      // A row's text has each placeholder at most once, so one replacement is enough. The messages
      // about unknown values name a single file, hence the test for npos.
      for (const auto& [key, name] : {std::pair<std::string, std::string>{"@O", out()}, {"@I", b}})
        if (const size_t at = text.find(key); at != std::string::npos) text.replace(at, key.size(), name);
      want.push_back(text);
    }
    EXPECT_EQ(m.messages, want);
    const obj_attribute& got = r.tag == 4 ? m.fp : r.tag == 8 ? m.vector : m.struct_return;
    EXPECT_EQ(got.int_value, r.result);
    // The type must be set as well as the value, including in rows where the output started
    // without the attribute.
    EXPECT_EQ(got.type, ATTR_TYPE_FLAG_INT_VAL);
  }
}

// The two objects differ only in the triple. The big-endian one goes first and passes, so the
// single message must come from the little-endian one.
TEST_F(PpcMerge, LittleEndianInputIsRefused) {
  const std::string be = with_attributes("be", {});
  const std::string le = with_attributes("le", {}, "powerpcle-unknown-linux-gnu");
  const merged m = merge({be, le});
  EXPECT_FALSE(m.ok);
  EXPECT_EQ(m.messages,
            std::vector<std::string>{le + ": compiled for a little endian system and target is big endian"});
}

TEST_F(PpcMerge, FilesOfOtherBackEndsPassUntouched) {
  // A generic ELF input, or output, is none of this back end's business.
  obx* in = obx_openr(with_flags(0x10000).c_str(), "elf32-big");
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(obx_check_format(in, OBX_FORMAT_OBJECT));
  obx* ppc = obx_openr(with_flags(0).c_str(), "elf32-powerpc");
  ASSERT_NE(ppc, nullptr);
  ASSERT_TRUE(obx_check_format(ppc, OBX_FORMAT_OBJECT));
  obx* output = obx_openw(dir_->path("generic-out").c_str(), "elf32-powerpc");
  ASSERT_NE(output, nullptr);
  ASSERT_TRUE(obx_set_format(output, OBX_FORMAT_OBJECT));
  EXPECT_TRUE(ppc_elf_merge_private_obx_data(in, output));
  EXPECT_FALSE(elf_file_data_of(output)->flags_set);
  EXPECT_FALSE(elf_file_data_of(output)->obj_attrs_initialised);
  // The same file now stands in the output's place, which covers the check on the second argument.
  EXPECT_TRUE(ppc_elf_merge_private_obx_data(ppc, in));
  EXPECT_FALSE(elf_file_data_of(in)->flags_set);
  obx_close_all_done(output);
  obx_close(ppc);
  obx_close(in);
}

}  // namespace
