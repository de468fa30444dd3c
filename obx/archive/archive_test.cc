/*
 * Checks archive reading on two kinds of input: archives that llvm-ar builds from freshly compiled
 * objects, and archives put together byte by byte from small header, member and index helpers. The
 * bytes go to a scratch file, ArchiveFiles opens and recognises it, and the tests walk the members
 * or the index and compare names, positions, contents and error codes. Descriptors obtained
 * through ArchiveFiles are closed by its destructor, members before archives; a test that opens a
 * descriptor by hand closes it by hand. The error code is state shared by the library calls, so it
 * is read right after the call under test and often cleared before it. The member cache is also
 * driven directly, on a bare descriptor with no file behind it.
 */
#include "obx/archive/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/format.h"
#include "obx/obx.h"
#include "obx/target.h"
#include "obx/core/test-support.h"

namespace {

namespace fs = std::filesystem;

using obx_testing::llvm_tool;
using obx_testing::read_file;
using obx_testing::write_file;

// Gives the output alone and drops the exit status, so a tool that fails shows up as a mismatch in
// the caller's comparison.
std::string capture(const std::string& command) { return obx_testing::run_command(command).output; }

// The assertion returns from this function alone: after a failed command the test is marked as
// failed, but the caller goes on with its next step.
void run_ok(const std::string& command) {
  ASSERT_EQ(obx_testing::run_command(command).status, 0) << command;
}

// Hand-made archive pieces.
std::string field(const std::string& text, size_t width) {
  // Text longer than the field is cut and shorter text is filled with blanks, so the result has
  // exactly `width` bytes; "m.o/" in a field of 16 gets 12 blanks after it.
  std::string f = text.substr(0, width);
  f.resize(width, ' ');
  return f;
}

// Joins the fields in the order of ar_hdr: 16 + 12 + 6 + 6 + 8 + 10 + 2 = 60 bytes. The size is
// passed as text and is not derived from any data, so that a test can write a size that is wrong
// or is no number. A replacement for `fmag` must also be two bytes long, or what follows the
// header is shifted.
std::string header(const std::string& name, const std::string& size,
                   const std::string& fmag = "`\n", const std::string& date = "0",
                   const std::string& mode = "644") {
  return field(name, 16) + field(date, 12) + field("0", 6) + field("0", 6) + field(mode, 8) +
         field(size, 10) + fmag;
}

// The size field counts the data without the pad byte that follows data of odd length. For 3 bytes
// the header says 3 and the member takes 60 + 3 + 1 = 64 bytes, which keeps the next header at an
// even offset.
std::string member(const std::string& name, const std::string& data) {
  std::string m = header(name, std::to_string(data.size())) + data;
  if (data.size() & 1) m += '\n';
  return m;
}

std::string be32(uint32_t v) {
  std::string s(4, '\0');
  obx_putb32(v, s.data());
  return s;
}

std::string be64(uint64_t v) {
  std::string s(8, '\0');
  obx_putb64(v, s.data());
  return s;
}

// The data of a 4-byte index.
std::string coff_index(const std::vector<std::pair<uint32_t, std::string>>& entries) {
  // Builds the count, then the member offsets, then the names, each ended by a NUL. A name is tied
  // to its offset by rank alone, so both strings must grow in the same order. One entry with the
  // name "sym" gives 4 + 4 + 4 = 12 bytes.
  std::string offsets, names;
  for (const auto& [offset, name] : entries) {
    offsets += be32(offset);
    names += name + '\0';
  }
  return be32(static_cast<uint32_t>(entries.size())) + offsets + names;
}

// The data of a BSD index with big-endian words (the AmigaOS vector's order).
std::string bsd_index(const std::vector<std::pair<uint32_t, uint32_t>>& entries,
                      const std::string& strings) {
  // The first word is the size of the pair array in bytes, not the number of pairs: two entries
  // give 16. In a pair the offset into the strings comes before the member's position, and a
  // second size word stands in front of the strings.
  std::string d = be32(static_cast<uint32_t>(entries.size() * 8));
  for (const auto& [name_offset, position] : entries) d += be32(name_offset) + be32(position);
  return d + be32(static_cast<uint32_t>(strings.size())) + strings;
}

// A copy of a real vector whose object recogniser claims files that begin
// with "FAKEOBJ\n", so that an archive can hold objects of another vector.
const obx_target* fake_object_p(obx* aobx) {
  // Reads from wherever the descriptor is positioned, so the caller must have put it at the start
  // of the file or member. A file shorter than 8 bytes is refused with the same code as one with
  // other contents.
  char magic[8];
  if (obx_bread(magic, 8, aobx) != 8 || memcmp(magic, "FAKEOBJ\n", 8) != 0) {
    obx_set_error(obx_error_wrong_format);
    return nullptr;
  }
  return aobx->target;
}

// Starts from a complete vector so that the slots not named here stay filled in. The archive slot
// is replaced as well: a plain copy would keep the AmigaOS archive recogniser and compete with its
// model for the same archives.
obx_target make_fake_vector() {
  obx_target v = obx_elf32_amigaos_vec;
  v.name = "fake-object";
  v.match_priority = 0;
  v.check_format[OBX_FORMAT_OBJECT] = fake_object_p;
  v.check_format[OBX_FORMAT_ARCHIVE] = _obx_dummy_target;
  return v;
}
const obx_target fake_vec = make_fake_vector();
// The null pointer ends the list. It stands in for obx_target_vector during one test, which
// expects the archive to take the AmigaOS vector while the member inside belongs to the fake one.
const obx_target* const with_fake[] = {&obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec, &fake_vec,
                                       nullptr};

// Opens archives and members and closes all of them at the end; members
// are freed apart from their archives, whose caches do not own them.
class ArchiveFiles {
 public:
  ArchiveFiles() = default;
  // Members go first because their reads come from the archive's host file, so an archive has to
  // outlast the members taken from it.
  ~ArchiveFiles() {
    for (obx* m : members_) obx_close_all_done(m);
    for (obx* a : archives_) obx_close(a);
  }

  std::string path(const std::string& name) const { return scratch_.path(name); }
  const std::string& dir() const { return scratch_.dir(); }
  std::string file(const std::string& name, const std::string& bytes) const {
    return scratch_.file(name, bytes);
  }

  // Recognised as an archive, or null with the error left as it was.
  obx* open(const std::string& path, const char* target = nullptr) {
    // The path is stored before the descriptor is opened, because the descriptor gets a pointer
    // into the stored string and not into the caller's argument, which may be a temporary.
    names_.push_back(path);
    obx* a = obx_openr(names_.back().c_str(), target);
    if (a == nullptr) return nullptr;
    if (!obx_check_format(a, OBX_FORMAT_ARCHIVE)) {
      // The error is saved across the close because callers read it after getting null; the
      // malformed-archive tests compare exactly this code.
      obx_error e = obx_get_error();
      obx_close(a);
      obx_set_error(e);
      return nullptr;
    }
    archives_.push_back(a);
    return a;
  }

  // Takes over the closing of a member. Asking again for the same header position gives the same
  // descriptor, and the set keeps it once, so it is closed once however many times a test asks.
  // Null passes through unrecorded, which lets callers test for the end of the list on the result.
  obx* keep(obx* m) {
    if (m != nullptr) members_.insert(m);
    return m;
  }
  obx* next(obx* archive, obx* previous) {
    return keep(obx_openr_next_archived_file(archive, previous));
  }
  obx* at(obx* archive, file_ptr position) {
    return keep(_obx_get_elt_at_filepos(archive, position));
  }

