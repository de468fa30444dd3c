// kelvash: the line splitter and time text as units, and golden sessions:
// each a script for standard input and the standard output it must give,
// against fixtures made at test time.
#include "amigaos/kelvash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "amigaos/bridge/bridge.h"
#include "amigaos/scratch-test-support.h"

namespace {

using amigaos_test::run_program;
using amigaos_test::run_result;
using amigaos_test::scratch_dir;

// Units.

TEST(Kelvash, TheCommandTableHas41RowsAndAnEnd) {
  // Counts rows up to the one whose cmd is null, which marks the end of the table. The checks
  // below use the literal index 41 for that end row, so adding or removing a command means
  // changing the count, the three index checks and help_text together.
  size_t rows = 0;
  while (commands[rows].cmd != nullptr) ++rows;
  EXPECT_EQ(rows, 41u);
  // The end row has a null handler and usage and an argcount of -1, a value that no real argument
  // count can equal.
  EXPECT_EQ(commands[41].handler, nullptr);
  EXPECT_EQ(commands[41].argcount, -1);
  EXPECT_EQ(commands[41].usage, nullptr);
}

// Blanks at either end vanish and inner runs shrink to one. Quotes give no protection here: "My
// Dir" comes out as "My Dir", so a name with two blanks in a row cannot be passed through a
// trimmed line.
TEST(Kelvash, TrimKeepsSingleBlanksBetweenWords) {
  struct row {
    const char* line;
    const char* trimmed;
  };
  const row rows[] = {
      {"", ""},
      {"    ", ""},
      {"ls", "ls"},
      {"  ls   /v  ", "ls /v"},
      {"mount  \"My   Dir\"  /m 1", "mount \"My Dir\" /m 1"},
      {"a b", "a b"},
      {" a", "a"},
      {"a ", "a"},
      {"a  b   c", "a b c"},
  };
  for (const row& r : rows) {
    // The trimmed text is never longer than the line, so its length plus one for the terminator is
    // room enough. The '#' filling makes a missing terminator visible, since the comparison would
    // then run on into the '#' characters.
    std::string copy(std::strlen(r.line) + 1, '#');
    trim_command(r.line, copy.data());
    EXPECT_STREQ(copy.c_str(), r.trimmed) << '"' << r.line << '"';
  }
}

// The count is one more than the blanks outside quotes. For "a b" c 1 the blank inside the quotes
// is skipped and two remain, which gives 3. An open quote covers the rest of the text, so
// "unclosed b is one argument, and a lone quote is one too. Null stands for a command without
// arguments and gives 0.
TEST(Kelvash, CountArgsCountsBlanksOutsideQuotes) {
  struct row {
    const char* args;
    int count;
  };
  const row rows[] = {
      {nullptr, 0},      {"a", 1},           {"a b", 2},        {"\"a b\" c 1", 3},
      {"\"a b c\"", 1},  {"\"a\" \"b\"", 2}, {"\"unclosed b", 1}, {"\"", 1},
  };
  for (const row& r : rows) EXPECT_EQ(count_args(r.args), r.count) << (r.args ? r.args : "null");
}

// A result of 0 tells the shell to stop and 1 tells it to go on. The sessions expect an empty
// reply to a blank line, so the one newline captured here belongs to the null line.
TEST(Kelvash, ANullLineEndsTheShellAndABlankOneDoesNot) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(process_command(nullptr), 0);
  std::string blank = "   ";
  EXPECT_EQ(process_command(blank.data()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
}

// The text goes into the caller's buffer, is cut to the given size and ends in the newline that
// ctime adds, which Unknown has as well. The year 2446 row lies above 4294967295, so a time cut to
// 32 bits would show a different date.
TEST(Kelvash, ModTimeToStrGivesUnknownForTimesCtimeCannotShow) {
  const char* old_tz = std::getenv("TZ");
  // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
  // Afterwards old_tz serves only to tell an unset variable from one that is set but empty.
  const std::string saved = old_tz != nullptr ? old_tz : "";
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the new zone before the first conversion; the expected texts are
  // in UTC.
  tzset();
  struct row {
    PHYSFS_sint64 time;
    const char* text;
  };
  const row rows[] = {
      {-1, "Unknown\n"},
      {-2147483648ll, "Unknown\n"},
      {100000000000000000ll, "Unknown\n"},  // a time tmpfs can carry
      {0, "Thu Jan  1 00:00:00 1970\n"},
      {1000000000, "Sun Sep  9 01:46:40 2001\n"},
      {15032385535ll, "Thu May 10 22:38:55 2446\n"},
  };
  for (const row& r : rows) {
    char buffer[64];
    // With '#' in every byte, a buffer left untouched or without a terminator cannot pass the
    // comparison by chance.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(modTimeToStr(r.time, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, r.text) << r.time;
  }
  // Eight bytes hold seven characters and the terminator. "Thu Jan  1 ..." is cut after "Thu Jan",
  // and "Unknown\n", which is eight characters long, loses just its newline.
  char small[8];
  EXPECT_STREQ(modTimeToStr(0, small, sizeof small), "Thu Jan");
  EXPECT_STREQ(modTimeToStr(-1, small, sizeof small), "Unknown");
  // Puts the zone back for tests that run later in this process. A variable that was not set is
  // removed again rather than left behind as an empty string.
  if (old_tz != nullptr)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// Sessions.

// What goes to standard input, and the reply printed after its prompt.
struct step {
  // Raw bytes, line end included, in which expand() fills in the $ marks. It is empty when the
  // shell answers a further prompt from bytes that an earlier step already supplied, as in
  // TheLineReader.
  std::string input;
  // Everything printed between this prompt and the next one, with the same $ marks. It is empty
  // for a blank line and for quit.
  std::string reply;
};

// For the usual case of one command ended by '\n'. Steps that need another ending, or none, are
// written as a braced pair instead.
step line(const std::string& command, const std::string& reply) { return {command + "\n", reply}; }

// Each search resumes behind the text just inserted, so a replacement that contains the searched
// text is not expanded again. The searched text must not be empty: it would be found at every
// position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The start of every session, as the library in this process describes
// itself; the vornel build adds "VDIR".
std::string banner(bool with_vdir) {
  std::ostringstream text;
  PHYSFS_Version compiled, linked;
  // The macro fills in the version of the headers this test was built with, while
  // PHYSFS_getLinkedVersion asks the library at run time. The two may differ, and the shell prints
  // both.
  PHYSFS_VERSION(&compiled);
  PHYSFS_getLinkedVersion(&linked);
  text << "\nkelvash version 3.0.1.\n Compiled against PhysicsFS version " << int(compiled.major)
       << "." << int(compiled.minor) << "." << int(compiled.patch) << ",\n and linked against "
       << int(linked.major) << "." << int(linked.minor) << "." << int(linked.patch) << ".\n\n";
  text << "Supported archive types:\n";
  // PHYSFS_init wants the program's path as argv[0]. The link under /proc gives it without the
  // test having to pass its arguments down to here.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The list of archive types is asked for only after a successful start. On failure this sentence
  // takes the place of the banner, so the session comparison fails and shows the cause; a gtest
  // ASSERT cannot be used in a function that returns a value.
  if (!PHYSFS_init(self.c_str())) return "cannot start the library to list its archives";
  std::vector<PHYSFS_ArchiveInfo> types;
  // The library ends its list with a null pointer. The entries are copied, but the strings they
  // point to are not, so the text has to be put together before PHYSFS_deinit below.
  for (const PHYSFS_ArchiveInfo** i = PHYSFS_supportedArchiveTypes(); *i != nullptr; ++i)
    types.push_back(**i);
  // The library in this process does not list the VDIR type itself, so its entry comes straight
  // from the archiver's description. It goes last, where the vornel build is expected to list it.
  if (with_vdir) types.push_back(vdir_archiver.info);
  for (const PHYSFS_ArchiveInfo& type : types)
    text << " * " << type.extension << ": " << type.description << "\n    Written by "
         << type.author << ".\n    " << type.url << "\n    "
         << (type.supportsSymlinks ? "Supports" : "Does not support") << " symbolic links.\n";
  // Every expected() call builds a banner anew, and a second PHYSFS_init without this would fail
  // as already initialized.
  PHYSFS_deinit();
  text << "\nEnter commands. Enter \"help\" for instructions.\n";
  return text.str();
}

// "Created at" and "Last accessed at" depend on the moment of the run:
// their dates are checked for shape only.
std::string with_dates_by_shape(const std::string& output) {
  // The day may be padded with a blank, as in "Sep  9", hence [ 0-9] for its first place. "Last
  // modified at" is left out on purpose of the pattern: the fixtures set that time, so it is
  // compared exactly. "Unknown" does not fit the pattern either and stays as printed.
  static const std::regex dated("^(Created at|Last accessed at): "
                                "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}$");
  std::istringstream lines(output);
  std::string result, text;
  while (std::getline(lines, text)) {
    std::smatch m;
    // The whole line must match, so a date with anything before or after it stays as it is and
    // shows up as a difference from the <date> in the expected reply.
    if (std::regex_match(text, m, dated)) text = m[1].str() + ": <date>";
    result += text + "\n";
  }
  // The loop ends every line with '\n', also a last one that had none. A session that stops at the
  // end of input closes with the prompt "> ", and the added newline has to go again there.
  if (!output.empty() && output.back() != '\n') result.pop_back();
  return result;
}

// Python script run by SetUp: the first argument is the scratch directory, the others are names
// below it. The archives are written before the sums are taken, so arc.zip can itself be among the
// names. It prints one CRC-32 per line, eight uppercase hex digits, in the order of the names. The
// members carry a fixed date, so the archives do not vary with the time of the run.
const char make_fixtures[] = R"(
import io, sys, zipfile, zlib
t = sys.argv[1]
def zip_of(members, method=zipfile.ZIP_DEFLATED):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as z:
        for name, contents in members:
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)), contents, compress_type=method)
    return data.getvalue()
