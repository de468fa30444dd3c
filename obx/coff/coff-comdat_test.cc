// COFF link-once sections through the test back end: C++ inline functions
// in COMDAT sections, ".gnu.linkonce." sections, and every COMDAT
// selection with the message its duplicates give.
#include <gtest/gtest.h>

#include "obx/coff/coff-objects-test-support.h"
#include "obx/core/already-linked.h"

namespace coff_testing {
namespace {

// Opens COFF objects made by clang or from YAML, passes their sections through the already-linked
// hook and checks the verdicts, the kept and output sections, the table and the messages. The
// object linked first supplies the kept copies, and later objects are compared with it. The table
// does not belong to an object, so each test that links makes a table_guard, which sets the table
// up and frees it at the end of the scope. The guard is declared after the objects, so the table
// goes before the sections it points to. The message log is likewise shared and is cleared before
// the calls whose messages are compared.
struct table_guard {
  table_guard() { EXPECT_TRUE(obx_section_already_linked_table_init()); }
  ~table_guard() { obx_section_already_linked_table_free(); }
};

// The hook reports through the callbacks, so they must be set. The other fields keep their
// value-initialised state; the plug-in test sets loading_plugin_outputs itself.
obx_link_info link_info() {
  obx_link_info info{};
  info.callbacks = &recording_callbacks;
  return info;
}

// Runs the vector's already-linked slot over every section of the object;
// the sections it discarded.
std::vector<obx_section*> link_sections(obx* aobx, obx_link_info* info) {
  std::vector<obx_section*> discarded;
  // List order matters: a section that is kept enters the table before the later ones are compared
  // with it.
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next)
    if (aobx->target->section_already_linked(aobx, s, info)) discarded.push_back(s);
  return discarded;
}

// A missing section is recorded as a failure under its name, but EXPECT_NE does not stop the test,
// so the null still goes back to the caller.
obx_section* named(obx* aobx, const char* name) {
  obx_section* s = obx_get_section_by_name(aobx, name);
  EXPECT_NE(s, nullptr) << name;
  return s;
}

TEST(CoffComdat, SharedInlineFunctionKeepsOneCopy) {
  clang_objects objs;
  coff_ptr a = open_coff(objs.a_obj());
  coff_ptr b = open_coff(objs.b_obj());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The inline function's section is the fourth; its key is the function's
  // symbol, its selection 2 (any), which discards silently.
  obx_section* a_twice = section_numbered(a.get(), 4);
  obx_section* b_twice = section_numbered(b.get(), 4);
  ASSERT_NE(a_twice, nullptr);
  ASSERT_NE(b_twice, nullptr);
  const coff_comdat_info* comdat = obx_coff_get_comdat_section(b.get(), b_twice);
  ASSERT_NE(comdat, nullptr);
  EXPECT_STREQ(comdat->name, "?twice@@YAHH@Z");
  EXPECT_EQ(comdat->symbol, 8);
  // SEC_LINK_DUPLICATES masks the whole duplicate policy, so this compares the policy itself and
  // not a single bit of it.
  EXPECT_EQ(b_twice->flags & (SEC_LINK_ONCE | SEC_LINK_DUPLICATES),
            SEC_LINK_ONCE | SEC_LINK_DUPLICATES_DISCARD);
  // Section 1 has no comdat record. The hook takes such a null as the sign to derive the key from
  // the section name.
  EXPECT_EQ(obx_coff_get_comdat_section(b.get(), section_numbered(b.get(), 1)), nullptr);

  table_guard table;
  obx_link_info info = link_info();
  link_messages().clear();
  // a.obj goes first, so its copy enters the table and the copy in b.obj is the one dropped.
  EXPECT_TRUE(link_sections(a.get(), &info).empty());
  EXPECT_EQ(link_sections(b.get(), &info), std::vector<obx_section*>{b_twice});
  EXPECT_EQ(link_messages(), "");
  // A discard shows in the section itself: its output section becomes the absolute section and
  // kept_section points to the survivor. The survivor's output section is still null, since the
  // hook does not place it.
  EXPECT_EQ(b_twice->output_section, obx_abs_section_ptr);
  EXPECT_EQ(b_twice->kept_section, a_twice);
  EXPECT_EQ(a_twice->output_section, nullptr);
}

// -ffunction-sections puts each function in a COMDAT section of selection
// 1 (no duplicates), keyed by the function's symbol.
TEST(CoffComdat, FunctionSectionsAllowOneCopy) {
  clang_objects objs;
  const std::string path = objs.cf_obj();
  // The same file is opened twice, so each COMDAT section of the second object meets a twin with
  // an equal key and an equal name.
  coff_ptr first = open_coff(path);
  coff_ptr again = open_coff(path);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(again, nullptr);
  std::vector<std::string> keys;
  for (obx_section* s = again->sections; s != nullptr; s = s->next)
    if (const coff_comdat_info* c = obx_coff_get_comdat_section(again.get(), s)) {
      keys.push_back(c->name);
      EXPECT_EQ(s->flags & SEC_LINK_DUPLICATES, SEC_LINK_DUPLICATES_ONE_ONLY);
    }
  // The second name is longer than the eight bytes a COFF symbol entry can hold itself, so its key
  // has to come from the string table.
  EXPECT_EQ(keys, (std::vector<std::string>{"_f", "_a_very_long_function_name"}));

  table_guard table;
  obx_link_info info = link_info();
  link_messages().clear();
  EXPECT_TRUE(link_sections(first.get(), &info).empty());
  // Both duplicates are dropped here, just as under selection 2; what selection 1 adds is a
  // message for each.
  EXPECT_EQ(link_sections(again.get(), &info).size(), 2u);
  EXPECT_EQ(link_messages(),
            "cf.obj: ignoring duplicate section `.text[_f]'\n"
            "cf.obj: ignoring duplicate section `.text[_a_very_long_function_name]'\n");
}

TEST(CoffComdat, ReporterNamesTheComdatKey) {
  clang_objects objs;
  coff_ptr a = open_coff(objs.a_obj());
  ASSERT_NE(a, nullptr);
  obx_section* twice = section_numbered(a.get(), 4);
  ASSERT_NE(twice, nullptr);
  EXPECT_STREQ(obx_section_group_name(twice), "?twice@@YAHH@Z");
  EXPECT_EQ(obx_section_group_name(section_numbered(a.get(), 1)), nullptr);

  // The program name is process-wide and starts each message of the default handler. It is saved
  // here and put back below, so other tests do not see "coff-test".
  const char* saved_name = _obx_error_program_name;
  obx_set_error_program_name("coff-test");
  testing::internal::CaptureStderr();
  // %A prints the section name followed by its group name in brackets, which for COFF is the
  // comdat key.
  _obx_default_error_handler("section %A", twice);
  const std::string printed = testing::internal::GetCapturedStderr();
  obx_set_error_program_name(saved_name);
  EXPECT_EQ(printed, "coff-test: section .text[?twice@@YAHH@Z]\n");
}

// A ".gnu.linkonce." pair and one COMDAT section for each selection 1-6,
// each with its key symbol after its definition.
std::string linkonce_yaml(const std::string& t_foo, const std::string& d_foo,
                          const std::vector<std::string>& comdat_bytes) {
  // Indexed by the position in comdat_bytes, so element i gets selection i + 1 and the caller may
  // pass at most six elements.
  static const char* const selections[] = {
      "IMAGE_COMDAT_SELECT_NODUPLICATES", "IMAGE_COMDAT_SELECT_ANY",
      "IMAGE_COMDAT_SELECT_SAME_SIZE",    "IMAGE_COMDAT_SELECT_EXACT_MATCH",
      "IMAGE_COMDAT_SELECT_ASSOCIATIVE",  "IMAGE_COMDAT_SELECT_LARGEST"};
  std::string sections = R"(--- !COFF
header:
  Machine: IMAGE_FILE_MACHINE_I386
  Characteristics: []
sections:
  - Name: .gnu.linkonce.t.foo
    Characteristics: [ IMAGE_SCN_CNT_CODE, IMAGE_SCN_MEM_EXECUTE, IMAGE_SCN_MEM_READ ]
    Alignment: 4
    SectionData: ')" + t_foo +
                         R"('
)";
  // An empty d_foo leaves this section out, which moves every COMDAT section down by one number.
  if (!d_foo.empty())
    sections += R"(  - Name: .gnu.linkonce.d.foo
    Characteristics: [ IMAGE_SCN_CNT_INITIALIZED_DATA, IMAGE_SCN_MEM_READ, IMAGE_SCN_MEM_WRITE ]
    Alignment: 4
    SectionData: ')" +
                d_foo + R"('
)";
  // Each round of the loop adds to both lists, but the YAML needs each list in one piece, so the
  // symbols are gathered apart and appended at the end.
  std::string symbols = "symbols:\n";
  // Section numbers start at 1. ".gnu.linkonce.t.foo" is 1 and ".gnu.linkonce.d.foo", when
  // present, is 2, so the first COMDAT section is 3 with it and 2 without it.
  const int first = d_foo.empty() ? 2 : 3;
  for (size_t i = 0; i < comdat_bytes.size(); ++i) {
    // n goes into the names and number into the section references. With d_foo present, i = 2
    // gives ".text$s3", "_sel3" and section number 5.
    const std::string n = std::to_string(i + 1);
    const std::string number = std::to_string(first + static_cast<int>(i));
    sections += "  - Name: '.text$s" + n + R"('
    Characteristics: [ IMAGE_SCN_CNT_CODE, IMAGE_SCN_LNK_COMDAT,
                       IMAGE_SCN_MEM_EXECUTE, IMAGE_SCN_MEM_READ ]
    Alignment: 4
    SectionData: ')" +
                comdat_bytes[i] + "'\n";
    // The section's own symbol carries the selection, and the "_sel" symbol after it becomes the
    // key. Two hex digits make a byte, so the length is half the string: "0102030405" gives 5.
    // Number repeats the section's own number except at i == 4, the associative one, which names
    // section 1 as the section it goes with.
    symbols += "  - Name: '.text$s" + n + R"('
    Value: 0
    SectionNumber: )" +
               number + R"(
    SimpleType: IMAGE_SYM_TYPE_NULL
    ComplexType: IMAGE_SYM_DTYPE_NULL
    StorageClass: IMAGE_SYM_CLASS_STATIC
    SectionDefinition:
      Length: )" +
               std::to_string(comdat_bytes[i].size() / 2) + R"(
      NumberOfRelocations: 0
      NumberOfLinenumbers: 0
      CheckSum: 0
      Number: )" +
               (i == 4 ? std::string("1") : number) + R"(
      Selection: )" +
               selections[i] + R"(
  - Name: _sel)" +
               n + R"(
    Value: 0
    SectionNumber: )" +
               number + R"(
    SimpleType: IMAGE_SYM_TYPE_NULL
    ComplexType: IMAGE_SYM_DTYPE_FUNCTION
    StorageClass: IMAGE_SYM_CLASS_EXTERNAL
)";
  }
  return sections + symbols;
}