  // Steps from each member to the next until null. Null stands for the normal end as well as for a
  // failure, so a caller that cares must look at the error code afterwards:
  // obx_error_no_more_archived_files is the normal end.
  std::vector<obx*> walk(obx* archive) {
    std::vector<obx*> all;
    for (obx* m = next(archive, nullptr); m != nullptr; m = next(archive, m)) all.push_back(m);
    return all;
  }

  // Runs the archive recogniser alone, the way format recognition calls it.
  obx_error recognise(const std::string& path, const char* target = "elf32-amigaos") {
    names_.push_back(path);
    obx* a = obx_openr(names_.back().c_str(), target);
    if (a == nullptr) return obx_get_error();
    // Sets up by hand what the recogniser is to find: a descriptor marked as an archive,
    // positioned at byte 0, with wrong_format as the error. A recogniser that returns null without
    // setting a code of its own is then reported as wrong_format and not with some older code.
    a->format = OBX_FORMAT_ARCHIVE;
    obx_seek(a, 0, SEEK_SET);
    obx_set_error(obx_error_wrong_format);
    const obx_target* t = obx_generic_archive_p(a);
    // The code is taken before the close below can change it. On success the error may still hold
    // the preset wrong_format, so the result is written out as no_error here.
    obx_error e = t != nullptr ? obx_error_no_error : obx_get_error();
    if (t != nullptr) {
      archives_.push_back(a);
    } else {
      // Undoes the mark set by hand above before the descriptor is closed, since the recogniser
      // did not accept it as an archive.
      a->format = OBX_FORMAT_UNKNOWN;
      obx_close(a);
    }
    return e;
  }

 private:
  // The destructor's body closes the descriptors before any of these fields is destroyed, so the
  // scratch directory and the stored names outlive them.
  obx_testing::scratch_dir scratch_{"obx-archive"};
  // A deque leaves existing elements in place on push_back. A vector would move them when it
  // grows, and the characters of a short string can live inside the string object, so pointers
  // given out earlier would dangle.
  std::deque<std::string> names_;  // descriptors keep pointers to their names
  std::vector<obx*> archives_;
  std::set<obx*> members_;
};

// Reads as many bytes as parsed_size says, starting at the member's own offset 0, not at that of
// the host file. A failure comes back as a marker text, so it appears in the comparison's message
// and the test needs no separate check.
std::string member_contents(obx* m) {
  std::string data(obx_arelt(m)->parsed_size, '\0');
  if (obx_seek(m, 0, SEEK_SET) != 0) return "<seek failed>";
  file_ptr n = obx_bread(data.data(), static_cast<file_ptr>(data.size()), m);
  if (n != static_cast<file_ptr>(data.size())) return "<short read>";
  return data;
}

// ---------------------------------------------------------------------------
// Archives made by llvm-ar from PowerPC objects, a text file of odd length
// and a member with a name of more than 15 characters.

struct llvm_form {
  const char* name;
  const char* command;  // run in the fixture directory; %s is the archive
  // Says whether this reader finds an index, not whether llvm-ar wrote one: the "bsd" archive has
  // an index member but is marked false.
  bool has_index;
  bool thin;
};

// GoogleTest picks this up by argument-dependent lookup and prints the form's name in messages in
// place of the raw bytes of the struct.
void PrintTo(const llvm_form& form, std::ostream* os) { *os << form.name; }

// The D modifier makes llvm-ar write zero dates and owners and mode 644, which the member test
// expects as fixed values. T asks for a thin archive, and a SYM64_THRESHOLD of 0 brings in the
// index with 8-byte words even for a small archive.
const llvm_form llvm_forms[] = {
    {"gnu", "llvm-ar rcD %s", true, false},
    {"thin", "llvm-ar rcTD %s", true, true},
    {"sym64", "SYM64_THRESHOLD=0 llvm-ar rcD %s", true, false},
    {"bsd", "llvm-ar rcD --format=bsd %s", false, false},
};

// The lengths matter: "fifteen_chars.o" has 15 characters and fills the 16-byte name field
// together with its closing slash, while "averyveryverylongname.o" has 23 and needs a long-name
// form. The order is the order in the archive, and the tests compare member by member with it.
const char* const member_files[] = {"a.o", "averyveryverylongname.o", "odd.txt", "fifteen_chars.o"};

struct listed_member {
  std::string name;
  uint64_t size;
  int64_t origin;  // -1 when llvm-ar printed none
};

class ArchiveReadLlvm : public ::testing::TestWithParam<llvm_form> {
 protected:
  // Runs once for the whole suite, so the objects are compiled once and the archives of all four
  // forms exist before the first test. The tests share files_, and the descriptors they open stay
  // open until TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    files_ = new ArchiveFiles;
    const std::string& d = files_->dir();
    files_->file("a.c", "int foo(void){return 1;}\nint common_var;\nstatic int s;\nint bar = 3;\n");
    files_->file("b.c",
                 "extern int foo(void);\nint baz(void){return foo()+2;}\n"
                 "__attribute__((weak)) int wk(void){return 0;}\n");
    files_->file("c.c", "int fifteen(void){return 15;}\n");
    files_->file("odd.txt", "odd text\n!");
    // The objects are built for big-endian PowerPC whatever the host is. With -fcommon the
    // uninitialised common_var stays a common symbol and is not placed in a data section.
    std::string cc = "cd " + d + " && " + llvm_tool("clang") +
                     " --target=powerpc-unknown-linux-gnu -O1 -fno-addrsig -fcommon -c ";
    run_ok(cc + "a.c -o a.o");
    run_ok(cc + "b.c -o averyveryverylongname.o");
    run_ok(cc + "c.c -o fifteen_chars.o");
    std::string list;
    for (const char* m : member_files) list += std::string(" ") + m;
    for (const llvm_form& form : llvm_forms) {
      char cmd[256];
      // Puts the archive's name into the form's command, as in "llvm-ar rcD gnu.a"; the member
      // list is appended afterwards, outside the fixed buffer, so its length does not matter here.
      snprintf(cmd, sizeof cmd, form.command, (std::string(form.name) + ".a").c_str());
      // The form's text follows the PATH assignment directly, so a form that begins with
      // SYM64_THRESHOLD=0 just adds a second assignment for the same command. Working in the
      // fixture directory keeps the member names relative, which the thin form records as paths.
      run_ok("cd " + d + " && PATH=" LLVM_BIN ":$PATH " + cmd + list);
    }
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }

  std::string archive_path() const { return files_->path(std::string(GetParam().name) + ".a"); }

