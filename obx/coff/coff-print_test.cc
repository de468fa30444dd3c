// Printing COFF symbols: the full listing against llvm-objdump -t, the
// entries llvm-objdump does not spell out against the lines the printer is
// defined to write, and the short kinds.
#include <gtest/gtest.h>

#include <regex>

#include "obx/coff/coff-objects-test-support.h"

namespace coff_testing {
namespace {

// What a print call wrote.
std::string printed(obx* aobx, obx_symbol* sym, obx_print_symbol_type how) {
  FILE* f = std::tmpfile();
  if (f == nullptr) {
    ADD_FAILURE() << "no temporary file";
    return "";
  }
  aobx->target->print_symbol(aobx, f, sym, how);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The entry index in brackets, without its padding: llvm-objdump pads to
// the width of the largest index, the printer to three.
std::string unpadded(const std::string& line) {
  static const std::regex index(R"(^\[ *([0-9]+)\])");
  return std::regex_replace(line, index, "[$1]");
}

TEST(CoffPrint, FullListingEqualsLlvmObjdump) {
  clang_objects objs;
  for (const std::string& path : {objs.c_obj(), objs.cf_obj(), objs.cd_obj(), objs.a_obj()}) {
    SCOPED_TRACE(path);
    coff_ptr obj = open_coff(path);
    ASSERT_NE(obj, nullptr);
    std::vector<std::string> ours;
    std::vector<std::string> file_lines;
    for (obx_symbol* sym : canonical_symbols(obj.get())) {
      if (sym == nullptr) continue;
      const std::vector<std::string> lines =
          lines_of(printed(obj.get(), sym, obx_print_symbol_all));
      coff_internal_syment s;
      ASSERT_TRUE(obx_coff_get_syment(obj.get(), sym, &s));
      if (s.n_sclass == C_FILE) {
        file_lines = lines;
        continue;
      }
      for (const std::string& l : lines) ours.push_back(unpadded(l));
    }

    std::vector<std::string> theirs;
    bool table = false;
    for (const std::string& l :
         lines_of(run_tool(objs.dir().dir(), "llvm-objdump", "-t " + path))) {
      if (l == "SYMBOL TABLE:") {
        table = true;
        continue;
      }
      if (!table || l.empty()) continue;
      // The file entry and its name, which llvm-objdump prints its own way.
      if (l.find("(scl  67)") != std::string::npos || l.rfind("AUX c.c", 0) == 0 ||
          l.rfind("AUX a.cc", 0) == 0)
        continue;
      theirs.push_back(unpadded(l));
    }
    EXPECT_EQ(ours, theirs);

    // The file entry: named by its file, its class in decimal, and "File "
    // for its auxiliary entry.
    const std::string name =
        path.substr(path.rfind('/') + 1, path.find(".obj") - path.rfind('/') - 1);
    const std::string file = name == "a" ? "a.cc" : "c.c";
    const std::string index = std::to_string(coff_file_data_of(obj.get())->raw_syment_count - 2);
    ASSERT_EQ(file_lines.size(), 2u);
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "[%3s](sec -2)(fl 0x00)(ty   0)(scl 103) (nx 1) 0x00000000 %s", index.c_str(),
                  file.c_str());
    EXPECT_EQ(file_lines[0], expected);
    EXPECT_EQ(file_lines[1], "File ");
  }
}

TEST(CoffPrint, FunctionAndOtherAuxiliaryEntries) {
  clang_objects objs;
  coff_ptr obj = open_coff(objs.yaml("fn.obj", R"(--- !COFF
header:
  Machine: IMAGE_FILE_MACHINE_I386
  Characteristics: []
sections:
  - Name: .text
    Characteristics: [ IMAGE_SCN_CNT_CODE, IMAGE_SCN_MEM_EXECUTE, IMAGE_SCN_MEM_READ ]
    Alignment: 4
    SectionData: 'C3C3C3C3'
symbols:
  - Name: _f
    Value: 0
    SectionNumber: 1
    SimpleType: IMAGE_SYM_TYPE_NULL
    ComplexType: IMAGE_SYM_DTYPE_FUNCTION
    StorageClass: IMAGE_SYM_CLASS_EXTERNAL
    FunctionDefinition:
      TagIndex: 4
      TotalSize: 4
      PointerToLinenumber: 96
      PointerToNextFunction: 2
  - Name: _g
    Value: 2
    SectionNumber: 1
    SimpleType: IMAGE_SYM_TYPE_NULL
    ComplexType: IMAGE_SYM_DTYPE_FUNCTION
    StorageClass: IMAGE_SYM_CLASS_EXTERNAL
  - Name: .bf
    Value: 0
    SectionNumber: 1
    SimpleType: IMAGE_SYM_TYPE_NULL
    ComplexType: IMAGE_SYM_DTYPE_NULL
    StorageClass: IMAGE_SYM_CLASS_FUNCTION
    FunctionDefinition:
      TagIndex: 0
      TotalSize: 0x00070005
      PointerToLinenumber: 0
      PointerToNextFunction: 3
  - Name: _w
    Value: 0
    SectionNumber: 0
    SimpleType: IMAGE_SYM_TYPE_NULL
    ComplexType: IMAGE_SYM_DTYPE_NULL
    StorageClass: IMAGE_SYM_CLASS_WEAK_EXTERNAL
    WeakExternal:
      TagIndex: 1
      Characteristics: IMAGE_WEAK_EXTERN_SEARCH_ALIAS
)"));
  ASSERT_NE(obj, nullptr);
  std::vector<obx_symbol*> syms = canonical_symbols(obj.get());
  ASSERT_EQ(syms.size(), 5u);
  EXPECT_EQ(printed(obj.get(), syms[0], obx_print_symbol_all),
            "[  0](sec  1)(fl 0x00)(ty  20)(scl   2) (nx 1) 0x00000000 _f\n"
            "AUX tagndx 4 ttlsiz 0x4 lnnos 96 next 2");
  // The ".bf" entry: line 5, size 7, and its end (the next ".bf").
  EXPECT_EQ(printed(obj.get(), syms[2], obx_print_symbol_all),
            "[  3](sec  1)(fl 0x00)(ty   0)(scl 101) (nx 1) 0x00000000 .bf\n"
            "AUX lnno 5 size 0x7 tagndx 0 endndx 3");
  // A weak external's auxiliary entry names its default and has no end.
  EXPECT_EQ(printed(obj.get(), syms[3], obx_print_symbol_all),
            "[  5](sec  0)(fl 0x00)(ty   0)(scl 105) (nx 1) 0x00000000 _w\n"
            "AUX lnno 3 size 0x0 tagndx 1");
}

TEST(CoffPrint, ShortKindsAndSymbolsWithoutNativeEntries) {
  clang_objects objs;
  coff_ptr obj = open_coff(objs.c_obj());
  ASSERT_NE(obj, nullptr);
  std::vector<obx_symbol*> syms = canonical_symbols(obj.get());
  ASSERT_GT(syms.size(), 1u);
  EXPECT_EQ(printed(obj.get(), syms[0], obx_print_symbol_name), ".text");
  EXPECT_EQ(printed(obj.get(), syms[0], obx_print_symbol_more), "coff n  ");

  // A COFF symbol made without a native entry prints value and flags.
  obx_symbol* made = coff_make_empty_symbol(obj.get());
  ASSERT_NE(made, nullptr);
  made->name = "_made";
  made->section = section_numbered(obj.get(), 2);
  made->value = 4;
  made->flags = SYM_GLOBAL;
  EXPECT_EQ(printed(obj.get(), made, obx_print_symbol_more), "coff g  ");
  EXPECT_EQ(printed(obj.get(), made, obx_print_symbol_all), "00000004 g       .data g   _made");
}

}  // namespace
}  // namespace coff_testing
