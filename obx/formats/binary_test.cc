// Raw binary: recognised only when named; its three symbols are named and
// valued as llvm-objcopy names and values them; written images equal
// llvm-objcopy's, for the test program and for two sections with a gap;
// a section that would land before the file's start is reported and not
// written.
#include "obx/formats/binary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "obx/formats/formats-test-support.h"

namespace {

using namespace plain_testing;

TEST(BinaryRead, AnswersOnlyWhenNamed) {
  scratch_dir dir("obx-binary");
  const std::string path = dir.file("five", bytes_from({1, 2, 3, 4, 5}));
  obx_handle h = open_object(path, "binary");
  ASSERT_NE(h, nullptr) << obx_errmsg(obx_get_error());
  EXPECT_EQ(h->target, &binary_vec);
  auto secs = sections_of(h.get());
  ASSERT_EQ(secs.size(), 1u);
  EXPECT_EQ(secs[0].name, ".data");
  EXPECT_EQ(secs[0].flags, 0x123u);
  EXPECT_EQ(secs[0].vma, 0u);
  EXPECT_EQ(secs[0].size, 5u);
  EXPECT_EQ(secs[0].bytes, bytes_from({1, 2, 3, 4, 5}));
  EXPECT_EQ(h->symbol_count, 3u);

  ASSERT_EQ(h->target->get_symtab_upper_bound(h.get()), 32);
  obx_symbol* syms[4];
  ASSERT_EQ(h->target->canonicalize_symtab(h.get(), syms), 3);
  EXPECT_EQ(syms[3], nullptr);
  const std::string stem = "_binary_" + path + "_";
  auto mangled = [](std::string s) {
    for (char& c : s)
      if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
  };
  EXPECT_EQ(syms[0]->name, mangled(stem) + "start");
  EXPECT_EQ(syms[0]->value, 0u);
  EXPECT_EQ(syms[0]->section, h->sections);
  EXPECT_EQ(syms[1]->name, mangled(stem) + "end");
  EXPECT_EQ(syms[1]->value, 5u);
  EXPECT_EQ(syms[1]->section, h->sections);
  EXPECT_EQ(syms[2]->name, mangled(stem) + "size");
  EXPECT_EQ(syms[2]->value, 5u);
  EXPECT_EQ(syms[2]->section, obx_abs_section_ptr);
  for (obx_symbol* s : {syms[0], syms[1], syms[2]}) EXPECT_EQ(s->flags, SYM_GLOBAL);
  obx_symbol_info_record info{};
  h->target->get_symbol_info(h.get(), syms[2], &info);
  EXPECT_EQ(info.type, 'A');

  // Not named, recognition never gives "binary", and its recogniser on its
  // own refuses.
  obx_handle d(obx_openr(keep_name(path), nullptr));
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(obx_check_format(d.get(), OBX_FORMAT_OBJECT));
  EXPECT_EQ(obx_get_error(), obx_error_file_not_recognized);
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(binary_object_p(d.get()), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_wrong_format);
  // Named, it is never an archive.
  obx_handle a(obx_openr(keep_name(path), "binary"));
  EXPECT_FALSE(obx_check_format(a.get(), OBX_FORMAT_ARCHIVE));
  EXPECT_EQ(obx_get_error(), obx_error_file_not_recognized);
}

// llvm-objcopy mangles the name it was given the same way; run from the
// same directory with the same relative name, its symbols are ours.
TEST(BinaryRead, SymbolNamesAndValuesAsLlvm) {
  scratch_dir dir("obx-binary-nm");
  std::filesystem::create_directory(dir.path("dir"));
  dir.file("dir/a-b.img", counting_bytes(300));
  PLAIN_RUN_OK(dir.dir(), llvm("llvm-objcopy") + " -I binary -O elf32-powerpc dir/a-b.img bin.o");
  obx_testing::command_result nm = run_in(dir.dir(), llvm("llvm-nm") + " bin.o");
  ASSERT_EQ(nm.status, 0) << nm.output;
  std::map<std::string, obx_vma> llvm_syms;
  std::istringstream lines(nm.output);
  std::string value, type, name;
  while (lines >> value >> type >> name) llvm_syms[name] = std::stoull(value, nullptr, 16);

  const std::string here = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir.dir().c_str()), 0);
  obx_handle h = open_object("dir/a-b.img", "binary");
  ASSERT_EQ(chdir(here.c_str()), 0);
  ASSERT_NE(h, nullptr);
  obx_symbol* syms[4];
  ASSERT_EQ(h->target->canonicalize_symtab(h.get(), syms), 3);
  std::map<std::string, obx_vma> ours;
  for (int i = 0; i < 3; ++i) ours[syms[i]->name] = syms[i]->value;
  EXPECT_EQ(ours, llvm_syms);
  EXPECT_EQ(ours.count("_binary_dir_a_b_img_start"), 1u);
}