  std::vector<listed_member> llvm_listing() const {
    // The letters "tv" ask for the long listing and "O" adds the offset at the end of the line.
    // The words are split at blanks, which works because none of the fixture's names contains one.
    std::istringstream in(capture(llvm_tool("llvm-ar") + " tvO " + archive_path()));
    std::vector<listed_member> out;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string mode, ids, size, month, day, time, year, name, offset;
      words >> mode >> ids >> size >> month >> day >> time >> year >> name >> offset;
      // A thin archive's members are listed by their paths.
      out.push_back({fs::path(name).filename().string(), std::stoull(size),
                     offset.empty() ? -1 : std::stoll(offset, nullptr, 16)});
    }
    return out;
  }

  // "symbol in member" lines of llvm-nm's archive map.
  std::vector<std::pair<std::string, std::string>> llvm_armap() const {
    // Error output is dropped so that messages of llvm-nm cannot mix with the map's lines.
    std::istringstream in(
        capture(llvm_tool("llvm-nm") + " --print-armap " + archive_path() + " 2>/dev/null"));
    std::vector<std::pair<std::string, std::string>> out;
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "Archive map");
    // A blank line closes the map; the ordinary symbol listing of the members follows it and must
    // not be taken for map entries.
    while (std::getline(in, line) && !line.empty()) {
      // The separator is 4 characters long: in "foo in a.o" it is found at 3, so the symbol is the
      // first 3 characters and the member starts at 7.
      size_t at = line.find(" in ");
      out.emplace_back(line.substr(0, at), line.substr(at + 4));
    }
    return out;
  }

  static ArchiveFiles* files_;
};
ArchiveFiles* ArchiveReadLlvm::files_ = nullptr;

// Uses llvm-ar as the reference for one archive form at a time: the flags found at opening, then
// the names, sizes, data offsets and contents of the members in archive order.
TEST_P(ArchiveReadLlvm, MembersAgreeWithLlvmAr) {
  ArchiveFiles& f = *files_;
  obx* archive = f.open(archive_path());
  ASSERT_NE(archive, nullptr) << obx_errmsg(obx_get_error());
  EXPECT_EQ(archive->target, &obx_elf32_amigaos_vec);
  EXPECT_EQ(archive->has_index, GetParam().has_index);
  EXPECT_EQ(archive->thin_archive, GetParam().thin);

  std::vector<listed_member> expected = llvm_listing();
  ASSERT_EQ(expected.size(), std::size(member_files));
  std::vector<obx*> members = f.walk(archive);
  // Read directly after the walk, this shows that the list ended at the end of the file and was
  // not broken off by an error.
  EXPECT_EQ(obx_get_error(), obx_error_no_more_archived_files);

  // llvm-ar's BSD index has a 12-byte inline name, which is no index form
  // here: it reads as an ordinary first member.
  if (std::string(GetParam().name) == "bsd") {
    ASSERT_FALSE(members.empty());
    // The inline name takes 12 bytes although "__.SYMDEF" has 9 characters: NULs fill the rest and
    // end the string, while extra_size still counts all 12.
    EXPECT_STREQ(obx_arelt(members[0])->member_name, "__.SYMDEF");
    EXPECT_EQ(obx_arelt(members[0])->extra_size, 12u);
    // llvm-ar's listing leaves its own index out, so the member is dropped to let members[i] and
    // expected[i] line up again.
    members.erase(members.begin());
  }
  ASSERT_EQ(members.size(), expected.size());
  for (size_t i = 0; i < members.size(); i++) {
    obx* m = members[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(fs::path(m->filename).filename().string(), expected[i].name);
    struct stat st;
    ASSERT_EQ(obx_generic_stat_arch_elt(m, &st), 0);
    // The size compared here is that of the data alone, even in the BSD form, where the header's
    // size field also counts an inline name.
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), expected[i].size);
    EXPECT_EQ(st.st_mode, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mtime, 0);
    // A thin archive holds no member data: the member is a descriptor of the file beside the
    // archive, so its origin is 0 and its name is that file's path. In the other forms the origin
    // is the offset of the data within the archive, as llvm-ar prints it.
    if (GetParam().thin) {
      EXPECT_EQ(m->origin, 0u);
      EXPECT_EQ(m->filename, f.path(expected[i].name));
    } else {
      EXPECT_EQ(static_cast<int64_t>(m->origin), expected[i].origin);
      EXPECT_EQ(m->containing_archive, archive);
    }
    // The contents of an embedded member are compared with what "llvm-ar p" extracts; those of a
    // thin member are compared with the file they come from.
    const std::string llvm_ar_print = llvm_tool("llvm-ar") + " p " + archive_path() + " ";
    EXPECT_EQ(member_contents(m), GetParam().thin ? read_file(f.path(expected[i].name))
                                                  : capture(llvm_ar_print + expected[i].name));
  }

  // The cache gives the same descriptor for the same header position.
  EXPECT_EQ(f.next(archive, nullptr), f.walk(archive).front());
}

TEST_P(ArchiveReadLlvm, IndexAgreesWithLlvmNm) {
  ArchiveFiles& f = *files_;
  obx* archive = f.open(archive_path());
  ASSERT_NE(archive, nullptr);
  std::vector<std::pair<std::string, std::string>> expected = llvm_armap();
  if (!GetParam().has_index) {
    // llvm-nm takes the "#1/12" member for an index; under this system's
    // rules only a 20-byte inline name can carry one.
    EXPECT_FALSE(expected.empty());
    obx_archive_symbol* entry;
    // Nothing is known about `entry` after this failure, so only the return value and the error
    // are looked at.
    EXPECT_EQ(obx_get_next_mapent(archive, -1, &entry), -1);
    EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
    return;
  }
  obx_archive_data* ardata = obx_ardata(archive);
  ASSERT_EQ(ardata->symbol_index_count, expected.size());

  obx_archive_symbol* entry = nullptr;
  // The loop feeds the index number it got back into the next call; -1 asks for the first entry
  // and is also what the call returns at the end.
  int64_t i = -1;
  size_t seen = 0;
  while ((i = obx_get_next_mapent(archive, i, &entry)) != -1) {
    ASSERT_LT(static_cast<size_t>(i), expected.size());
    // The entry handed out is the element of the archive's own symbol_index, not a copy, so it
    // must not be used after the archive is closed.
    EXPECT_EQ(entry, &ardata->symbol_index[i]);
    EXPECT_EQ(entry->name, expected[i].first);
    // The same member is reached by index number here and by the recorded header position below;
    // both must give one descriptor, since two for one member would be closed separately.
    obx* by_index = f.keep(_obx_generic_get_elt_at_index(archive, static_cast<uint64_t>(i)));
    ASSERT_NE(by_index, nullptr);
    EXPECT_EQ(fs::path(by_index->filename).filename().string(), expected[i].second);
    EXPECT_EQ(by_index, f.at(archive, entry->member_position));
    seen++;
  }
  // Without this count a loop that ended too early would pass unnoticed, because the checks inside
  // it run just for the entries it reached.
  EXPECT_EQ(seen, expected.size());
  // The count is the first number out of range. It is refused as an invalid operation and not
  // reported as the end of the archive.
  EXPECT_EQ(_obx_generic_get_elt_at_index(archive, expected.size()), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
}

// The form's name becomes the suffix of the test's name, so it may contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(ArchiveLlvm, ArchiveReadLlvm, ::testing::ValuesIn(llvm_forms),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Hand-made archives: the forms and edge cases of the format.

TEST(ArchiveRead, EmptyArchiveHasNoMembers) {
  // The magic alone is a complete archive: the end of the file at the place of the first header is
  // the normal end of the list, not damage.
  ArchiveFiles f;
  obx* archive = f.open(f.file("empty.a", "!<arch>\n"));
  ASSERT_NE(archive, nullptr);
  EXPECT_FALSE(archive->has_index);
  EXPECT_EQ(f.next(archive, nullptr), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_no_more_archived_files);
}

TEST(ArchiveRead, BoutMagicReadsLikeArch) {
  ArchiveFiles f;
  std::string body = member("x.o/", "xyz");
  // Both files hold the same member bytes, so the "!<arch>" copy serves as the reference for the
  // name and origin read from the "!<bout>" copy.
  obx* a = f.open(f.file("a.a", "!<arch>\n" + body));
  obx* b = f.open(f.file("b.a", "!<bout>\n" + body));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->thin_archive);
  obx* ma = f.next(a, nullptr);
  obx* mb = f.next(b, nullptr);
  ASSERT_NE(mb, nullptr);
  EXPECT_STREQ(mb->filename, ma->filename);
  EXPECT_EQ(mb->origin, ma->origin);
  EXPECT_EQ(member_contents(mb), "xyz");
}

