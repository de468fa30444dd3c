/*
 * Exercises the command-line support helpers by comparing their exact text, return values and exit
 * codes with literal expectations. The base fixture puts the library's global state (program name,
 * default target, last error) into a known condition before each test, because the message helpers
 * read it. Tests of messages capture standard error or run the call in a child process when it
 * ends the program. The derived fixture builds a real archive with a separate archiver, opens it
 * through the library, and hands out its members in order for the listing and naming tests.
 */
#include "tarvik/cli-support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "obx/archive/archive.h"
#include "obx/core/format.h"
#include "obx/section.h"
#include "obx/target.h"
#include "tarvik/test-run.h"

using tarvik_test::run_llvm_ar;
using tarvik_test::scratch_dir;

namespace {

class CliSupport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected messages below all begin with this name, so it must be set before any helper
    // prints.
    program_name = "tester";
    obx_init();
    set_default_obx_target();
    // The last error is process-wide state; clearing it keeps one test's error from showing up in
    // another's message.
    obx_set_error(obx_error_no_error);
  }
};

// Runs the body with the process's working directory in dir.
template <typename F>
void in_directory(const std::string& dir, F body) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // A failed ASSERT inside a lambda body returns only from that lambda, so the chdir back to the
  // old directory still runs and later tests keep their working directory.
  body();
  ASSERT_EQ(chdir(old), 0);
}

std::string read_stream(FILE* f) {
  std::string text;
  rewind(f);
  // An int, not a char, so that a 0xFF byte stays distinct from EOF.
  int c;
  while ((c = getc(f)) != EOF) text.push_back(static_cast<char>(c));
  return text;
}

TEST_F(CliSupport, ModeStringLettersForTypesPermissionsAndSpecialBits) {
  struct row {
    unsigned long mode;
    const char* text;
  };
  // Modes are octal: file type, then special bits, then permissions. A special bit shows in lower
  // case when the matching execute bit is set and in upper case when it is not: 0104755 is setuid
  // with owner execute and gives "rws", while 0104644 lacks the execute bit and gives "rwS". A
  // mode with no type bits, such as 0644, still starts with '-'.
  const row rows[] = {
      {0100644, "-rw-r--r--"}, {0104755, "-rwsr-xr-x"}, {0041777, "drwxrwxrwt"},
      {0102644, "-rw-r-Sr--"}, {0120777, "lrwxrwxrwx"}, {0060600, "brw-------"},
      {0020620, "crw--w----"}, {0140755, "srwxr-xr-x"}, {0010644, "prw-r--r--"},
      {0101644, "-rw-r--r-T"}, {0104644, "-rwSr--r--"}, {0102755, "-rwxr-sr-x"},
      {0000000, "----------"}, {0107777, "-rwsrwsrwt"}, {0644, "-rw-r--r--"},
  };
  for (const row& r : rows) {
    char text[11] = "##########";
    // This overwrites the terminating NUL with a guard character, so the buffer is no longer a C
    // string and must be read with an explicit length of ten.
    text[10] = '#';
    mode_string(r.mode, text);
    EXPECT_EQ(std::string(text, 10), r.text) << std::oct << r.mode;
    EXPECT_EQ(text[10], '#') << "mode_string writes exactly ten characters";
  }
}

TEST_F(CliSupport, MakeTempnameCreatesAnEmptyFileInTheNamedDirectory) {
  scratch_dir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  // On a POSIX file system "c:." and "dir\sub" are ordinary single directory names; they have to
  // exist because the rows below lead make_tempname to create files in them.
  ASSERT_EQ(mkdir(dir.file("c:.").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("dir\\sub").c_str(), 0755), 0);

  struct row {
    const char* archive;
    const char* prefix;
  };
  // The directory part ends at the last separator of either kind. In "dir\sub/lib.a" that is the
  // slash, so the earlier backslash stays; in "sub\lib.a" it is the backslash, which comes back as
  // a slash. A bare drive prefix gains a dot: "c:lib.a" leads to "c:./st".
  const row rows[] = {
      {"lib.a", "st"},          {"sub/lib.a", "sub/st"},
      {"c:lib.a", "c:./st"},    {"dir\\sub/lib.a", "dir\\sub/st"},
      {"sub\\lib.a", "sub/st"},
  };
  in_directory(dir.path(), [&] {
    for (const row& r : rows) {
      char* name = make_tempname(r.archive);
      ASSERT_NE(name, nullptr) << r.archive;
      std::string text = name;
      EXPECT_EQ(text.substr(0, strlen(r.prefix)), r.prefix) << text;
      // Six generated characters follow the prefix: for "sub/lib.a" the name is "sub/st" plus six,
      // twelve in all.
      EXPECT_EQ(text.size(), strlen(r.prefix) + 6) << text;
      struct stat st;
      ASSERT_EQ(stat(name, &st), 0) << name;
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_size, 0);
      unlink(name);
      // The returned name is heap memory owned by the caller, separate from the file it names, so
      // both must be disposed of.
      free(name);
    }
    // A directory that does not exist yields null instead of a name.
    EXPECT_EQ(make_tempname("nowhere/lib.a"), nullptr);
  });
}