open(t + "/arc.zip", "wb").write(zip_of([("z/one.txt", b"one\n"), ("two.txt", b"two two\n")]))
inner = zip_of([("deep.txt", b"deep inside\n")])
open(t + "/outer.zip", "wb").write(
    zip_of([("inner.zip", inner), ("plain.txt", b"plain\n")], zipfile.ZIP_STORED))
for name in sys.argv[2:]:
    print("%08X" % (zlib.crc32(open(t + "/" + name, "rb").read()) & 0xffffffff))
)";

// Must stay longer than the 128 byte pieces that cat reads, or the sessions no longer cover a read
// in several pieces. The expected length and CRC are computed from the text, so its wording can
// change freely.
const char long_text[] =
    "The long file has several lines, so that cat reads it in more than\n"
    "one piece of 128 bytes and cat2 interleaves it with a short one.\n"
    "Line three of the long file carries on for a while longer still.\n"
    "Line four ends it, well past the two hundred and fifty-six mark.\n";

// For the sanitizer build: setbuffer may ask for more than any allocator
// gives, which must come back as null, as it does without the sanitizer;
// and the library's own leak in PHYSFS_mountMemory is known. The library
// keeps no frame pointers, so only the slow unwinder sees that function.
std::vector<std::string> sanitizer_options() {
  // Options already in the environment are kept and stand in front, parted by ':' from the ones
  // added here. An empty variable counts as unset, which avoids a leading ':'.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string asan = "ASAN_OPTIONS=";
  if (inherited != nullptr && *inherited != '\0') asan += std::string(inherited) + ":";
  asan += "allocator_may_return_null=1:fast_unwind_on_malloc=0";
  // The order matters: run() takes element 0 as the ASAN_OPTIONS entry and element 1 as the
  // LSAN_OPTIONS entry. TEST_SOURCE_DIR has to be a string literal, as it is joined to its
  // neighbours at compile time.
  return {asan, "LSAN_OPTIONS=print_suppressions=0:suppressions=" TEST_SOURCE_DIR
                "/lsan-suppressions.txt"};
}

// The sanitizer notes each allocation it refuses on standard error.
std::string without_refused_allocations(const std::string& err) {
  // The process number and the size vary from run to run, so both are patterns. Only this one
  // warning is removed; any other text on standard error is left and fails the check for an empty
  // stream in expect_session.
  static const std::regex refused("==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n");
  return std::regex_replace(err, refused, "");
}