TEST(ArchiveRead, PlainNameForms) {
  struct row {
    std::string field;
    const char* name;
  };
  // The name ends at a slash, and a blank before the slash belongs to it, as in "a b.o". Without a
  // slash the blank padding is left out, and a full field with no end mark gives its first 15
  // characters, so the X is lost. A NUL wins over a slash that comes later. That row gives its
  // length of 10 explicitly, as the literal would otherwise stop at the NUL.
  const row rows[] = {
      {"libfoo.o/", "libfoo.o"},
      {"fifteen_chars.o ", "fifteen_chars.o"},
      {"fifteen_chars.oX", "fifteen_chars.o"},
      {"a b.o/", "a b.o"},
      {"plain", "plain"},
      {std::string("nul\0after/", 10), "nul"},
  };
  ArchiveFiles f;
  std::string bytes = "!<arch>\n";
  for (const row& r : rows) bytes += member(r.field, "data");
  obx* archive = f.open(f.file("names.a", bytes));
  ASSERT_NE(archive, nullptr);
  std::vector<obx*> members = f.walk(archive);
  ASSERT_EQ(members.size(), std::size(rows));
  for (size_t i = 0; i < members.size(); i++) EXPECT_STREQ(members[i]->filename, rows[i].name);
}

TEST(ArchiveRead, LongNameTable) {
  ArchiveFiles f;
  // The second name starts at 22, after the 20 characters of the first and its "/\n", and the
  // third at 22 + 21 = 43, as the second has no slash. The headers below refer to these offsets
  // and must change with the table. They also show that the number may follow a slash, a blank or
  // both, and that backslashes in a stored name are read as slashes.
  std::string table = "verylongmembername.o/\nno_slash_long_name.o\nback\\slash\\name.o/\n";
  std::string bytes = "!<arch>\n" + member("//", table) + member("/0", "one") +
                      member(" 22", "two") + member("/ 43", "three") + member("short.o/", "four");
  obx* archive = f.open(f.file("long.a", bytes));
  ASSERT_NE(archive, nullptr);
  obx_archive_data* ardata = obx_ardata(archive);
  EXPECT_EQ(ardata->long_names_size, table.size());
  // The table is 62 bytes long, so the first real member has its header at 8 + 60 + 62 = 130; a
  // table of odd length would add the pad byte.
  EXPECT_EQ(ardata->first_member_position,
            static_cast<file_ptr>(8 + 60 + table.size() + (table.size() & 1)));
  std::vector<obx*> members = f.walk(archive);
  ASSERT_EQ(members.size(), 4u);
  EXPECT_STREQ(members[0]->filename, "verylongmembername.o");
  EXPECT_STREQ(members[1]->filename, "no_slash_long_name.o");
  EXPECT_STREQ(members[2]->filename, "back/slash/name.o");
  EXPECT_STREQ(members[3]->filename, "short.o");
  EXPECT_EQ(member_contents(members[2]), "three");
}

TEST(ArchiveRead, InlineNameIsCountedInTheSizeField) {
  ArchiveFiles f;
  std::string data = "payload";
  // The size field says 12 + 7 = 19, the name and the data together. That sum is odd, so one pad
  // byte follows and the next header is at 8 + 60 + 19 + 1 = 88. A reader that stepped on by the 7
  // data bytes alone would land inside this member.
  std::string bytes = "!<arch>\n" + header("#1/12", std::to_string(12 + data.size())) +
                      "twelve_chars" + data + "\n" + member("next.o/", "nn");
  obx* archive = f.open(f.file("inline.a", bytes));
  ASSERT_NE(archive, nullptr);
  obx* m = f.next(archive, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->filename, "twelve_chars");
  EXPECT_EQ(obx_arelt(m)->parsed_size, data.size());
  EXPECT_EQ(obx_arelt(m)->extra_size, 12u);
  EXPECT_EQ(m->origin, 8u + 60 + 12);
  // In an ordinary archive proxy_origin equals origin; the two part in thin archives, where the
  // data is elsewhere but the walk still goes on from the thin header.
  EXPECT_EQ(m->proxy_origin, m->origin);
  EXPECT_EQ(member_contents(m), data);
  obx* n = f.next(archive, m);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->filename, "next.o");
}

TEST(ArchiveRead, MembersStartAtEvenOffsets) {
  ArchiveFiles f;
  std::string bytes =
      "!<arch>\n" + member("odd/", "abc") + member("even/", "abcd") + member("last/", "z");
  obx* archive = f.open(f.file("pad.a", bytes));
  ASSERT_NE(archive, nullptr);
  std::vector<obx*> m = f.walk(archive);
  ASSERT_EQ(m.size(), 3u);
  // The 3 bytes at 68 are padded to 72, where the second header begins, so its data is at 132.
  // Four bytes later, at 136, no pad is needed, and the third member's data is at 196.
  EXPECT_EQ(m[0]->origin, 68u);
  EXPECT_EQ(m[1]->origin, 68u + 4 + 60);
  EXPECT_EQ(m[2]->origin, 68u + 4 + 60 + 4 + 60);
  EXPECT_EQ(member_contents(m[2]), "z");
}

TEST(ArchiveRead, FourByteIndexAndSecondIndexIsSkipped) {
  ArchiveFiles f;
  // Magic, an index of odd length, a second index, the member.
  std::string second = coff_index({});
  // The index has to record a position that depends on its own size, so its size is measured first
  // with zeros in place of the positions. The index has 4 + 8 + 11 = 23 bytes and a pad, the
  // second one 4 bytes, so the member's header is at 8 + 84 + 64 = 156.
  file_ptr member_pos = static_cast<file_ptr>(
      8 + member("/", coff_index({{0, "alpha"}, {0, "beta"}})).size() + member("/", second).size());
  std::string first = coff_index(
      {{static_cast<uint32_t>(member_pos), "alpha"}, {static_cast<uint32_t>(member_pos), "beta"}});
  std::string bytes = "!<arch>\n" + member("/", first) + member("/", second) + member("m.o/", "m");
  obx* archive = f.open(f.file("idx.a", bytes));
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(archive->has_index);
  obx_archive_data* ardata = obx_ardata(archive);
  EXPECT_EQ(ardata->first_member_position, member_pos);
  // The count of 2 comes from the first index; the second one, which lists nothing, has not
  // replaced it.
  ASSERT_EQ(ardata->symbol_index_count, 2u);
  EXPECT_STREQ(ardata->symbol_index[1].name, "beta");
  obx* m = f.next(archive, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->filename, "m.o");
  // The entry records the header position where the walk found its first member, so both lead to
  // one cached descriptor.
  EXPECT_EQ(f.keep(_obx_generic_get_elt_at_index(archive, 1)), m);
}