// Six equal contents of four bytes, so another object differs from this one only in the entries a
// test changes.
const std::vector<std::string> first_bytes = {"01020304", "01020304", "01020304",
                                              "01020304", "01020304", "01020304"};

TEST(CoffComdat, LinkonceAndEverySelection) {
  clang_objects objs;
  coff_ptr first =
      open_coff(objs.yaml("first.obj", linkonce_yaml("C3C3C3C3", "01000000", first_bytes)));
  // The same ".gnu.linkonce.t.foo"; selection 3 with another size, 4 with
  // other bytes, 6 shorter.
  coff_ptr second = open_coff(objs.yaml(
      "second.obj",
      linkonce_yaml("C3C3C3C3", "",
                    {"01020304", "01020304", "0102030405", "01020305", "01020304", "0102"})));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  struct expected_kind {
    const char* name;
    uint32_t kind;
  };
  // Selections 5 and 6 get the same plain discard policy as selection 2. That is why the shorter
  // ".text$s6" is later dropped without a message.
  for (const expected_kind& e : {expected_kind{".gnu.linkonce.t.foo", SEC_LINK_DUPLICATES_DISCARD},
                                 {".text$s1", SEC_LINK_DUPLICATES_ONE_ONLY},
                                 {".text$s2", SEC_LINK_DUPLICATES_DISCARD},
                                 {".text$s3", SEC_LINK_DUPLICATES_SAME_SIZE},
                                 {".text$s4", SEC_LINK_DUPLICATES_SAME_CONTENTS},
                                 {".text$s5", SEC_LINK_DUPLICATES_DISCARD},
                                 {".text$s6", SEC_LINK_DUPLICATES_DISCARD}}) {
    SCOPED_TRACE(e.name);
    obx_section* s = named(second.get(), e.name);
    EXPECT_EQ(s->flags & (SEC_LINK_ONCE | SEC_LINK_DUPLICATES), SEC_LINK_ONCE | e.kind);
  }
  // The key is the name of the symbol after the section symbol, not ".text$s3" itself.
  EXPECT_STREQ(obx_coff_get_comdat_section(second.get(), named(second.get(), ".text$s3"))->name,
               "_sel3");
  // With no comdat record the key is cut from the section name: what follows the dot after the
  // kind "t" is foo.
  EXPECT_EQ(obx_coff_get_comdat_section(second.get(), named(second.get(), ".gnu.linkonce.t.foo")),
            nullptr);

  table_guard table;
  obx_link_info info = link_info();
  link_messages().clear();
  // ".gnu.linkonce.d.foo" shares the key foo, but not the name.
  EXPECT_TRUE(link_sections(first.get(), &info).empty());
  const std::vector<obx_section*> discarded = link_sections(second.get(), &info);
  // The seven are ".gnu.linkonce.t.foo" and the six COMDAT sections. A copy that differs in size
  // or contents is dropped like the others; the difference only adds a message.
  EXPECT_EQ(discarded.size(), 7u);
  for (obx_section* s : discarded) {
    SCOPED_TRACE(s->name);
    EXPECT_EQ(s->output_section, obx_abs_section_ptr);
    EXPECT_EQ(s->kept_section, named(first.get(), s->name));
  }
  // Selection 3 compares five bytes with four, and selection 4 finds a last byte of 05 where the
  // kept copy has 04. The ".gnu.linkonce." pair and selections 2, 5 and 6 are silent.
  EXPECT_EQ(link_messages(),
            "second.obj: ignoring duplicate section `.text$s1[_sel1]'\n"
            "second.obj: duplicate section `.text$s3[_sel3]' has different size\n"
            "second.obj: duplicate section `.text$s4[_sel4]' has different contents\n");

  // The table holds both sections of key foo, newest first.
  obx_section_already_linked_hash_entry* foo = obx_section_already_linked_table_lookup("foo");
  ASSERT_NE(foo, nullptr);
  ASSERT_NE(foo->entry, nullptr);
  // A discarded section is not inserted, so the sections found here are those of first.obj,
  // although second.obj was linked later.
  EXPECT_EQ(foo->entry->sec, named(first.get(), ".gnu.linkonce.d.foo"));
  ASSERT_NE(foo->entry->next, nullptr);
  EXPECT_EQ(foo->entry->next->sec, named(first.get(), ".gnu.linkonce.t.foo"));
}