TEST(BinaryWrite, ProgramAsLlvm) {
  PLAIN_NEED_PROG();
  const prog_files& p = prog();
  scratch_dir dir("obx-binary-w");
  obx_handle in = open_object(p.prog);
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(copy_image(in.get(), dir.path("prog.bin"), "binary")) << obx_errmsg(obx_get_error());
  EXPECT_EQ(read_file(dir.path("prog.bin")), p.bin_bytes);
}

// Two sections at 0x1000 and 0x1800: the first at offset 0, the second at
// 0x800, 2,056 bytes in all, as llvm-objcopy writes them.
TEST(BinaryWrite, TwoSectionsAsLlvm) {
  scratch_dir dir("obx-binary-two");
  dir.file("d1.bin", counting_bytes(16, 1));
  dir.file("d2.bin", counting_bytes(8, 0x81));
  PLAIN_RUN_OK(dir.dir(), llvm("llvm-objcopy") + " -I binary -O elf32-powerpc d1.bin d1.o");
  PLAIN_RUN_OK(dir.dir(), llvm("llvm-objcopy") +
                              " -I binary -O elf32-powerpc --rename-section .data=.d2 d2.bin d2.o");
  PLAIN_RUN_OK(dir.dir(), llvm("ld.lld") +
                              " -m elf32ppc --section-start=.data=0x1000 --section-start=.d2=0x1800"
                              " d1.o d2.o -o two.elf 2>/dev/null");
  PLAIN_RUN_OK(dir.dir(), llvm("llvm-objcopy") + " -O binary two.elf llvm.bin");
  obx_handle in = open_object(dir.path("two.elf"));
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(copy_image(in.get(), dir.path("obx.bin"), "binary"));
  const std::string written = read_file(dir.path("obx.bin"));
  EXPECT_EQ(written, read_file(dir.path("llvm.bin")));
  ASSERT_EQ(written.size(), 2056u);
  EXPECT_EQ(written.substr(0, 16), counting_bytes(16, 1));
  EXPECT_EQ(written.substr(16, 0x800 - 16), std::string(0x800 - 16, '\0'));
  EXPECT_EQ(written.substr(0x800), counting_bytes(8, 0x81));
}

// A section below the lowest loaded one is reported and refused; the rest
// of the file is written as ever. The layout is made also when the first
// write is empty.
TEST(BinaryWrite, SectionBeforeTheFileStart) {
  scratch_dir dir("obx-binary-neg");
  const std::string path = dir.path("out.bin");
  obx* out = new_output(path, "binary");
  ASSERT_NE(out, nullptr);
  obx_section* empty = add_section(out, ".empty", 0x3000, "");
  obx_section* loaded = add_section(out, ".loaded", 0x2000, "abcd");
  obx_section* below = add_section(out, ".below", 0x1000, "xy", SEC_ALLOC | SEC_HAS_CONTENTS);
  obx_section* never = add_section(out, ".never", 0x1000, "zz",
                                   SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_NEVER_LOAD);
  capture_reports reports;
  EXPECT_TRUE(obx_set_section_contents(out, empty, "", 0, 0));
  EXPECT_EQ(reports.joined(),
            "Warning: Writing section `.below' to huge (ie negative) file offset "
            "0xfffffffffffff000.|");
  EXPECT_EQ(loaded->file_pos, 0);
  EXPECT_EQ(empty->file_pos, 0x1000);
  EXPECT_TRUE(write_section(out, loaded, "abcd"));
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(write_section(out, below, "xy"));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_TRUE(write_section(out, never, "zz"));
  EXPECT_TRUE(close_output(out));
  EXPECT_EQ(read_file(path), "abcd");
}

}  // namespace