TEST(ArchiveRead, EightByteIndex) {
  ArchiveFiles f;
  // The index data is a count of 8 bytes, one position of 8 and a name of 4, 20 in all. With the
  // magic and the index header that puts the member's header at 88.
  std::string data = be64(1) + be64(8 + 60 + 8 + 8 + 4) + "sym" + '\0';
  std::string bytes = "!<arch>\n" + member("/SYM64/", data) + member("m.o/", "m");
  obx* archive = f.open(f.file("idx64.a", bytes));
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(archive->has_index);
  ASSERT_EQ(obx_ardata(archive)->symbol_index_count, 1u);
  obx* m = f.keep(_obx_generic_get_elt_at_index(archive, 0));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->filename, "m.o");
}

TEST(ArchiveRead, BsdIndexForms) {
  // The three names of a BSD index; its words are in the vector's header
  // byte order, big-endian for the AmigaOS vector.
  const std::string strings = std::string("first\0second\0", 13);
  const std::string prefixes[] = {"__.SYMDEF", "__.SYMDEF/", "#1/20"};
  for (const std::string& name : prefixes) {
    SCOPED_TRACE(name);
    // A fresh object for each name form closes the earlier descriptors and starts with its own
    // scratch directory, so "bsd.a" can be reused as a name.
    ArchiveFiles f;
    auto index_member = [&](uint32_t pos) {
      // "second" starts at offset 6, after the 5 letters of "first" and its NUL. The whole index
      // has 4 + 16 + 4 + 13 = 37 bytes.
      std::string index = bsd_index({{0, pos}, {6, pos}}, strings);
      if (name[0] != '#') return member(name, index);
      // The inline name is 16 characters and 4 NULs, and the size field counts these 20 bytes as
      // well. As 20 is even, the parity of the index alone decides on the pad byte below.
      std::string m = header(name, std::to_string(20 + index.size())) +
                      std::string("__.SYMDEF SORTED\0\0\0\0", 20) + index;
      return (index.size() & 1) ? m + '\n' : m;
    };
    // The length of the index member does not change with the position it records, so it can be
    // measured with 0: the result is 106 for the first two names and 126 for the inline one.
    uint32_t pos = static_cast<uint32_t>(8 + index_member(0).size());
    obx* archive = f.open(f.file("bsd.a", "!<arch>\n" + index_member(pos) + member("x.o/", "x")));
    ASSERT_NE(archive, nullptr);
    EXPECT_TRUE(archive->has_index);
    obx_archive_data* ardata = obx_ardata(archive);
    ASSERT_EQ(ardata->symbol_index_count, 2u);
    EXPECT_STREQ(ardata->symbol_index[0].name, "first");
    EXPECT_STREQ(ardata->symbol_index[1].name, "second");
    EXPECT_EQ(ardata->symbol_index[1].member_position, static_cast<file_ptr>(pos));
    obx* m = f.next(archive, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->filename, "x.o");
  }
}

TEST(ArchiveRead, OtherBsdIndexReader) {
  ArchiveFiles f;
  // Count (2 bytes), string length (4), strings, then {name, member} pairs.
  std::string strings("aa\0bbb\0", 7);
  // Both entries point at the same member. The name offsets 0 and 3 count from the start of the
  // strings, where "bbb" follows "aa" and its NUL.
  auto data_for = [&](uint32_t pos) {
    std::string d(6, '\0');
    obx_putb16(2, d.data());
    obx_putb32(static_cast<uint32_t>(strings.size()), d.data() + 2);
    return d + strings + be32(0) + be32(pos) + be32(3) + be32(pos);
  };
  // The index data has 6 + 7 + 16 = 29 bytes and gets a pad, so the member after it is at 8 + 60 +
  // 30 = 98.
  uint32_t pos = static_cast<uint32_t>(8 + 60 + data_for(0).size() + (data_for(0).size() & 1));
  std::string path = f.file("f2.a", "!<arch>\n" + member("/", data_for(pos)) + member("y.o/", "y"));
  obx* archive = obx_openr(path.c_str(), "elf32-amigaos");
  ASSERT_NE(archive, nullptr);
  // This reader is called directly, so the test supplies what it works with: the archive format,
  // an obx_archive_data to fill in and a file position at the index header, just after the 8 bytes
  // of magic.
  archive->format = OBX_FORMAT_ARCHIVE;
  auto* ardata = static_cast<obx_archive_data*>(obx_zalloc(archive, sizeof(obx_archive_data)));
  archive->private_data = ardata;
  ASSERT_EQ(obx_seek(archive, 8, SEEK_SET), 0);
  ASSERT_TRUE(obx_slurp_bsd_armap_f2(archive));
  EXPECT_TRUE(archive->has_index);
  ASSERT_EQ(ardata->symbol_index_count, 2u);
  EXPECT_STREQ(ardata->symbol_index[0].name, "aa");
  EXPECT_STREQ(ardata->symbol_index[1].name, "bbb");
  EXPECT_EQ(ardata->symbol_index[1].member_position, static_cast<file_ptr>(pos));
  // The reader must also leave the position of the first real member, with the pad byte of the
  // 29-byte index counted.
  EXPECT_EQ(ardata->first_member_position, static_cast<file_ptr>(pos));

  // A name offset beyond the strings, and a member too short for a count.
  const std::string bad[] = {
      [&] {
        std::string d = data_for(pos);
        // The first pair's name offset stands right after the 6 bytes of counts and the 7 bytes of
        // strings; 99 points far outside those 7 bytes.
        obx_putb32(99, d.data() + 6 + strings.size());
        return d;
      }(),
      std::string("\0\1\0\0\0", 5),
  };
  for (const std::string& data : bad) {
    std::string p = f.file("f2bad.a", "!<arch>\n" + member("/", data));
    obx* b = obx_openr(p.c_str(), "elf32-amigaos");
    ASSERT_NE(b, nullptr);
    b->format = OBX_FORMAT_ARCHIVE;
    b->private_data = obx_zalloc(b, sizeof(obx_archive_data));
    ASSERT_EQ(obx_seek(b, 8, SEEK_SET), 0);
    // Cleared first, so that the wrong_format checked below must come from this call.
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(obx_slurp_bsd_armap_f2(b));
    EXPECT_EQ(obx_get_error(), obx_error_wrong_format);
    b->format = OBX_FORMAT_UNKNOWN;
    obx_close(b);
  }
  archive->format = OBX_FORMAT_UNKNOWN;
  obx_close(archive);
}

TEST(ArchiveRead, MemberStatus) {
  ArchiveFiles f;
  // Dates and sizes are decimal text and the mode is octal text, hence "100755" is compared with
  // 0100755 below.
  std::string bytes = "!<arch>\n" + header("m.o/", "3", "`\n", "1234567890", "100755") + "abc\n" +
                      header("blank.o/", "2", "`\n", "") + "zz";
  obx* archive = f.open(f.file("stat.a", bytes));
  ASSERT_NE(archive, nullptr);
  obx* m = f.next(archive, nullptr);
  ASSERT_NE(m, nullptr);
  struct stat st;
  // Goes through the slot of the archive's vector, while the next calls use the generic function
  // directly.
  ASSERT_EQ(archive->target->stat_arch_elt(m, &st), 0);
  EXPECT_EQ(st.st_mtime, 1234567890);
  EXPECT_EQ(st.st_mode, 0100755u);
  EXPECT_EQ(st.st_size, 3);

  obx* blank = f.next(archive, m);
  ASSERT_NE(blank, nullptr);
  // An empty date field holds no number, and the call fails as a whole even though the other
  // fields can be read.
  EXPECT_EQ(obx_generic_stat_arch_elt(blank, &st), -1);

  obx_set_error(obx_error_no_error);
  // The archive itself is no member and so has no member header to take the status from.
  EXPECT_EQ(obx_generic_stat_arch_elt(archive, &st), -1);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
}