TEST(CoffComdat, UnreadableContentsAreReported) {
  clang_objects objs;
  const std::string path = objs.yaml("first.obj", linkonce_yaml("C3C3C3C3", "", first_bytes));
  coff_ptr first = open_coff(path);
  coff_ptr third = open_coff(objs.yaml("third.obj", linkonce_yaml("C3C3C3C3", "", first_bytes)));
  coff_ptr fourth = open_coff(objs.yaml("fourth.obj", linkonce_yaml("C3C3C3C3", "", first_bytes)));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(third, nullptr);
  ASSERT_NE(fourth, nullptr);

  table_guard table;
  obx_link_info info = link_info();
  EXPECT_TRUE(link_sections(first.get(), &info).empty());
  link_messages().clear();
  // Equal copies are silent; a copy that cannot be read is named, the new
  // one being read first.
  EXPECT_TRUE(_obx_coff_section_already_linked(third.get(), named(third.get(), ".text$s3"), &info));
  obx_section* s4 = named(third.get(), ".text$s4");
  // An offset of 2 to the power 40 lies far beyond the end of this small file, so reading the
  // contents must fail.
  s4->file_pos = file_ptr{1} << 40;
  // The answer is still true: contents that cannot be read give a message but do not save the
  // duplicate.
  EXPECT_TRUE(_obx_coff_section_already_linked(third.get(), s4, &info));
  // Now the kept copy is the unreadable one. A fourth object is needed because the copy in
  // third.obj is already spoilt and, being read first, would be named again.
  named(first.get(), ".text$s4")->file_pos = file_ptr{1} << 40;
  EXPECT_TRUE(
      _obx_coff_section_already_linked(fourth.get(), named(fourth.get(), ".text$s4"), &info));
  EXPECT_EQ(link_messages(),
            "third.obj: could not read contents of section `.text$s4[_sel4]'\n"
            "first.obj: could not read contents of section `.text$s4[_sel4]'\n");
}