// Fixture for whole runs of the shell. SetUp lays out the files, run() feeds a script to the
// program, expected() builds the full output from the same steps, and expect_session() compares
// the two. gtest makes a new object for each test, so every test gets fresh scratch directories
// and may change the files freely.
class KelvashSession : public ::testing::Test {
 protected:
  // Contents come first and times last, because writing a file changes its time, and creating one
  // in a directory changes the time of the directory.
  void SetUp() override {
    // A parent stands before its children in this list, as with "tree" and "tree/sub".
    for (const char* name : {"home", "data", "config", "work", "tree", "tree/sub", "tree/empty",
                             "My Dir", "w"})
      t_.mkdir(name);
    // The sizes matter as well as the words: the stat replies expect 6 bytes for a.txt and 4 for
    // old.txt.
    t_.write("tree/a.txt", "alpha\n");
    t_.write("tree/nine", "123456789");
    t_.write("tree/long.txt", long_text);
    t_.write("tree/sub/c.txt", "charlie\n");
    t_.write("tree/old.txt", "old\n");
    t_.write("My Dir/f.txt", "in my dir\n");
    // A file that exists but is in no archive format, so mounting it must fail as unsupported and
    // not as not found.
    t_.write("plain.bin", std::string(3000, 'p'));
    // An empty marker beside the directory "tree". The vornel build mounts it as that tree, while
    // the plain build must refuse it as unsupported.
    t_.write("tree.vdir", "");
    // The target is relative and resolves next to the link itself: this one leads to tree/a.txt,
    // the next one to w/a.txt.
    ASSERT_EQ(symlink("a.txt", t_.file("tree/link").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", t_.file("w/link").c_str()), 0);
    t_.write("w/a.txt", "alpha in w\n");
    set_mtime(t_.file("tree/old.txt"), 0);
    set_mtime(t_.file("tree/a.txt"), 1000000000);
    // Set after sub/c.txt was written, since creating that file moved the directory's time to the
    // present.
    set_mtime(t_.file("tree/sub"), 1100000000);
    set_mtime(t_.file("tree/link"), 1200000000);
    shm_.write("future", "far\n");
    set_mtime(shm_.file("future"), 100000000000000000ll);
    // The script prints its sums in the order of the names given here, and the reads below rely on
    // that order.
    run_result made = amigaos_test::run_python(make_fixtures,
                                               {t_.path(), "tree/nine", "tree/long.txt", "arc.zip"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::istringstream crcs(made.out);
    crcs >> crc_nine_ >> crc_long_ >> crc_zip_;
    // CBF43926 is the well-known CRC-32 of the text "123456789". Checking it here shows that the
    // script's sums are sound before a session is measured against them.
    ASSERT_EQ(crc_nine_, "CBF43926");
  }

  // Access and modification time of path itself, a link too.
  static void set_mtime(const std::string& path, long long seconds) {
    // Both times are set, not just the modification time: the stat reply for /future expects
    // "Unknown" for the last access too.
    const timespec times[2] = {{.tv_sec = static_cast<time_t>(seconds), .tv_nsec = 0},
                               {.tv_sec = static_cast<time_t>(seconds), .tv_nsec = 0}};
    // Without AT_SYMLINK_NOFOLLOW the call for tree/link would change a.txt, whose time would then
    // be the link's 2008 date and not the 2001 one that the stat replies expect.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  // Keeps the final slash, as getbasedir prints it: "/x/y/prog" gives "/x/y/". With no slash at
  // all rfind returns npos, adding 1 wraps to 0, and the result is empty.
  std::string program_dir(const char* program) const {
    std::string path = program;
    return path.substr(0, path.rfind('/') + 1);
  }

  // $T the scratch directory, $S the one on tmpfs, $P the program's.
  std::string expand(const std::string& text, const char* program) const {
    // Used for inputs and replies alike, so a script can name paths that are known only at run
    // time and both sides agree on them.
    std::string result = replace_all(text, "$T", t_.path());
    result = replace_all(result, "$S", shm_.path());
    result = replace_all(result, "$P", program_dir(program));
    return result;
  }

  // after: input that follows the steps, which the shell must never read.
  run_result run(const char* program, const std::vector<step>& steps,
                 const std::string& after = "") const {
    // The whole script is joined and handed over at once, so the shell never waits for a step. The
    // text in after is appended as it stands, without expansion.
    std::string input;
    for (const step& s : steps) input += expand(s.input, program);
    input += after;
    // The variables move the user, data and configuration directories into the scratch directory,
    // so nothing touches the real home, and UTC fixes the printed dates. The working directory is
    // one of its own, so a file written there by mistake can be noticed.
    return run_program(program, {},
                       {.input = input,
                        .env = {"HOME=" + t_.file("home"), "XDG_DATA_HOME=" + t_.file("data"),
                                "XDG_CONFIG_HOME=" + t_.file("config"), "TZ=UTC",
                                sanitizer_options()[0], sanitizer_options()[1]},
                        .dir = t_.file("work")});
  }

  // The banner, each reply after its prompt, and the prompt at which the
  // input ends unless the script quit.
  std::string expected(const char* program, const std::vector<step>& steps, bool ends_at_eof,
                       bool with_vdir = false) const {
    std::string text = banner(with_vdir);
    // Standard input is not echoed, so each reply follows directly on the prompt, and an empty
    // reply leaves two prompts side by side.
    for (const step& s : steps) text += "> " + expand(s.reply, program);
    if (ends_at_eof) text += "> ";
    return text;
  }

  // Pass false for ends_at_eof when the script ends in quit or q: the shell then stops without a
  // further prompt, and text in after shows that nothing behind the quit is carried out.
  void expect_session(const std::vector<step>& steps, bool ends_at_eof = true,
                      const char* program = KELVASH_PROGRAM, const std::string& after = "",
                      bool with_vdir = false) const {
    run_result result = run(program, steps, after);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(without_refused_allocations(result.err), "");
    // Only the real output has its dates replaced. The expected replies already contain "<date>"
    // in the places where a date must have stood.
    EXPECT_EQ(with_dates_by_shape(result.out), expected(program, steps, ends_at_eof, with_vdir));
  }

  scratch_dir t_;
  // Kept on /dev/shm because the far future time of its one file needs a file system that can
  // store it.
  scratch_dir shm_{"/dev/shm"};
  // Filled by SetUp with the hex digits exactly as the script printed them, ready to be put behind
  // "0x" in a reply.
  std::string crc_nine_, crc_long_, crc_zip_;
};

const std::string unknown = "Unknown command. Enter \"help\" for instructions.\n";
const std::string ok = "Successful.\n";

// One line for each of the 41 table rows, in table order. What follows the dash is the same text
// that the command prints after "usage: " when its argument count is wrong.
const char help_text[] =
    "Commands:\n"
    "  - \"quit\" (no arguments)\n"
    "  - \"q\" (no arguments)\n"
    "  - \"help\" (no arguments)\n"
    "  - \"init <argv0>\"\n"
    "  - \"deinit\" (no arguments)\n"
    "  - \"addarchive <archiveLocation> <append>\"\n"
    "  - \"mount <archiveLocation> <mntpoint> <append>\"\n"
    "  - \"mountmem <archiveLocation> <mntpoint> <append>\"\n"
    "  - \"mounthandle <archiveLocation> <mntpoint> <append>\"\n"
    "  - \"removearchive <archiveLocation>\"\n"
    "  - \"unmount <archiveLocation>\"\n"
    "  - \"enumerate <dirToEnumerate>\"\n"
    "  - \"ls <dirToEnumerate>\"\n"
    "  - \"getlasterror\" (no arguments)\n"
    "  - \"getdirsep\" (no arguments)\n"
    "  - \"getcdromdirs\" (no arguments)\n"
    "  - \"getsearchpath\" (no arguments)\n"
    "  - \"getbasedir\" (no arguments)\n"
    "  - \"getuserdir\" (no arguments)\n"
    "  - \"getprefdir <org> <app>\"\n"
    "  - \"getwritedir\" (no arguments)\n"
    "  - \"setwritedir <newWriteDir>\"\n"
    "  - \"permitsymlinks <1or0>\"\n"
    "  - \"setsaneconfig <org> <appName> <arcExt> <includeCdRoms> <archivesFirst>\"\n"
    "  - \"mkdir <dirToMk>\"\n"
    "  - \"delete <dirToDelete>\"\n"
    "  - \"getrealdir <fileToFind>\"\n"
    "  - \"exists <fileToCheck>\"\n"
    "  - \"isdir <fileToCheck>\"\n"
    "  - \"issymlink <fileToCheck>\"\n"
    "  - \"cat <fileToCat>\"\n"
    "  - \"cat2 <fileToCat1> <fileToCat2>\"\n"
    "  - \"filelength <fileToCheck>\"\n"
    "  - \"stat <fileToStat>\"\n"
    "  - \"append <fileToAppend>\"\n"
    "  - \"write <fileToCreateOrTrash>\"\n"
    "  - \"getlastmodtime <fileToExamine>\"\n"
    "  - \"setbuffer <bufferSize>\"\n"
    "  - \"stressbuffer <bufferSize>\"\n"
    "  - \"crc32 <fileToHash>\"\n"
    "  - \"getmountpoint <dir>\"\n";

// Command names are case sensitive, so QUIT is unknown, and an unknown name is reported whatever
// follows it. A known name with the wrong number of arguments gives its usage line and does
// nothing, which is why "quit now" does not end the session. Paths that are not set are printed as
// (null).
TEST_F(KelvashSession, BlankLinesUnknownNamesUsageAndTheSpecialDirectories) {
  expect_session({
      line("", ""),
      line("      ", ""),
      line("QUIT", unknown),
      line("frobnicate now", unknown),
      line("help", help_text),
      line("help me", "usage: \"help\" (no arguments)\n"),
      line("init", "usage: \"init <argv0>\"\n"),
      line("quit now", "usage: \"quit\" (no arguments)\n"),
      line("q 1 2", "usage: \"q\" (no arguments)\n"),
      line("getprefdir org", "usage: \"getprefdir <org> <app>\"\n"),
      line("setsaneconfig a b c d",
           "usage: \"setsaneconfig <org> <appName> <arcExt> <includeCdRoms> <archivesFirst>\"\n"),
      line("mount $T/tree /v", "usage: \"mount <archiveLocation> <mntpoint> <append>\"\n"),
      line("ls", "usage: \"ls <dirToEnumerate>\"\n"),
      line("ls a b", "usage: \"ls <dirToEnumerate>\"\n"),
      line("   getdirsep   ", "Directory separator is [/].\n"),
      line("getbasedir", "Base dir is [$P].\n"),
      line("getuserdir", "User dir is [$T/home/].\n"),
      line("getwritedir", "Write dir is [(null)].\n"),
      line("getlasterror", "last error is [(null)].\n"),
      line("getmountpoint /nowhere", "Dir [/nowhere] is mounted at [(null)].\n"),
      line("getsearchpath", "\n total (0) directories.\n"),
      line("getcdromdirs", "\n total (0) drives.\n"),
      line("getprefdir org app", "Pref dir is [$T/data/app/].\n"),
  });
  // SetUp made only "data". The directory below it comes from getprefdir, which creates the path
  // it reports; org does not appear in that path.
  EXPECT_TRUE(std::filesystem::is_directory(t_.file("data/app")));
}

// Follows the library through stop and restart. While it is stopped, commands that need it are
// refused, yet a wrong argument count still gives the usage line. A restart begins with an empty
// search path: the tree mounted before the second deinit is gone afterwards. The base directory
// stays the program's own, whatever name init is given. The getdirsep behind quit must leave no
// trace in the output.
TEST_F(KelvashSession, InitAndDeinitCycles) {
  expect_session({
      line("deinit", ok),
      line("deinit", "Failure. reason: not initialized.\n"),
      // The library itself would crash on these now.
      line("ls /", "Failure. reason: not initialized.\n"),
      line("mount $T/tree /v 1", "Failure. reason: not initialized.\n"),
      line("getwritedir", "Failure. reason: not initialized.\n"),
      line("getsearchpath", "Failure. reason: not initialized.\n"),
      line("cat /a.txt", "Failure. reason: not initialized.\n"),
      line("stat /a.txt", "Failure. reason: not initialized.\n"),
      line("setwritedir $T/w", "Failure. reason: not initialized.\n"),
      line("mountmem $T/arc.zip /m 1", "Failure. reason: not initialized.\n"),
      line("getmountpoint /", "Failure. reason: not initialized.\n"),
      line("setsaneconfig org app ! 0 1", "Failure. reason: not initialized.\n"),
      line("getprefdir org app", "Failure. reason: not initialized.\n"),
      // These need no library.
      line("getbasedir", "Base dir is [(null)].\n"),
      line("getuserdir", "User dir is [(null)].\n"),
      line("getdirsep", "Directory separator is [/].\n"),
      line("getlasterror", "last error is [(null)].\n"),
      line("permitsymlinks 0", "Symlinks are now forbidden.\n"),
      line("setbuffer 0", "Further tests will NOT use a buffer.\n"),
      line("help now", "usage: \"help\" (no arguments)\n"),
      line("init kelvash", ok),
      line("init kelvash", "Failure. reason: already initialized.\n"),
      line("mount $T/tree /v 1", ok),
      line("ls /v/sub", "c.txt\n\n total (1) files.\n"),
      line("deinit", ok),
      line("init \"kelvash with blanks\"", ok),
      line("getsearchpath", "\n total (0) directories.\n"),
      line("getbasedir", "Base dir is [$P].\n"),
      line("quit", ""),
  },
                 false, KELVASH_PROGRAM, "getdirsep\n");
}

// Two complete commands wait behind q. If the shell read on, their replies would stand behind the
// last prompt and fail the comparison.
TEST_F(KelvashSession, ShortQuitEndsTheShell) {
  expect_session({line("getdirsep", "Directory separator is [/].\n"), line("q", "")}, false,
                 KELVASH_PROGRAM, "getbasedir\nhelp\n");
}

// One long script whose steps build on each other, so moving a line changes later replies. An
// append of 1 adds at the end of the search path and 0 at the front: in the last listing
// /o/inner.zip, mounted again with 0, stands first. Mount points are reported without the leading
// slash and with a final one, "/v" as "v/". The listing of /v has six names because the link is
// hidden until links are permitted. Listing the root merges the mount points m and v with the
// contents of arc.zip.
TEST_F(KelvashSession, MountingDirectoriesArchivesImagesAndHandles) {
  expect_session({
      line("mount $T/tree /v 1", ok),
      line("mount $T/tree /again 1", ok),  // mounted once: the first mount point stays
      line("getmountpoint $T/tree", "Dir [$T/tree] is mounted at [v/].\n"),
      line("addarchive $T/arc.zip 1", ok),
      line("mount \"$T/My Dir\" /m 1", ok),
      // An open quote takes the blanks after it: one argument.
      line("mount \"$T/My Dir /m 1", "usage: \"mount <archiveLocation> <mntpoint> <append>\"\n"),
      line("mount $T/tree /v \"1", "missing string terminator in argument.\n"),
      line("mount $T/missing /x 1", "Failure. reason: not found.\n"),
      line("mount $T/plain.bin /x 1", "Failure. reason: unsupported.\n"),
      line("getsearchpath", "$T/tree\n$T/arc.zip\n$T/My Dir\n\n total (3) directories.\n"),
      line("ls /v", "a.txt\nempty\nlong.txt\nnine\nold.txt\nsub\n\n total (6) files.\n"),
      line("enumerate /", "m\ntwo.txt\nv\nz\n\n total (4) files.\n"),
      line("ls \"/m\"", "f.txt\n\n total (1) files.\n"),
      line("ls /nothing", "\n total (0) files.\n"),
      line("getrealdir /z/one.txt", "Found at [$T/arc.zip].\n"),
      line("getrealdir /v/a.txt", "Found at [$T/tree].\n"),
      line("getrealdir /nothing", "Not found.\n"),
      line("getmountpoint \"$T/My Dir\"", "Dir [$T/My Dir] is mounted at [m/].\n"),
      line("unmount $T/tree", ok),
      line("removearchive $T/arc.zip", ok),
      line("removearchive \"$T/My Dir\"", ok),
      line("removearchive $T/tree", "Failure. reason: not mounted.\n"),
      line("addarchive \"$T/My Dir\" 0", ok),
      line("addarchive $T/missing 1", "Failure. reason: not found.\n"),
      line("addarchive $T/tree", "usage: \"addarchive <archiveLocation> <append>\"\n"),
      line("unmount $T/missing", "Failure. reason: not mounted.\n"),
      line("removearchive", "usage: \"removearchive <archiveLocation>\"\n"),
      line("mountmem $T/arc.zip /mm", "usage: \"mountmem <archiveLocation> <mntpoint> <append>\"\n"),
      line("mounthandle /o/inner.zip", "usage: \"mounthandle <archiveLocation> <mntpoint> <append>\"\n"),
      line("cat /f.txt", "in my dir\n\n\n"),
      line("unmount $T/My Dir", "usage: \"unmount <archiveLocation>\"\n"),
      line("unmount \"$T/My Dir\"", ok),
      // A memory image: the library frees it through freeBuf at the end.
      line("mountmem $T/arc.zip /mm 1", ok),
      line("ls /mm", "two.txt\nz\n\n total (2) files.\n"),
      line("cat /mm/z/one.txt", "one\n\n\n"),
      line("mountmem $T/plain.bin /x 1", "Failure. reason: unsupported.\n"),
      line("mountmem $T/missing.zip /x 1",
           "Failed to open $T/missing.zip to read into memory: No such file or directory.\n"),
      line("mountmem $T/arc.zip /x \"1", "missing string terminator in argument.\n"),
      // A handle of a file inside a mounted archive.
      line("mount $T/outer.zip /o 1", ok),
      line("mounthandle /o/inner.zip /i 1", ok),
      line("ls /i", "deep.txt\n\n total (1) files.\n"),
      line("cat /i/deep.txt", "deep inside\n\n\n"),
      line("mounthandle /o/missing.zip /x 1",
           "PHYSFS_openRead('/o/missing.zip') failed. reason: not found.\n"),
      line("mounthandle /o/plain.txt /x 1", "Failure. reason: unsupported.\n"),
      line("unmount /o/inner.zip", ok),
      line("mounthandle \"/o/inner.zip\" \"/j\" 0", ok),
      line("ls /j", "deep.txt\n\n total (1) files.\n"),
      line("getsearchpath", "/o/inner.zip\n$T/arc.zip\n$T/outer.zip\n\n total (3) directories.\n"),
  });
}

// cat prints a file, then an empty line.
std::string cat_reply(const std::string& contents) { return contents + "\n\n"; }

// Settings last until changed, so the symlink and buffer lines affect every read after them. cat2
// opens both files before it prints, so a missing one gives just the error. getlasterror also
// clears the error, hence (null) the second time. The number for /future is the low 32 bits of its
// time: 100000000000000000 leaves 1569325056. A buffer size of -1 becomes 18446744073709551615,
// which no allocator can supply, so the out of memory replies can be counted on.
TEST_F(KelvashSession, ReadingFilesAndTheirStatus) {
  const std::string a = "alpha\n";
  expect_session({
      line("mount $T/tree /v 1", ok),
      line("mount $S / 1", ok),
      line("cat /v/a.txt", cat_reply(a)),
      line("cat \"/v/a.txt\"", cat_reply(a)),
      line("cat /v/long.txt", cat_reply(long_text)),
      line("cat /v/missing", "failed to open. Reason: [not found].\n"),
      // A lone quote is the empty name: the root, a directory.
      line("cat \"", "\n\n\n (Error condition in reading. Reason: [not a file])\n\n"),
      line("cat /v/sub", "\n\n\n (Error condition in reading. Reason: [not a file])\n\n"),
      line("cat2 /v/a.txt /v/long.txt",
           "file '/v/a.txt' ...\n\n" + a + "\n\nfile '/v/long.txt' ...\n\n" + long_text + "\n\n"),
      line("cat2 \"/v/long.txt\" \"/v/sub/c.txt\"",
           "file '/v/long.txt' ...\n\n" + std::string(long_text) +
               "\n\nfile '/v/sub/c.txt' ...\n\ncharlie\n\n\n"),
      line("cat2 /v/a.txt /v/missing", "failed to open '/v/missing'. Reason: [not found].\n"),
      line("cat2 /v/missing /v/a.txt", "failed to open '/v/missing'. Reason: [not found].\n"),
      line("cat2 /v/a.txt \"/v/long.txt", "missing string terminator in argument.\n"),
      line("filelength /v/long.txt",
           " (cast to int) " + std::to_string(std::strlen(long_text)) + " bytes.\n"),
      line("filelength /v/missing", "failed to open. Reason: [not found].\n"),
      line("stat /v/a.txt",
           "Filename: /v/a.txt\nSize 6\nType: File\nCreated at: <date>\n"
           "Last modified at: Sun Sep  9 01:46:40 2001\nLast accessed at: <date>\nReadonly: false\n"),
      line("stat /v/old.txt",
           "Filename: /v/old.txt\nSize 4\nType: File\nCreated at: <date>\n"
           "Last modified at: Thu Jan  1 00:00:00 1970\nLast accessed at: <date>\n"
           "Readonly: false\n"),
      line("stat /v/sub",
           "Filename: /v/sub\nSize 0\nType: Directory\nCreated at: <date>\n"
           "Last modified at: Tue Nov  9 11:33:20 2004\nLast accessed at: <date>\nReadonly: false\n"),
      line("stat /v/missing", "failed to stat. Reason [not found].\n"),
      // ctime has no text for this time.
      line("stat /future",
           "Filename: /future\nSize 4\nType: File\nCreated at: <date>\n"
           "Last modified at: Unknown\nLast accessed at: Unknown\nReadonly: false\n"),
      line("getlastmodtime /v/old.txt", "Last modified: Thu Jan  1 00:00:00 1970\n (0).\n"),
      line("getlastmodtime /future", "Last modified: Unknown\n (1569325056).\n"),
      line("getlastmodtime \"/v/old.txt\"", "Failed to determine. Reason: [not found].\n"),
      line("crc32 /v/nine", "CRC32 for /v/nine: 0x" + crc_nine_ + "\n"),
      line("crc32 \"/v/long.txt\"", "CRC32 for /v/long.txt: 0x" + crc_long_ + "\n"),
      line("crc32 /v/missing", "failed to open. Reason: [not found].\n"),
      line("crc32 /v/sub", "error while reading. Reason: [not a file].\n"),
      line("exists /v/a.txt", "File exists.\n"),
      line("exists /v/missing", "File does not exists.\n"),
      // Nothing has printed the error since.
      line("getlasterror", "last error is [not found].\n"),
      line("getlasterror", "last error is [(null)].\n"),
      line("isdir /v/sub", "File is a directory.\n"),
      line("isdir /v/a.txt", "File is NOT a directory.\n"),
      line("isdir /v/missing", "File is NOT a directory.\n"),
      // Links are hidden until permitted.
      line("issymlink /v/link", "File is NOT a symlink.\n"),
      line("exists /v/link", "File does not exists.\n"),
      line("permitsymlinks 1", "Symlinks are now permitted.\n"),
      line("issymlink /v/link", "File is a symlink.\n"),
      line("issymlink /v/a.txt", "File is NOT a symlink.\n"),
      line("stat /v/link",
           "Filename: /v/link\nSize 0\nType: Symlink\nCreated at: <date>\n"
           "Last modified at: Thu Jan 10 21:20:00 2008\nLast accessed at: <date>\nReadonly: false\n"),
      line("cat /v/link", cat_reply(a)),
      line("permitsymlinks \"0\"", "Symlinks are now forbidden.\n"),
      line("cat /v/link", "failed to open. Reason: [not found].\n"),
      // Buffered reads give the same text.
      line("setbuffer 16", "Further tests will set a (16) size buffer.\n"),
      line("cat /v/long.txt", cat_reply(long_text)),
      line("cat2 /v/a.txt /v/sub/c.txt",
           "file '/v/a.txt' ...\n\n" + a + "\n\nfile '/v/sub/c.txt' ...\n\ncharlie\n\n\n"),
      line("setbuffer -1", "Further tests will set a (18446744073709551615) size buffer.\n"),
      line("cat /v/a.txt", "failed to set file buffer. Reason: [out of memory].\n"),
      line("cat2 /v/a.txt /v/nine",
           "failed to set file buffer for '/v/a.txt'. Reason: [out of memory].\n"),
      line("setbuffer 0", "Further tests will NOT use a buffer.\n"),
      line("cat /v/nine", cat_reply("123456789")),
  });
}

// The crc32 command agrees with zlib over a file of every byte value.
TEST_F(KelvashSession, Crc32MatchesZlib) {
  // Makes 7 * 256 = 1792 bytes. As 7 is odd, b * 7 modulo 256 takes every value once per round: b
  // = 1 gives 7 and b = 37 gives 259, which is 3. Adding round shifts the sequence, so the rounds
  // differ.
  std::string bytes;
  for (int round = 0; round < 7; ++round)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>((b * 7 + round) & 0xFF));
  t_.write("tree/bytes.bin", bytes);
  // The reference sum comes from zlib through Python and shares no code with the command under
  // test. Its output already ends in a newline, so the reply below adds none.
  run_result crc = amigaos_test::run_python(
      "import sys, zlib; print('%08X' % (zlib.crc32(open(sys.argv[1], 'rb').read()) & 0xffffffff))",
      {t_.file("tree/bytes.bin")});
  ASSERT_EQ(crc.status, 0) << crc.err;
  expect_session({
      line("mount $T/tree / 1", ok),
      line("crc32 bytes.bin", "CRC32 for bytes.bin: 0x" + crc.out),
      line("crc32 nine", "CRC32 for nine: 0xCBF43926\n"),
  });
}

// What write and append put into a file: 23 characters and two newlines, 25 bytes. That gives the
// 25 and 50 that filelength reports after one and two rounds.
const std::string cat_text = "The cat sat on the mat.\n\n";
// The part of a successful stressbuffer reply that does not depend on the size. The first line
// names the buffer size, so each use puts its own in front.
const std::string stress_lines =
    " ... test file written ...\n ... test file read ...\nstress test completed successfully.\n";

// The library opens, tests and reads files only through its search path,
// so the write directory is also mounted at the root.
TEST_F(KelvashSession, WritingThroughTheWriteDirectory) {
  // First everything that writes must fail while no write directory is set. Then write replaces a
  // file, 50 bytes falling back to 25, while append extends one or creates it. mkdir makes the
  // missing parents too, but delete removes just empty directories, so d/e/f has to go from the
  // inside out. A failed setwritedir also drops the old directory, as the last three replies show.
  expect_session({
      line("write f.txt", "failed to open. Reason: [write directory is not set].\n"),
      line("append f.txt", "failed to open. Reason: [write directory is not set].\n"),
      line("mkdir d", "Failure. reason: write directory is not set.\n"),
      line("write", "usage: \"write <fileToCreateOrTrash>\"\n"),
      line("append a b", "usage: \"append <fileToAppend>\"\n"),
      line("stressbuffer 0",
           "Stress testing with (0) byte buffer...\n"
           "Couldn't open test.txt for writing: write directory is not set.\n"),
      line("setwritedir $T/w", ok),
      line("getwritedir", "Write dir is [$T/w].\n"),
      line("mount $T/w / 1", ok),
      line("exists a.txt", "File exists.\n"),
      line("exists f.txt", "File does not exists.\n"),
      line("write f.txt", ok),
      line("append f.txt", ok),
      line("cat f.txt", cat_reply(cat_text + cat_text)),
      line("filelength f.txt", " (cast to int) 50 bytes.\n"),
      line("write f.txt", ok),
      line("filelength f.txt", " (cast to int) 25 bytes.\n"),
      line("append \"new.txt\"", ok),
      line("cat new.txt", cat_reply(cat_text)),
      line("mkdir d/e/f", ok),
      line("isdir d/e", "File is a directory.\n"),
      line("isdir f.txt", "File is NOT a directory.\n"),
      line("exists d/e/f", "File exists.\n"),
      line("delete d", "Failure. reason: directory isn't empty.\n"),
      line("delete d/e/f", ok),
      line("delete \"d/e\"", ok),
      line("delete d", ok),
      line("exists d", "File does not exists.\n"),
      line("delete missing.txt", "Failure. reason: not found.\n"),
      line("issymlink link", "File is NOT a symlink.\n"),
      line("exists link", "File does not exists.\n"),
      line("permitsymlinks 1", "Symlinks are now permitted.\n"),
      line("issymlink link", "File is a symlink.\n"),
      line("exists link", "File exists.\n"),
      line("isdir link", "File is NOT a directory.\n"),
      line("permitsymlinks 0", "Symlinks are now forbidden.\n"),
      line("delete new.txt", ok),
      line("exists new.txt", "File does not exists.\n"),
      line("setbuffer 7", "Further tests will set a (7) size buffer.\n"),
      line("write g.txt", ok),
      line("append g.txt", ok),
      line("cat g.txt", cat_reply(cat_text + cat_text)),
      line("setbuffer 0", "Further tests will NOT use a buffer.\n"),
      line("stressbuffer -1", "buffer must be greater than or equal to zero.\n"),
      line("stressbuffer 0", "Stress testing with (0) byte buffer...\n" + stress_lines),
      line("stressbuffer 4096", "Stress testing with (4096) byte buffer...\n" + stress_lines),
      line("exists test.txt", "File does not exists.\n"),
      line("setwritedir $T/missing", "Failure. reason: not found.\n"),
      line("getwritedir", "Write dir is [(null)].\n"),
      line("write h.txt", "failed to open. Reason: [write directory is not set].\n"),
  });
  // Looks at the disk directly, past the library, so a fault that both its writing and its reading
  // share cannot hide.
  EXPECT_EQ(t_.read("w/f.txt"), cat_text);
  EXPECT_EQ(t_.read("w/g.txt"), cat_text + cat_text);
  EXPECT_FALSE(amigaos_test::exists(t_.file("w/test.txt")));
  EXPECT_FALSE(amigaos_test::exists(t_.file("w/d")));
  // The stress file belongs in the write directory. A copy here would mean that it was created
  // relative to the working directory.
  EXPECT_FALSE(amigaos_test::exists(t_.file("work/test.txt")));
}

TEST_F(KelvashSession, SaneConfigWithoutAnArchiveExtension) {
  // An archive in the preferences directory joins the search path only when
  // an extension is given.
  t_.mkdir("data/app");
  // Put in place before the session starts, since setsaneconfig looks for archives at the moment
  // it runs.
  t_.write("data/app/extra.zip", t_.read("arc.zip"));
  // "!" stands for no extension, so the first run finds just the two directories. The deinit and
  // init between the runs empty the search path, or the first run's entries would still be there.
  // The second run gives ZIP and still finds extra.zip, so case does not matter, and archivesFirst
  // of 1 puts the archive in front. The double slash in its path comes from a directory name that
  // already ends in one.
  expect_session({
      line("setsaneconfig org app ! 0 1", ok),
      line("getwritedir", "Write dir is [$T/data/app/].\n"),
      line("getsearchpath", "$T/data/app/\n$P\n\n total (2) directories.\n"),
      line("deinit", ok),
      line("init kelvash", ok),
      line("setsaneconfig org app ZIP 0 1", ok),
      line("getsearchpath",
           "$T/data/app//extra.zip\n$T/data/app/\n$P\n\n total (3) directories.\n"),
      line("getprefdir org app", "Pref dir is [$T/data/app/].\n"),
  });
  EXPECT_TRUE(std::filesystem::is_directory(t_.file("data/app")));
}

// Checks how raw bytes become lines. A backspace removes the character before it and does nothing
// on an empty line, so three of them after "xy" leave nothing behind. Both '\r' and '\n' end a
// line, so "\r\n" yields the command and then an empty line.
TEST_F(KelvashSession, TheLineReader) {
  const std::string dirsep = "Directory separator is [/].\n";
  // The longest run of characters that the shell takes as one line. At that length the line is
  // complete without a line end, and the next byte begins a new one.
  const std::string x511(511, 'x');
  // A step with empty input stands for a prompt answered from bytes left over by the step before.
  // After x511 and a lone '\n', the x characters give the unknown command reply and the '\n' then
  // ends an empty line. With 511 blanks in front, the first line is blank and getdirsep arrives
  // whole as the second. The final getbasedir has no line end and must not be carried out.
  expect_session(
      {
          line("mount $T/tree / 1", ok),
          // c, a, t, t, backspace, a blank and the name: "cat a.txt".
          line("catt\b a.txt", cat_reply("alpha\n")),
          line("\bgetdirsep", dirsep),
          line("\b\b\bxy\b\b\bgetdirsep", dirsep),
          line("getdirsep ls\b\b\b", dirsep),
          {"getdirsep\r\n", dirsep},
          {"", ""},  // the '\n' after the '\r' ends an empty line
          {"getdirsep\rgetbasedir\n", dirsep},
          {"", "Base dir is [$P].\n"},
          // 600 characters: the first 511 form one line, the rest the next.
          {x511 + "getdirsep" + std::string(80, ' ') + "\n", unknown},
          {"", dirsep},
          {x511 + "\n", unknown},
          {"", ""},
          {std::string(511, ' ') + "getdirsep\n", ""},
          {"", dirsep},
      },
      true, KELVASH_PROGRAM, "getbasedir");  // end of input in a line: quit
}

// One session for both builds: $R is the tree as the build mounts it,
// "tree.vdir" through vornel or "tree" through the library's own access.
// Only the lines that name it differ.
std::vector<step> tree_session(const std::string& root) {
  // $T stays in the text and is filled in later by expand(), in the commands as well as in the
  // replies that name the mounted path.
  const std::string mounted = "$T/" + root;
  const std::string stress_reply = "Stress testing with (4096) byte buffer...\n" + stress_lines;
  // Starting with deinit and init makes the mount depend on a restarted library, so the vornel
  // build must have its archiver ready again by then. The tree is read at /v first, then unmounted
  // and mounted at the root, because a second mount of the same path would keep the first mount
  // point. new.txt, kept and the missing nine are left behind for run_tree_session to check.
  return {
      line("deinit", ok),
      line("init kelvash", ok),
      line("mount " + mounted + " /v 1", ok),
      line("ls /v", "a.txt\nempty\nlong.txt\nnine\nold.txt\nsub\n\n total (6) files.\n"),
      line("ls /v/sub", "c.txt\n\n total (1) files.\n"),
      line("cat /v/a.txt", cat_reply("alpha\n")),
      line("cat /v/long.txt", cat_reply(long_text)),
      line("stat /v/a.txt",
           "Filename: /v/a.txt\nSize 6\nType: File\nCreated at: <date>\n"
           "Last modified at: Sun Sep  9 01:46:40 2001\nLast accessed at: <date>\n"
           "Readonly: false\n"),
      line("stat /v/sub",
           "Filename: /v/sub\nSize 0\nType: Directory\nCreated at: <date>\n"
           "Last modified at: Tue Nov  9 11:33:20 2004\nLast accessed at: <date>\n"
           "Readonly: false\n"),
      line("getlastmodtime /v/old.txt", "Last modified: Thu Jan  1 00:00:00 1970\n (0).\n"),
      line("crc32 /v/nine", "CRC32 for /v/nine: 0xCBF43926\n"),
      line("filelength /v/long.txt",
           " (cast to int) " + std::to_string(std::strlen(long_text)) + " bytes.\n"),
      line("cat /v/missing", "failed to open. Reason: [not found].\n"),
      line("permitsymlinks 1", "Symlinks are now permitted.\n"),
      line("issymlink /v/link", "File is a symlink.\n"),
      line("cat /v/link", cat_reply("alpha\n")),
      line("permitsymlinks 0", "Symlinks are now forbidden.\n"),
      line("getrealdir /v/a.txt", "Found at [" + mounted + "].\n"),
      line("unmount " + mounted, ok),
      line("mount " + mounted + " / 1", ok),
      line("setwritedir " + mounted, ok),
      line("getwritedir", "Write dir is [" + mounted + "].\n"),
      line("write new.txt", ok),
      line("append new.txt", ok),
      line("cat new.txt", cat_reply(cat_text + cat_text)),
      line("mkdir made/deeper", ok),
      line("isdir made/deeper", "File is a directory.\n"),
      line("delete made", "Failure. reason: directory isn't empty.\n"),
      line("delete made/deeper", ok),
      line("mkdir kept", ok),
      line("delete nine", ok),
      line("exists nine", "File does not exists.\n"),
      line("stressbuffer 4096", stress_reply),
      line("exists test.txt", "File does not exists.\n"),
  };
}

// Runs the same script against either build and then inspects the real directory tree. The files
// are looked up below "tree" even when the session mounted tree.vdir, which shows that the changes
// reached the actual files.
class KelvashTree : public KelvashSession {
 protected:
  void run_tree_session(const char* program, const std::string& root, bool with_vdir) {
    // The program inherits this mask. With 022 a file created as 0666 would show as 0644 and fail
    // the mode check below, while a strict mask such as 077 would turn it into 0600 and hide the
    // difference.
    const mode_t old_mask = umask(022);
    expect_session(tree_session(root), true, program, "", with_vdir);
    // Restored at once, so later tests in this process get their usual mask. expect_session uses
    // only EXPECT checks, so a mismatch there does not skip this line.
    umask(old_mask);
    EXPECT_EQ(t_.read("tree/new.txt"), cat_text + cat_text);
    EXPECT_FALSE(amigaos_test::exists(t_.file("tree/nine")));
    EXPECT_FALSE(amigaos_test::exists(t_.file("tree/test.txt")));
    EXPECT_FALSE(amigaos_test::exists(t_.file("tree/made/deeper")));
    // Owner-only, as both vornel and the library's own layer create them.
    struct stat st;
    // An ASSERT, because st holds nothing usable if the call fails and the mode check would read
    // it.
    ASSERT_EQ(stat(t_.file("tree/new.txt").c_str(), &st), 0);
    // 07777 strips the file type bits and keeps the permissions with the set-id and sticky bits,
    // so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(t_.file("tree/kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
};

// The baseline for the vornel run: the plain directory is mounted and the banner lists no VDIR
// type.
TEST_F(KelvashTree, ThroughTheLibrarysOwnAccess) {
  run_tree_session(KELVASH_PROGRAM, "tree", false);
}

// The same replies with vornel serving the tree: only the "VDIR" archiver
// mounts tree.vdir, and it reaches the files through vornel alone.
TEST_F(KelvashTree, ThroughVornel) { run_tree_session(KELVASH_VORNEL_PROGRAM, "tree.vdir", true); }

// The marker exists, so the reason must be unsupported and not not found. The same holds for its
// use as a write directory.
TEST_F(KelvashTree, WithoutVornelTheMarkerIsNoArchive) {
  expect_session({
      line("mount $T/tree.vdir /v 1", "Failure. reason: unsupported.\n"),
      line("setwritedir $T/tree.vdir", "Failure. reason: unsupported.\n"),
  });
}

// Calls run() directly, since expected() would begin with the banner, and a failed start prints
// neither banner nor prompt. The getdirsep in the input must get no answer. The reason reads
// (null) because the library has no error recorded.
TEST_F(KelvashSession, AFailedStartEndsWithStatusOne) {
  run_result result = run(KELVASH_FAIL_INIT_PROGRAM, {line("getdirsep", "")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "\nPHYSFS_init() failed!\n  reason: (null).\n");
  EXPECT_EQ(result.err, "");
}

}  // namespace