TEST(ArchiveRead, InvalidOperations) {
  ArchiveFiles f;
  std::string path = f.file("plain.a", "!<arch>\n" + member("m.o/", "m"));
  // The descriptor is opened but not passed through format recognition, so it does not count as an
  // archive yet and has no members to give out.
  obx* unrecognised = obx_openr(path.c_str(), nullptr);
  ASSERT_NE(unrecognised, nullptr);
  EXPECT_EQ(obx_openr_next_archived_file(unrecognised, nullptr), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  obx_close(unrecognised);

  obx* archive = f.open(path);
  ASSERT_NE(archive, nullptr);
  obx_archive_symbol* entry;
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_get_next_mapent(archive, -1, &entry), -1);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);

  obx* out = obx_openw(f.path("out.a").c_str(), nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(obx_set_format(out, OBX_FORMAT_ARCHIVE));
  EXPECT_EQ(obx_openr_next_archived_file(out, nullptr), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  obx_close_all_done(out);
}

TEST(ArchiveRead, ArchiveOfAnotherVectorsObjectsIsPartial) {
  // The vector list is global, so the old one is put back at the end for the tests that follow.
  // The inner block makes `f` close its descriptors while the replaced list is still in force.
  const obx_target* const* saved = obx_target_vector;
  obx_target_vector = with_fake;
  {
    ArchiveFiles f;
    // The index has 4 + 4 + 2 = 10 bytes, so the member is at 78. No pad byte is added in this
    // sum; a name that made the index odd would need one.
    uint32_t pos = static_cast<uint32_t>(8 + 60 + coff_index({{0, "f"}}).size());
    std::string path = f.file("fake.a", "!<arch>\n" + member("/", coff_index({{pos, "f"}})) +
                                            member("f.o/", "FAKEOBJ\nG f\n"));
    // Defaulted target: the first member belongs to another vector.
    EXPECT_EQ(f.recognise(path, nullptr), obx_error_wrong_object_format);
    // Named target: no member is examined.
    EXPECT_EQ(f.recognise(path, "elf32-amigaos"), obx_error_no_error);
    // Format recognition takes it, as a partial match of the default vector.
    obx* archive = f.open(path);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->target, &obx_elf32_amigaos_vec);
    EXPECT_TRUE(archive->has_index);
  }
  obx_target_vector = saved;
}

TEST(ArchiveRead, FirstMemberExaminedDuringRecognitionIsCached) {
  ArchiveFiles f;
  {
    uint32_t pos = static_cast<uint32_t>(8 + 60 + coff_index({{0, "t"}}).size());
    std::string path = f.file("text.a", "!<arch>\n" + member("/", coff_index({{pos, "t"}})) +
                                            member("t.txt/", "plain text"));
    obx* archive = f.open(path);
    ASSERT_NE(archive, nullptr);
    ASSERT_NE(obx_ardata(archive)->member_cache, nullptr);
    // The cache is keyed by the position of the member's header, 78 here. This lookup does not
    // hand the descriptor to `f`; the call to next below does, and from then on `f` closes it.
    obx* cached = _obx_look_for_obx_in_cache(archive, pos);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(f.next(archive, nullptr), cached);
  }
}

// The member cache of an archive descriptor, driven directly: members asked
// for in order, out of order (as through the symbol index), again at the
// same position, and forgotten again.
TEST(ArchiveMemberCache, FindsEveryMemberWhateverTheOrderOfAsking) {
  // A bare descriptor with nothing but archive data is enough, as the cache functions are given
  // positions and descriptors and the test opens no file.
  obx* archive = _obx_new_obx();
  ASSERT_NE(archive, nullptr);
  archive->private_data = obx_zalloc(archive, sizeof(obx_archive_data));
  ASSERT_NE(archive->private_data, nullptr);

  std::map<file_ptr, obx*> expected;
  // The new member is added before the old one at the same position is closed, so the cache holds
  // no pointer to a closed descriptor in between.
  auto add = [&](file_ptr pos) {
    obx* m = _obx_new_obx();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(_obx_add_obx_to_archive_cache(archive, pos, m));
    if (expected.count(pos) != 0) obx_close_all_done(expected[pos]);
    expected[pos] = m;
  };
  auto check = [&](const char* when) {
    // Looks up the members that must be there and then a few positions that must not be. The added
    // odd positions can happen to include 7 or 1001, hence the guard by `expected`.
    for (const auto& [pos, m] : expected)
      EXPECT_EQ(_obx_look_for_obx_in_cache(archive, pos), m) << when << " at " << pos;
    for (file_ptr pos : {file_ptr{0}, file_ptr{7}, file_ptr{1001}, file_ptr{999999}})
      if (expected.count(pos) == 0)
        EXPECT_EQ(_obx_look_for_obx_in_cache(archive, pos), nullptr) << when << " at " << pos;
  };

  // Asked before anything was added, when the archive has no cache at all.
  EXPECT_EQ(_obx_look_for_obx_in_cache(archive, 8), nullptr);
  // In order, as a walk over the members asks.
  for (file_ptr pos = 8; pos < 8 + 200 * 80; pos += 80) add(pos);
  check("in order");
  // Behind the last one, as the index asks: enough to make the table grow,
  // at positions scattered enough that probes run into each other.
  std::vector<file_ptr> scattered;
  // A generator with a fixed start gives the same 300 positions on each run. The high bits are
  // used because the low bits of such a generator repeat after short cycles. Setting the lowest
  // bit makes the positions odd, so they cannot meet the even ones added above; repeats among
  // themselves are skipped.
  for (uint64_t x = 12345; scattered.size() < 300;) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    auto pos = static_cast<file_ptr>((x >> 33) % (200 * 80)) | 1;
    if (expected.count(pos) == 0) {
      scattered.push_back(pos);
      add(pos);
    }
  }
  check("out of order");
  // Past the end again, then once more behind it.
  add(100000);
  add(50);
  check("mixed");
  // The same positions again: the new member takes the old one's place.
  add(8 + 80 * 10);
  add(scattered[17]);
  add(100000);
  check("replaced");

  // Forgotten members are no longer found; the others still are, in the
  // run and in the table, however their probes ran.
  std::vector<file_ptr> forget = {100000, 8 + 80 * 50, 8 + 80 * 199, 50};
  for (size_t i = 0; i < scattered.size(); i += 2) forget.push_back(scattered[i]);
  for (file_ptr pos : forget) {
    obx* m = expected[pos];
    // The cache is told before the member is closed, because removal is given the descriptor
    // itself and it must still exist then.
    _obx_remove_obx_from_archive_cache(archive, m);
    obx_close_all_done(m);
    expected.erase(pos);
    EXPECT_EQ(_obx_look_for_obx_in_cache(archive, pos), nullptr) << pos;
  }
  check("after forgetting");

  // The rest are closed through the cache, each once (the sanitizer build
  // finds a double close or a leak).
  _obx_close_archive_cache_members(obx_ardata(archive));
  EXPECT_EQ(obx_ardata(archive)->member_cache, nullptr);
  _obx_delete_obx(archive);
}

// ---------------------------------------------------------------------------
// Thin archives.