TEST(CoffComdat, PluginInputIsReplacedWhileItsOutputsLoad) {
  clang_objects objs;
  const std::string yaml = linkonce_yaml("C3C3C3C3", "", first_bytes);
  for (const bool loading : {false, true}) {
    SCOPED_TRACE(loading ? "loading plug-in outputs" : "ordinary input");
    // Both objects are opened afresh in each round, since linking changes their sections and the
    // flag below changes the file.
    coff_ptr plugin = open_coff(objs.yaml("plugin.obj", yaml));
    // ".text$s3" has five bytes against the plug-in's four and ".text$s4" has one against four.
    // The empty log at the end therefore shows that the comparison was skipped.
    coff_ptr real = open_coff(objs.yaml(
        "real.obj", linkonce_yaml("C3C3C3C3", "", {"01", "01", "0102030405", "01", "01", "01"})));
    ASSERT_NE(plugin, nullptr);
    ASSERT_NE(real, nullptr);
    // The hook reads this flag from the owner of the section in the table, so it must be set
    // before the real object is linked.
    plugin->flags |= OBX_PLUGIN;

    table_guard table;
    obx_link_info info = link_info();
    info.loading_plugin_outputs = loading;
    link_messages().clear();
    EXPECT_TRUE(link_sections(plugin.get(), &info).empty());

    obx_section* foo = named(real.get(), ".gnu.linkonce.t.foo");
    // While plug-in outputs load, the real section takes over the plug-in's table entry and is
    // kept, so the hook answers false. In the other round it is dropped as a common duplicate.
    EXPECT_EQ(_obx_coff_section_already_linked(real.get(), foo, &info), !loading);
    obx_section_already_linked_hash_entry* entry = obx_section_already_linked_table_lookup("foo");
    ASSERT_NE(entry, nullptr);
    if (loading) {
      EXPECT_EQ(entry->entry->sec, foo);
      EXPECT_EQ(foo->output_section, nullptr);
    } else {
      EXPECT_EQ(entry->entry->sec, named(plugin.get(), ".gnu.linkonce.t.foo"));
      EXPECT_EQ(foo->output_section, obx_abs_section_ptr);
    }
    // No size or contents check against a plug-in's copy.
    EXPECT_TRUE(_obx_coff_section_already_linked(real.get(), named(real.get(), ".text$s3"), &info));
    // True in both rounds: unlike foo, whose policy is plain discard, the same-size and
    // same-contents sections do not replace the plug-in's copy while its outputs load.
    EXPECT_TRUE(_obx_coff_section_already_linked(real.get(), named(real.get(), ".text$s4"), &info));
    EXPECT_EQ(link_messages(), "");
  }
}