TEST_F(CliSupport, MakeTempnameGivesDistinctNames) {
  scratch_dir dir;
  std::string archive = dir.file("lib.a");
  char* a = make_tempname(archive.c_str());
  // The first file still exists at this point, so the second call cannot take the same name.
  char* b = make_tempname(archive.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STRNE(a, b);
  // The extra 3 covers the characters of "/st" after the directory path.
  EXPECT_EQ(std::string(a).substr(0, dir.path().size() + 3), dir.path() + "/st");
  free(a);
  free(b);
}

TEST_F(CliSupport, MakeTempdirCreatesADirectoryBesideTheFile) {
  scratch_dir dir;
  std::string archive = dir.file("lib.a");
  char* name = make_tempdir(archive.c_str());
  ASSERT_NE(name, nullptr);
  struct stat st;
  ASSERT_EQ(stat(name, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(std::string(name).substr(0, dir.path().size() + 3), dir.path() + "/st");
  rmdir(name);
  free(name);
  EXPECT_EQ(make_tempdir(dir.file("missing/lib.a").c_str()), nullptr);
}

TEST_F(CliSupport, GetFileSizeReportsWhatIsNotARegularFile) {
  scratch_dir dir;
  dir.write("empty", "");
  dir.write("five", "12345");
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);

  struct row {
    std::string name;
    off_t size;
    std::string message;
  };
  // The last row uses a regular file as a directory, which fails with "Not a directory" and takes
  // the general message with a reason; a name that is simply absent gets the shorter "No such
  // file" text.
  const row rows[] = {
      {dir.file("empty"), 0, ""},
      {dir.file("five"), 5, ""},
      {dir.file("d"), -1, "tester: Warning: '" + dir.file("d") + "' is not an ordinary file\n"},
      {dir.file("missing"), -1, "tester: '" + dir.file("missing") + "': No such file\n"},
      {dir.file("five/x"), -1,
       "tester: Warning: could not locate '" + dir.file("five/x") +
           "'.  reason: Not a directory\n"},
  };
  for (const row& r : rows) {
    // Capturing anew for each row ties every message to its own file and proves that regular
    // files, even empty ones, print nothing.
    testing::internal::CaptureStderr();
    off_t size = get_file_size(r.name.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(size, r.size) << r.name;
    EXPECT_EQ(err, r.message) << r.name;
  }
}

TEST_F(CliSupport, ObxNonfatalPrintsTheLibraryError) {
  obx_set_error(obx_error_file_not_recognized);
  testing::internal::CaptureStderr();
  obx_nonfatal("foo.a");
  // A null name drops the file part, and the error set once above is still there for this second
  // call.
  obx_nonfatal(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tester: foo.a: File format not recognized\n"
            "tester: File format not recognized\n");
}

TEST_F(CliSupport, ObxNonfatalMessageAddsFileSectionAndText) {
  obx_set_error(obx_error_wrong_format);
  obx_section section{};
  section.name = ".text";
  testing::internal::CaptureStderr();
  // With a file name there is no space after the program name's colon; without one, as in the
  // third call, there is.
  obx_nonfatal_message("f.o", nullptr, nullptr, nullptr);
  obx_nonfatal_message("f.o", nullptr, &section, "bad %d", 3);
  obx_nonfatal_message(nullptr, nullptr, nullptr, "plain");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tester:f.o: File in wrong format\n"
            "tester:f.o[.text]: bad 3: File in wrong format\n"
            "tester: plain: File in wrong format\n");
}

TEST_F(CliSupport, NonFatalAndFatalPrefixTheProgramName) {
  testing::internal::CaptureStderr();
  non_fatal("creating %s", "lib.a");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tester: creating lib.a\n");
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run, and
  // matches the child's standard error against the pattern.
  EXPECT_EXIT(fatal("boom %d", 7), testing::ExitedWithCode(1), "^tester: boom 7\n$");
  obx_set_error(obx_error_malformed_archive);
  EXPECT_EXIT(obx_fatal("x.a"), testing::ExitedWithCode(1), "^tester: x.a: Malformed archive\n$");
}

TEST_F(CliSupport, ParseVmaTakesAnyBaseAndRefusesTrailingText) {
  // The prefix picks the base: "0x10" is 16, "10" is 10, and "010" is octal and gives 8.
  EXPECT_EQ(parse_vma("0x10", "--adjust"), 16u);
  EXPECT_EQ(parse_vma("10", "--adjust"), 10u);
  EXPECT_EQ(parse_vma("010", "--adjust"), 8u);
  EXPECT_EXIT(parse_vma("12z", "--adjust"), testing::ExitedWithCode(1),
              "^tester: --adjust: bad number: 12z\n$");
}

TEST_F(CliSupport, TargetAndArchitectureLists) {
  FILE* f = tmpfile();
  list_supported_targets("tester", f);
  // Both lists go into the same stream, so one read compares the two headings: the program name
  // comes first when given, and the heading is capitalised when it is null.
  list_supported_targets(nullptr, f);
  const std::string targets =
      " elf32-amigaos elf32-powerpc elf32-powerpcle elf32-little elf32-big plugin srec "
      "symbolsrec verilog tekhex binary ihex\n";
  EXPECT_EQ(read_stream(f),
            "tester: supported targets:" + targets + "Supported targets:" + targets);
  fclose(f);

  f = tmpfile();
  list_supported_architectures(nullptr, f);
  std::string archs = read_stream(f);
  fclose(f);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(archs.rfind("Supported architectures: ", 0), 0u) << archs;
  EXPECT_NE(archs.find(" powerpc:common"), std::string::npos) << archs;
  EXPECT_NE(archs.find(" rs6000:6000"), std::string::npos) << archs;
  EXPECT_EQ(archs.back(), '\n');
}

TEST_F(CliSupport, ListMatchingFormatsGoesToStandardError) {
  char a[] = "elf32-powerpc", b[] = "elf32-big";
  // The list ends at the null entry; no count is passed.
  char* names[] = {a, b, nullptr};
  testing::internal::CaptureStderr();
  list_matching_formats(names);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tester: Matching formats: elf32-powerpc elf32-big\n");
}

TEST_F(CliSupport, SetDefaultTargetSelectsTheAmigaVector) {
  // Moves the default away from what SetUp chose, so the check cannot pass on the value left from
  // there.
  obx_default_vector[0] = &obx_elf32_powerpc_vec;
  set_default_obx_target();
  EXPECT_EQ(obx_default_vector[0], &obx_elf32_amigaos_vec);
}

// An archive from the independent archiver, opened as tolvi opens one.
class CliSupportMember : public CliSupport {
 protected:
  void SetUp() override {
    CliSupport::SetUp();
    // Listings show local time, so the zone is fixed to make the expected dates hold on any
    // machine.
    setenv("TZ", "UTC", 1);
    tzset();
    dir_.write("a.txt", "hello\n");
    dir_.write("averyveryverylongmembername.txt", "long\n");
  }
  // Members are freed apart from their archive, whose cache does not own
  // them.
  void TearDown() override {
    for (obx* m : members_) obx_close_all_done(m);
    if (arch_ != nullptr) obx_close(arch_);
  }

  obx* next_member(obx* previous) {
    obx* m = obx_openr_next_archived_file(arch_, previous);
    // Records each member for TearDown; the null that marks the end of the archive is returned but
    // not recorded.
    if (m != nullptr) members_.push_back(m);
    return m;
  }

  obx* first_member(const std::vector<std::string>& ar_args) {
    auto r = run_llvm_ar(dir_.path(), ar_args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Kept in the fixture because the descriptor holds on to the name's characters, which must
    // outlive this function.
    archive_ = dir_.file("lib.a");
    arch_ = obx_openr(archive_.c_str(), nullptr);
    EXPECT_NE(arch_, nullptr);
    EXPECT_TRUE(obx_check_format(arch_, OBX_FORMAT_ARCHIVE));
    return next_member(nullptr);
  }

  scratch_dir dir_;
  std::string archive_;
  obx* arch_ = nullptr;
  std::vector<obx*> members_;
};

TEST_F(CliSupportMember, PrintAreltDescrShowsModeOwnerSizeAndDate) {
  // The D modifier makes the archiver store zero owner, group and date, hence "0/0" and the start
  // of 1970 in the listing.
  obx* member = first_member({"rcD", "lib.a", "a.txt"});
  ASSERT_NE(member, nullptr);
  FILE* f = tmpfile();
  print_arelt_descr(f, member, true);
  print_arelt_descr(f, member, false);
  EXPECT_EQ(read_stream(f),
            "rw-r--r-- 0/0      6 Jan  1 00:00 1970 a.txt\n"
            "a.txt\n");
  fclose(f);
}

TEST_F(CliSupportMember, PrintAreltDescrUsesTheMemberDate) {
  ASSERT_EQ(chmod(dir_.file("a.txt").c_str(), 0640), 0);
  struct timespec times[2] = {{1357043400, 0}, {1357043400, 0}};  // 2013-01-01 12:30 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.file("a.txt").c_str(), times, 0), 0);
  // The U modifier stores the file's real mode, owner and date, so the values set above reach the
  // listing.
  obx* member = first_member({"rcU", "lib.a", "a.txt"});
  ASSERT_NE(member, nullptr);
  FILE* f = tmpfile();
  print_arelt_descr(f, member, true);
  std::string line = read_stream(f);
  fclose(f);
  std::string expected_tail = "      6 Jan  1 12:30 2013 a.txt\n";
  EXPECT_EQ(line.substr(0, 10), "rw-r----- ") << line;
  // Guards the subtraction below, which would wrap around on a line shorter than the tail.
  ASSERT_GE(line.size(), expected_tail.size());
  EXPECT_EQ(line.substr(line.size() - expected_tail.size()), expected_tail) << line;
  // The ids depend on who runs the test, so the line is checked in pieces: ten characters of mode
  // and space, the owner after them, and the fixed tail.
  std::string owner = std::to_string(getuid()) + "/" + std::to_string(getgid());
  EXPECT_EQ(line.substr(10, owner.size()), owner) << line;
}

TEST_F(CliSupportMember, PrintAreltDescrOfAPlainFileShowsTheNameOnly) {
  // The descriptor keeps the name it was given, not a copy.
  std::string name = dir_.file("a.txt");
  obx* plain = obx_openr(name.c_str(), nullptr);
  ASSERT_NE(plain, nullptr);
  FILE* f = tmpfile();
  print_arelt_descr(f, plain, true);
  EXPECT_EQ(read_stream(f), name + "\n");
  fclose(f);
  obx_close(plain);
}

TEST_F(CliSupportMember, ArchiveFilenameNamesTheArchiveAndTheMember) {
  // The first name is longer than the 16-byte name field of an archive header, so it also covers
  // long member names.
  obx* member = first_member({"rcD", "lib.a", "averyveryverylongmembername.txt", "a.txt"});
  ASSERT_NE(member, nullptr);
  EXPECT_STREQ(obx_get_archive_filename(member),
               (archive_ + "(averyveryverylongmembername.txt)").c_str());
  obx* second = next_member(member);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(obx_get_archive_filename(second), (archive_ + "(a.txt)").c_str());
  EXPECT_STREQ(obx_get_archive_filename(arch_), archive_.c_str());

  obx_set_error(obx_error_wrong_format);
  testing::internal::CaptureStderr();
  // With no file name given, the message takes its name from the descriptor, in the
  // archive(member) form.
  obx_nonfatal_message(nullptr, second, nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tester:" + archive_ + "(a.txt): File in wrong format\n");
}

TEST_F(CliSupport, ArchiveFilenameOfNoDescriptorIsAnAssertionFailure) {
  EXPECT_DEATH(obx_get_archive_filename(nullptr), "tarvik/tacomm.*aobx != NULL");
}

TEST_F(CliSupport, DisplayInfoListsEveryTargetAndTerminatesOnNarrowTerminals) {
  // A width of 1 is narrower than a single architecture name, the case in which fitting columns to
  // the terminal could fail to advance.
  for (const char* columns : {"80", "1"}) {
    setenv("COLUMNS", columns, 1);
    testing::internal::CaptureStdout();
    int status = display_info();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.rfind("OBX header file version (Oxel Tarvik) 2.23.2\n", 0), 0u);
    EXPECT_NE(out.find("elf32-amigaos\n (header big endian, data big endian)\n"),
              std::string::npos);
    EXPECT_NE(out.find("elf32-powerpcle\n (header little endian, data little endian)\n"),
              std::string::npos);
    // Each table row starts with an architecture name right-aligned in 14
    // columns; no table row may name the unknown architecture.
    EXPECT_EQ(out.find("UNKNOWN!"), std::string::npos);
  }
  // Keeps the width of 1 from reaching later tests in the same process.
  unsetenv("COLUMNS");
}

}  // namespace