TEST(ArchiveThin, MemberPathsAndNestedArchives) {
  ArchiveFiles f;
  fs::create_directories(f.path("dir/sub"));
  f.file("dir/sub/x.o", "sub x");
  std::string absolute = f.file("abs.o", "absolute");
  // A normal archive whose second member's header is at 8 + 60 + 2 = 70.
  std::string inner = "!<arch>\n" + member("one.o/", "1") + member("two.o/", "22");
  f.file("dir/inner.a", inner);

  // The path "sub/x.o/" and its newline take 9 bytes, so the absolute path begins at 9, the number
  // used in the second header. The third name's offset depends on the length of the scratch path
  // and is therefore searched for.
  std::string table = "sub/x.o/\n" + absolute + "/\ninner.a/\n";
  size_t inner_offset = table.find("inner.a");
  // Only the name table is followed by data; the four headers after it stand back to back. In a
  // reference such as "/N:70" the first number is an offset in the name table, and the second is
  // the position of a member's header inside the archive named there.
  std::string thin = "!<thin>\n" + member("//", table) + header("/0", "5") + header("/9", "8") +
                     header("/" + std::to_string(inner_offset) + ":70", "2") +
                     header("/" + std::to_string(inner_offset) + ":8", "1");
  obx* archive = f.open(f.file("dir/lib.a", thin));
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(archive->thin_archive);
  std::vector<obx*> m = f.walk(archive);
  ASSERT_EQ(m.size(), 4u);
  // A relative path is taken from the directory of the thin archive, "dir", not from the working
  // directory; an absolute one stays as it is.
  EXPECT_EQ(std::string(m[0]->filename), f.path("dir/sub/x.o"));
  EXPECT_EQ(member_contents(m[0]), "sub x");
  EXPECT_EQ(m[0]->origin, 0u);
  EXPECT_EQ(std::string(m[1]->filename), absolute);
  EXPECT_EQ(member_contents(m[1]), "absolute");

  // Members of the nested archive come from its own cache, with the
  // position after the thin header as the point to step on from.
  ASSERT_NE(archive->nested_archives, nullptr);
  obx* nested = archive->nested_archives;
  EXPECT_EQ(std::string(nested->filename), f.path("dir/inner.a"));
  EXPECT_EQ(m[2]->containing_archive, nested);
  EXPECT_STREQ(m[2]->filename, "two.o");
  EXPECT_EQ(member_contents(m[2]), "22");
  EXPECT_STREQ(m[3]->filename, "one.o");
  // The position just after the fourth thin header. As no data follows a header here, the walk
  // goes on from exactly this point, although the member itself belongs to another file.
  EXPECT_EQ(m[3]->proxy_origin,
            static_cast<uint64_t>(8 + 60 + table.size() + (table.size() & 1) + 4 * 60));
  EXPECT_EQ(f.at(nested, 70), m[2]);
  // Two members name inner.a, yet it was opened once and is the single entry in the list.
  EXPECT_EQ(nested->next_member, nullptr);
}

// ---------------------------------------------------------------------------
// Malformed archives: each must fail cleanly with its code, at recognition
// or when its first member (or index entry) is asked for.

enum class stage { recognise, first_member, index_entry };

// `at` names the step that must fail. The steps before it must succeed, so a row also states that
// the damage is not reported too early.
struct malformed {
  const char* name;
  std::string bytes;
  stage at;
  obx_error expected;
};

std::vector<malformed> malformed_archives() {
  std::string ok_member = member("m.o/", "data");
  std::string bsd_strings("name\0", 5);
  // The array claims 80 bytes, room for ten pairs, in a block of 21 bytes.
  std::string bsd_bad_array = be32(80) + be32(0) + be32(8) + be32(5) + bsd_strings;
  // The array is sound here, but its name offset of 40 points outside a string area of 5 bytes.
  std::string bsd_bad_name = bsd_index({{40, 8}}, bsd_strings);
  // The numbers are picked to fail one check each. A count of 3 needs 12 bytes of offsets where 6
  // bytes follow; a count of 2^61 entries of 8 bytes comes to 2^64, which wraps to 0 in 64 bits
  // and would pass a check made by multiplying. An index entry that leads past the end of the file
  // gives no_more_archived_files, unlike the other late failures, which give malformed_archive.
  return {
      {"short_file", "!<ar", stage::recognise, obx_error_wrong_format},
      {"bad_magic", "!<arhc>\n" + ok_member, stage::recognise, obx_error_wrong_format},
      {"magic_only_partial_name", "!<arch>\n/ab", stage::recognise, obx_error_wrong_format},
      {"index_count_too_large", "!<arch>\n" + member("/", be32(3) + "abcdef"), stage::recognise,
       obx_error_wrong_format},
      {"index_more_entries_than_names",
       "!<arch>\n" + member("/", be32(2) + be32(8) + be32(8) + std::string("one\0", 4)) + ok_member,
       stage::recognise, obx_error_wrong_format},
      {"index_names_unterminated", "!<arch>\n" + member("/", be32(1) + be32(8) + "abc") + ok_member,
       stage::recognise, obx_error_wrong_format},
      {"index_shorter_than_its_size", "!<arch>\n" + header("/", "5000") + be32(1) + be32(8),
       stage::recognise, obx_error_wrong_format},
      {"sym64_count_too_large", "!<arch>\n" + member("/SYM64/", be64(uint64_t{1} << 61) + be64(8)),
       stage::recognise, obx_error_wrong_format},
      {"bsd_array_outside_block", "!<arch>\n" + member("__.SYMDEF", bsd_bad_array) + ok_member,
       stage::recognise, obx_error_wrong_format},
      {"bsd_name_outside_strings", "!<arch>\n" + member("__.SYMDEF", bsd_bad_name) + ok_member,
       stage::recognise, obx_error_wrong_format},
      {"bsd_block_too_short", "!<arch>\n" + member("__.SYMDEF", "abc") + ok_member,
       stage::recognise, obx_error_wrong_format},
      {"long_name_table_truncated", "!<arch>\n" + header("//", "400") + "name/\n", stage::recognise,
       obx_error_wrong_format},
      {"blank_end_marker", "!<arch>\n" + header("m.o/", "4", "  ") + "data", stage::first_member,
       obx_error_malformed_archive},
      {"size_not_a_number", "!<arch>\n" + header("m.o/", "x4") + "data", stage::first_member,
       obx_error_malformed_archive},
      {"long_name_offset_past_table",
       "!<arch>\n" + member("//", "long_member_name.o/\n") + member("/999", "data"),
       stage::first_member, obx_error_malformed_archive},
      {"long_name_offset_negative",
       "!<arch>\n" + member("//", "long_member_name.o/\n") + member("/-5", "data"),
       stage::first_member, obx_error_malformed_archive},
      {"long_name_offset_huge",
       "!<arch>\n" + member("//", "long_member_name.o/\n") + member("/999999999999999", "data"),
       stage::first_member, obx_error_malformed_archive},
      {"inline_name_longer_than_member", "!<arch>\n" + header("#1/40", "8") + "abcdefgh",
       stage::first_member, obx_error_malformed_archive},
      {"inline_name_cut_off", "!<arch>\n" + header("#1/12", "12") + "abc", stage::first_member,
       obx_error_malformed_archive},
      {"inline_name_past_end_of_file", "!<arch>\n" + header("#1/90", "90") + "abc",
       stage::first_member, obx_error_malformed_archive},
      {"header_cut_off", "!<arch>\n" + header("m.o/", "4").substr(0, 40), stage::first_member,
       obx_error_malformed_archive},
      {"data_past_end_of_file", "!<arch>\n" + header("m.o/", "100") + "only this",
       stage::first_member, obx_error_malformed_archive},
      {"index_entry_past_end", "!<arch>\n" + member("/", coff_index({{100000, "far"}})) + ok_member,
       stage::index_entry, obx_error_no_more_archived_files},
      {"thin_member_missing", "!<thin>\n" + member("//", "missing_member.o/\n") + header("/0", "1"),
       stage::first_member, obx_error_malformed_archive},
  };
}