TEST(CoffComdat, SectionsThatAreNotLinkOnceAreLeftAlone) {
  clang_objects objs;
  coff_ptr a = open_coff(objs.a_obj());
  ASSERT_NE(a, nullptr);
  table_guard table;
  obx_link_info info = link_info();
  obx_section* text = section_numbered(a.get(), 1);
  EXPECT_FALSE(_obx_coff_section_already_linked(a.get(), text, &info));
  // The second call is the real check: had the first one entered the section in the table, this
  // one would find it there and answer true.
  EXPECT_FALSE(_obx_coff_section_already_linked(a.get(), text, &info));
  // A group section is no COFF link-once section either.
  obx_section* twice = section_numbered(a.get(), 4);
  // SEC_LINK_ONCE stays set, so only the test for SEC_GROUP can turn the section away.
  twice->flags |= SEC_GROUP;
  EXPECT_FALSE(_obx_coff_section_already_linked(a.get(), twice, &info));
  EXPECT_FALSE(_obx_coff_section_already_linked(a.get(), twice, &info));
  // The lookup returns an entry even though nothing was entered under this key, so the check is on
  // its empty chain and not on the entry.
  EXPECT_EQ(obx_section_already_linked_table_lookup(".text")->entry, nullptr);
}

}  // namespace
}  // namespace coff_testing