TEST(ArchiveMalformed, FailsWithItsCode) {
  for (const malformed& row : malformed_archives()) {
    SCOPED_TRACE(row.name);
    ArchiveFiles f;
    std::string path = f.file(std::string(row.name) + ".a", row.bytes);
    // The recogniser alone shows the precise code; opening the same file by way of full
    // recognition turns it into file_not_recognized, since no vector accepts the file.
    if (row.at == stage::recognise) {
      EXPECT_EQ(f.recognise(path), row.expected) << obx_errmsg(obx_get_error());
      EXPECT_EQ(f.open(path), nullptr);
      EXPECT_EQ(obx_get_error(), obx_error_file_not_recognized);
      continue;
    }
    obx* archive = f.open(path);
    ASSERT_NE(archive, nullptr) << obx_errmsg(obx_get_error());
    obx* m = row.at == stage::first_member ? f.next(archive, nullptr)
                                           : f.keep(_obx_generic_get_elt_at_index(archive, 0));
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(obx_get_error(), row.expected) << obx_errmsg(obx_get_error());
    if (row.at == stage::first_member) {
      // The archive stays usable: asking again fails the same way.
      obx_set_error(obx_error_no_error);
      // The error was cleared just before, so the code below comes from this second attempt.
      EXPECT_EQ(f.next(archive, nullptr), nullptr);
      EXPECT_EQ(obx_get_error(), row.expected);
    }
  }
}

// An archive cut at any byte: the members wholly before the cut are read,
// and the member list then ends normally only where a member boundary (or
// a missing last pad byte) is the end of the file; anywhere else the
// archive is malformed. A cut inside the first 16 bytes of the first header
// leaves no archive to recognise.
TEST(ArchiveCutShort, OnlyAMemberBoundaryIsTheEnd) {
  const std::string full = "!<arch>\n" + member("a.o/", "abc") + member("bb.o/", "1234");
  ASSERT_EQ(full.size(), 136u);
  // 8 is an archive without members. The first member ends at 8 + 60 + 3 = 71, or at 72 with its
  // pad byte, and the second at 72 + 60 + 4 = 136.
  const std::vector<size_t> ends = {8, 71, 72, 136};
  for (size_t length = 8; length <= full.size(); ++length) {
    SCOPED_TRACE(length);
    ArchiveFiles f;
    obx* archive = f.open(f.file("cut.a", full.substr(0, length)));
    // At least one byte of a header is there but less than its 16-byte name field, so a cut at 9
    // to 23 fails at recognition and there is nothing to walk.
    if (length > 8 && length < 8 + 16) {
      EXPECT_EQ(archive, nullptr);
      continue;
    }
    ASSERT_NE(archive, nullptr) << obx_errmsg(obx_get_error());
    size_t count = f.walk(archive).size();
    // A member counts once its data is whole. A cut at 70 leaves 2 of the 3 bytes of "abc" and
    // gives none; a cut at 135 leaves 3 of the 4 bytes of "1234" and gives one.
    EXPECT_EQ(count, length >= 136 ? 2u : length >= 71 ? 1u : 0u);
    bool at_end = std::find(ends.begin(), ends.end(), length) != ends.end();
    EXPECT_EQ(obx_get_error(),
              at_end ? obx_error_no_more_archived_files : obx_error_malformed_archive);
  }
}

// The member that is itself an archive ends where its own data ends.
TEST(ArchiveCutShort, NestedArchiveEndsWithItsMember) {
  // The inner archive is 8 + 60 + 5 = 73 bytes long, but its member claims 40 bytes where 5 are
  // left. The outer file goes on far enough to supply 40 bytes, so the size of the file does not
  // reveal the error; the end of the containing member does.
  const std::string inner = "!<arch>\n" + header("x.o/", "40") + "short";
  const std::string outer = "!<arch>\n" + member("in.a/", inner) + member("after.o/", std::string(64, 'z'));
  ArchiveFiles f;
  obx* archive = f.open(f.file("outer.a", outer));
  ASSERT_NE(archive, nullptr);
  obx* in = f.next(archive, nullptr);
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(obx_check_format(in, OBX_FORMAT_ARCHIVE)) << obx_errmsg(obx_get_error());
  EXPECT_EQ(f.next(in, nullptr), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_malformed_archive)
      << "the member's data would run into the next member of the outer archive";
}

// Recognition opens the first member of an indexed archive to check its
// format; the archive closes it when no caller ever asked for it, and
// leaves it to the caller who did. The sanitizer build reports a leak or a
// second close.
TEST(ArchiveMembers, TheFirstMemberOpenedByRecognitionGoesWithTheArchive) {
  ArchiveFiles f;
  const std::string first = member("m.o/", "data");
  // The index's own size does not depend on the position it records.
  const uint32_t first_position = static_cast<uint32_t>(8 + 60 + coff_index({{0, "sym"}}).size());
  const std::string path =
      f.file("first.a", "!<arch>\n" + member("/", coff_index({{first_position, "sym"}})) + first);
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    // Opened and closed by hand and not through `f`, because the closing itself is what is tested.
    obx* archive = obx_openr(path.c_str(), nullptr);
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(obx_check_format(archive, OBX_FORMAT_ARCHIVE));
    ASSERT_TRUE(archive->has_index);
    if (asked) {
      obx* m = obx_openr_next_archived_file(archive, nullptr);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(obx_openr_next_archived_file(archive, nullptr), m);
      // The member was asked for twice but is one descriptor, so the caller closes it once. It is
      // closed before its archive, which must then not close it a second time.
      EXPECT_TRUE(obx_close(m));
    }
    EXPECT_TRUE(obx_close(archive));
  }
}

TEST(ArchiveMalformed, ThinArchivesThatLeadBackToThemselves) {
  ArchiveFiles f;
  // A nested reference to the archive itself.
  f.file("self.a", "!<thin>\n" + member("//", "self.a/\n") + header("/0:8", "1"));
  // The archive itself as a plain member.
  f.file("direct.a", "!<thin>\n" + member("//", "direct.a/\n") + header("/0", "1"));
  // A cycle through a second thin archive.
  f.file("ping.a", "!<thin>\n" + member("//", "pong.a/\n") + header("/0:76", "1"));
  // The name table has 8 bytes, so the member header of ping.a and of pong.a is at 8 + 60 + 8 =
  // 76. "/0:76" thus leads from each header to the one in the other archive and back again, and
  // following the references would not come to an end.
  f.file("pong.a", "!<thin>\n" + member("//", "ping.a/\n") + header("/0:76", "1"));
  for (const char* name : {"self.a", "direct.a", "ping.a", "pong.a"}) {
    SCOPED_TRACE(name);
    obx* archive = f.open(f.path(name));
    // Opening succeeds, since these archives have valid magic and name tables; the loop is met
    // when the first member is asked for.
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(f.next(archive, nullptr), nullptr);
    EXPECT_EQ(obx_get_error(), obx_error_malformed_archive);
  }
}

}  // namespace
