/*
 * Exercises the archive writer end to end: builds small files in a scratch directory, writes them
 * as normal, thin, BSD or 64-bit-index archives, and compares the bytes with llvm-ar's output or
 * with images assembled by hand. A tiny made-up object format gives full control over which
 * symbols reach an index. The fixture installs a target list that knows this format, changes into
 * the scratch directory, and keeps the names and descriptors alive until teardown. In the tests
 * members are usually opened first, then chained through next_member under the output, and the
 * bytes are produced when the output is closed. Several archives are then read back through the
 * library to check that reader and writer agree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obx/archive/archive.h"
#include "obx/core/format.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"
#include "obx/core/test-support.h"

namespace {

namespace fs = std::filesystem;

using obx_testing::llvm_tool;
using obx_testing::read_file;
using obx_testing::write_file;

// Drops the exit status, so a tool that fails shows up through its text when that is compared.
// Tests that need the status call run_command themselves.
std::string capture(const std::string& command) { return obx_testing::run_command(command).output; }

// Cuts or blank-fills to exactly the given width: width 6 turns "42" into "42" plus four blanks,
// and an eight-digit number into its first six digits. The result has no terminator inside the
// field, as archive headers want.
std::string field(const std::string& text, size_t width) {
  std::string f = text.substr(0, width);
  f.resize(width, ' ');
  return f;
}

// Builds the expected 60-byte member header: 16 + 12 + 6 + 6 + 8 + 10 bytes of fields and the two
// closing bytes. Owner and group are fixed at "0" and date and mode default to "0" and "644", the
// values expected of deterministic output. The name is taken as given, so callers add a closing
// slash where the format has one.
std::string header(const std::string& name, uint64_t size, const std::string& mode = "644",
                   const std::string& date = "0") {
  return field(name, 16) + field(date, 12) + field("0", 6) + field("0", 6) + field(mode, 8) +
         field(std::to_string(size), 10) + "`\n";
}

// The long-name member's header has only a name and a size.
std::string name_table_header(uint64_t size) {
  // 48 is the sum of the name, date, owner, group and mode widths, so the size lands in its usual
  // column and the four fields between stay blank.
  return field("//", 48) + field(std::to_string(size), 10) + "`\n";
}

// Member data is padded to an even length so that the next header starts on an even offset: 13
// gives 14, 14 stays 14.
uint64_t even(uint64_t n) { return n + (n & 1); }

// Fake objects: "FAKEOBJ\n" and then one symbol per line, "<kind> <name>":
// G global, W weak, L local, U undefined, C common, I indirect, Q unique.
// "FAKENOSY" objects claim no symbol table.
std::string fake_contents(obx* aobx) {
  std::string all;
  // Reading starts at offset 0 whatever was read before, so the result does not depend on the
  // descriptor's position. A failed seek yields an empty string.
  if (obx_seek(aobx, 0, SEEK_SET) != 0) return all;
  char buf[512];
  file_ptr n;
  while ((n = obx_bread(buf, sizeof buf, aobx)) > 0) all.append(buf, static_cast<size_t>(n));
  return all;
}

// Format check for the made-up objects. Anything else, files shorter than eight bytes included, is
// refused with the wrong-format error.
const obx_target* fake_object_p(obx* aobx) {
  char magic[8];
  if (obx_bread(magic, 8, aobx) != 8 ||
      (memcmp(magic, "FAKEOBJ\n", 8) != 0 && memcmp(magic, "FAKENOSY", 8) != 0)) {
    obx_set_error(obx_error_wrong_format);
    return nullptr;
  }
  // Index 4 is the first character in which the two magics differ, 'O' against 'N'. Without this
  // flag a FAKENOSY file is still an object, but one that announces no symbols.
  if (magic[4] == 'O') aobx->flags |= OBX_HAS_SYMBOLS;
  return aobx->target;
}

// Parses the symbol lines again on each call, so the bound and the table come from the same rule.
// The contents must hold at least the eight magic bytes, since substr throws beyond the end;
// fake_object_p has ensured that for a recognised object. Lines of two characters or fewer are
// dropped because they have no name.
std::vector<std::string> fake_lines(obx* aobx) {
  std::istringstream in(fake_contents(aobx).substr(8));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 2) lines.push_back(line);
  return lines;
}

int64_t fake_symtab_upper_bound(obx* aobx) {
  // The bound is in bytes, with one extra pointer for the null that ends the table: three symbols
  // need room for four pointers.
  return static_cast<int64_t>((fake_lines(aobx).size() + 1) * sizeof(obx_symbol*));
}

// Fills a caller's table that must be at least as large as fake_symtab_upper_bound says, and
// returns the symbol count without the closing null. Symbols and names are allocated on the
// descriptor, not by the caller.
int64_t fake_canonicalize_symtab(obx* aobx, obx_symbol** table) {
  std::vector<std::string> lines = fake_lines(aobx);
  for (size_t i = 0; i < lines.size(); i++) {
    auto* sym = static_cast<obx_symbol*>(obx_zalloc(aobx, sizeof(obx_symbol)));
    // The kind letter and the blank are not copied, but one byte is kept for the terminator: "G
    // foo" has 5 characters, so 4 bytes are allocated and 3 copied.
    auto* name = static_cast<char*>(obx_zalloc(aobx, lines[i].size() - 1));
    memcpy(name, lines[i].c_str() + 2, lines[i].size() - 2);
    sym->owner = aobx;
    sym->name = name;
    // A default section that the undefined, common and indirect kinds replace below. The U and C
    // cases set no flags at all: such symbols are told apart by their section alone.
    sym->section = obx_abs_section_ptr;
    switch (lines[i][0]) {
      case 'G':
        sym->flags = SYM_GLOBAL;
        break;
      case 'W':
        sym->flags = SYM_WEAK;
        break;
      case 'L':
        sym->flags = SYM_LOCAL;
        break;
      case 'U':
        sym->section = obx_und_section_ptr;
        break;
      case 'C':
        sym->section = obx_com_section_ptr;
        break;
      case 'I':
        sym->flags = SYM_INDIRECT;
        sym->section = obx_ind_section_ptr;
        break;
      case 'Q':
        sym->flags = SYM_UNIQUE;
        break;
    }
    table[i] = sym;
  }
  table[lines.size()] = nullptr;
  return static_cast<int64_t>(lines.size());
}

// Starts from a real ELF vector and replaces just the object side, so entries not named here
// behave as they do for that vector. The archive check is replaced too, which leaves archives to
// the real vector that precedes this one in the list.
obx_target make_fake_vector() {
  obx_target v = obx_elf32_amigaos_vec;
  v.name = "fake-object";
  v.check_format[OBX_FORMAT_OBJECT] = fake_object_p;
  v.check_format[OBX_FORMAT_ARCHIVE] = _obx_dummy_target;
  v.get_symtab_upper_bound = fake_symtab_upper_bound;
  v.canonicalize_symtab = fake_canonicalize_symtab;
  return v;
}
const obx_target fake_vec = make_fake_vector();
// The list ends with a null pointer. The ELF vector comes first and the made-up one second, so the
// tests can mix real PowerPC objects with fake ones.
const obx_target* const with_fake[] = {&obx_elf32_amigaos_vec, &fake_vec, nullptr};

// Archive vectors with the writers that no registered vector uses.
obx_target make_bsd_vector(obx_endian order) {
  // The base vector sets the byte order, and the writer hooks are then replaced as a set: index,
  // index date, long names and header must agree on the BSD layout, or the resulting archive would
  // mix two formats.
  obx_target v = order == OBX_LITTLE_ENDIAN ? obx_elf32_powerpcle_vec : obx_elf32_amigaos_vec;
  v.name = order == OBX_LITTLE_ENDIAN ? "bsd-little" : "bsd-big";
  v.write_armap = bsd_write_armap;
  v.update_armap_timestamp = _obx_archive_bsd_update_armap_timestamp;
  v.construct_extended_name_table = _obx_archive_bsd44_construct_extended_name_table;
  v.write_ar_hdr = _obx_bsd44_write_ar_hdr;
  v.archive_pad_char = ' ';
  return v;
}
const obx_target bsd_big_vec = make_bsd_vector(OBX_BIG_ENDIAN);

// Differs from its base in the index writer alone, so headers and long names keep the usual form.
obx_target make_sym64_vector() {
  obx_target v = obx_elf32_amigaos_vec;
  v.name = "sym64";
  v.write_armap = obx_elf64_archive_write_armap;
  return v;
}
const obx_target sym64_vec = make_sym64_vector();

// Owns what the tests open. Descriptors made through input(), read_archive() and members_of() are
// closed in TearDown; a test that calls obx_openw or obx_create directly has to close the result
// itself.
class ArchiveWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before it is replaced, because the target list is global and would otherwise leak into
    // tests that run later in the same process.
    saved_vectors_ = obx_target_vector;
    obx_target_vector = with_fake;
    dir_ = scratch_.dir();
    ASSERT_FALSE(dir_.empty());
    // With a null buffer getcwd allocates the string, so it is copied and then freed here.
    char* cwd = getcwd(nullptr, 0);
    old_cwd_ = cwd;
    free(cwd);
    // Members are named relative to the directory, as a user names them.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }

  void TearDown() override {
    // Members go first, while the archives they may have been read from are still open.
    for (obx* m : members_) obx_close_all_done(m);
    for (obx* a : archives_) obx_close(a);
    // Leaves the scratch directory before the scratch_ member is destroyed, which happens after
    // TearDown. The other tests in the process also get their old working directory back.
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    obx_target_vector = saved_vectors_;
  }

  // Creates parent directories as needed, so "sub/odd.txt" works without further setup. A bare
  // name has an empty parent path, which create_directories would not accept as a directory, hence
  // the ".".
  void file(const std::string& name, const std::string& bytes) {
    fs::create_directories(fs::path(name).parent_path().empty() ? "."
                                                                : fs::path(name).parent_path());
    write_file(name, bytes);
  }

  // Opens a file as a member and records it for TearDown. Each call makes a new descriptor, even
  // for a name that is already open. Returns null when the open fails, and nothing is recorded
  // then.
  obx* input(const std::string& name) {
    names_.push_back(name);
    obx* m = obx_openr(names_.back().c_str(), nullptr);
    if (m != nullptr) members_.insert(m);
    return m;
  }

  obx* read_archive(const std::string& name) {
    names_.push_back(name);
    obx* a = obx_openr(names_.back().c_str(), nullptr);
    // The format check has to succeed before members can be walked. A descriptor that fails it is
    // closed at once and not recorded, so TearDown does not close it again; the caller gets null
    // together with a test failure.
    if (a == nullptr || !obx_check_format(a, OBX_FORMAT_ARCHIVE)) {
      ADD_FAILURE() << name << ": " << obx_errmsg(obx_get_error());
      if (a != nullptr) obx_close(a);
      return nullptr;
    }
    archives_.push_back(a);
    return a;
  }

  // Walks the archive by handing each member back to get the one after it. The walk ends on null
  // both at the end of the archive and on a bad member, so a test that cares has to look at
  // obx_get_error() afterwards.
  std::vector<obx*> members_of(obx* archive) {
    std::vector<obx*> all;
    for (obx* m = obx_openr_next_archived_file(archive, nullptr); m != nullptr;
         m = obx_openr_next_archived_file(archive, m)) {
      members_.insert(m);
      all.push_back(m);
    }
    return all;
  }

  // Writes `members` in order as the archive `name`; false with the
  // library's error when the writer failed.
  bool write(const std::string& name, const std::vector<obx*>& members, bool index,
             uint32_t flags = OBX_DETERMINISTIC_OUTPUT, bool thin = false,
             const char* target = nullptr) {
    // Stored first, because the descriptor keeps the pointer passed to obx_openw.
    names_.push_back(name);
    obx* out = obx_openw(names_.back().c_str(), target);
    if (out == nullptr) return false;
    if (!obx_set_format(out, OBX_FORMAT_ARCHIVE)) return false;
    out->flags |= flags;
    out->has_index = index;
    out->thin_archive = thin;
    // The list is threaded through the members themselves, so one descriptor can stand in it only
    // once: a second appearance would overwrite its own link and cut the chain. To repeat a file,
    // open it twice, as inputs() does. Writing i + 1 < size keeps an empty list from wrapping
    // below zero.
    for (size_t i = 0; i + 1 < members.size(); i++) members[i]->next_member = members[i + 1];
    // Ends the chain explicitly, since a descriptor may still carry a link from an earlier list.
    if (!members.empty()) members.back()->next_member = nullptr;
    obx_set_archive_head(out, members.empty() ? nullptr : members.front());
    // Closing is what writes the archive, so errors from reading the members surface here and not
    // while the chain is built.
    if (obx_close(out)) return true;
    // A failed write leaves the descriptor open; its error stays.
    obx_close_all_done(out);
    return false;
  }

  // Keeps the order of the names, and a file that cannot be opened appears as null in the result.
  std::vector<obx*> inputs(const std::vector<std::string>& names) {
    std::vector<obx*> all;
    for (const std::string& n : names) all.push_back(input(n));
    return all;
  }

  // Puts the configured LLVM directory at the front of PATH. Error output is merged in, so a
  // complaint from the tool makes a comparison of the listing fail visibly.
  std::string llvm_ar(const std::string& args) {
    return capture("PATH=" LLVM_BIN ":$PATH llvm-ar " + args + " 2>&1");
  }

  obx_testing::scratch_dir scratch_{"obx-arwrite"};
  std::string dir_;
  std::string old_cwd_;
  const obx_target* const* saved_vectors_ = nullptr;
  // A deque and not a vector: push_back on a deque leaves existing elements where they are, so the
  // c_str() pointers held by descriptors stay valid as names are added.
  std::deque<std::string> names_;  // descriptors keep pointers to their names
  // A set, so that a descriptor recorded twice is still closed once.
  std::set<obx*> members_;
  // Filled by read_archive() alone; the output of write() is closed before that call returns.
  std::vector<obx*> archives_;
};

// Text members with every kind of name: odd and even sizes, 15 and 16
// characters, a long name.
const std::vector<std::pair<std::string, std::string>> text_members = {
    {"odd.txt", "odd text\n!"},
    {"even.txt", "even\n"},
    {"fifteenchars15a", "123456789012345"},
    {"sixteenchars16ab", "sixteen"},
    {"averyveryverylongname.txt", "long\n"},
};

// The lengths sit on both sides of the name limit: 15 characters and the closing slash just fill
// the 16-byte field, while 16 characters have to go to the long-name table.
TEST_F(ArchiveWriteTest, TextMembersMatchLlvmAr) {
  std::vector<std::string> names;
  for (const auto& [name, data] : text_members) {
    file(name, data);
    names.push_back(name);
  }
  std::string list;
  for (const std::string& n : names) list += " " + n;

  // An index is asked for in the second case, but no member is an object:
  // none is written, as llvm-ar writes none.
  for (bool index : {false, true}) {
    SCOPED_TRACE(index ? "index asked for" : "no index");
    std::string ours = index ? "ours-s.a" : "ours.a";
    std::string theirs = index ? "llvm-s.a" : "llvm.a";
    // Opens the files anew for each case, so no state from the first write carries over to the
    // second.
    ASSERT_TRUE(write(ours, inputs(names), index)) << obx_errmsg(obx_get_error());
    // D asks for zero dates and owners, which is what makes a byte comparison possible; S
    // suppresses the symbol table.
    llvm_ar((index ? "rcD " : "rcDS ") + theirs + list);
    EXPECT_EQ(read_file(ours), read_file(theirs));

    std::string listing;
    for (const std::string& n : names) listing += n + "\n";
    // Lets the other tool read our archive back. A wrong size field or a pad byte counted as data
    // would show in the printed member.
    EXPECT_EQ(llvm_ar("t " + ours), listing);
    for (const auto& [name, data] : text_members)
      EXPECT_EQ(llvm_ar("p " + ours + " " + name), data);
  }
}

// PowerPC objects get their index from the ELF symbol reader: the archive
// is the one llvm-ar writes, and a linker finds members through its index.
TEST_F(ArchiveWriteTest, ElfMembersMatchLlvmArAndLink) {
  file("a.c", "int common_var;\nint foo(void){return 1;}\nint bar = 3;\nstatic int hidden;\n");
  file("b.c", "extern int foo(void);\nint baz(void){return foo() + 2;}\n");
  file("main.c", "extern int baz(void);\nint main(void){return baz();}\n");
  // -fcommon makes common_var a common symbol, so the comparison also covers that kind in a real
  // ELF object.
  const std::string cc = llvm_tool("clang") + " --target=powerpc-unknown-linux-gnu -O1 -fno-addrsig -fcommon -c ";
  ASSERT_EQ(obx_testing::run_command(cc + "a.c -o a.o").status, 0);
  ASSERT_EQ(obx_testing::run_command(cc + "b.c -o averyveryverylongname.o").status, 0);
  ASSERT_EQ(obx_testing::run_command(cc + "main.c -o main.o").status, 0);
  file("odd.txt", "odd text\n!");
  // The text file sits among the objects to check that a member without symbols is still stored.
  const std::vector<std::string> names = {"a.o", "averyveryverylongname.o", "odd.txt"};

  ASSERT_TRUE(write("ours.a", inputs(names), true)) << obx_errmsg(obx_get_error());
  llvm_ar("rcD llvm.a a.o averyveryverylongname.o odd.txt");
  EXPECT_EQ(read_file("ours.a"), read_file("llvm.a"));

  std::string map = capture(llvm_tool("llvm-nm") + " --print-armap ours.a 2>/dev/null");
  EXPECT_NE(map.find("foo in a.o"), std::string::npos) << map;
  EXPECT_NE(map.find("baz in averyveryverylongname.o"), std::string::npos) << map;
  // A static variable is local to its object and must not be offered to a linker.
  EXPECT_EQ(map.find("hidden"), std::string::npos) << map;

  // main.o needs baz, whose member in turn needs foo from a.o, so the link succeeds only if both
  // members are found through the index. -e main stands in for the startup code that is not
  // linked.
  obx_testing::command_result link = obx_testing::run_command(
      llvm_tool("ld.lld") + " -m elf32ppc -e main main.o ours.a -o prog 2>&1");
  EXPECT_EQ(link.status, 0) << link.output;
}

// A file read for the writer while it was open is not opened again: the
// archive comes out the same although every file is gone, and all but ten
// of them were closed by the open-file cache long before.
TEST_F(ArchiveWriteTest, PrefetchedFilesNeedNotBeOpenedAgain) {
  std::vector<std::string> names;
  for (int i = 0; i < 14; i++) {
    // One name is too long for the header field and one file is no object, so the prefetched data
    // has to serve the long-name table and the index as well as plain copying.
    names.push_back("f" + std::to_string(i) + (i == 5 ? "_with_a_long_name.o" : ".o"));
    file(names.back(), i == 7 ? "plain text, odd!" : "FAKEOBJ\nG sym" + std::to_string(i) + "\nL x\n");
  }
  // The reference archive is made while the files still exist.
  ASSERT_TRUE(write("expected.a", inputs(names), true)) << obx_errmsg(obx_get_error());

  std::vector<obx*> prefetched;
  // Cleared so that the check after the loop can tell whether prefetching set an error, the
  // refused second call included.
  obx_set_error(obx_error_no_error);
  for (const std::string& n : names) {
    prefetched.push_back(input(n));
    ASSERT_NE(prefetched.back(), nullptr);
    EXPECT_TRUE(obx_archive_prefetch_member(prefetched.back(), true, true)) << n;
    ASSERT_NE(prefetched.back()->prefetch, nullptr);
    EXPECT_NE(prefetched.back()->prefetch->bytes, nullptr);
    // A member that already holds its prefetch record is refused, so the return value tells
    // whether this call did the work.
    EXPECT_FALSE(obx_archive_prefetch_member(prefetched.back(), true, true)) << "only once";
  }
  EXPECT_EQ(obx_get_error(), obx_error_no_error) << "prefetching leaves the error as it was";
  // From here on opening a file by its name would fail, so a successful write shows that the
  // contents came from the prefetched bytes.
  for (const std::string& n : names) ASSERT_EQ(unlink(n.c_str()), 0);
  ASSERT_TRUE(write("prefetched.a", prefetched, true)) << obx_errmsg(obx_get_error());
  EXPECT_EQ(read_file("prefetched.a"), read_file("expected.a"));
}

// Files read ahead on helper threads give descriptors that read as the
// files do, become plain files of the cache once prefetched, and make the
// archive the files make when opened one by one. Files that are not
// regular, too large or missing are left to the caller, as are files not
// in the list; files passed over cost nothing.
TEST_F(ArchiveWriteTest, FilesReadAheadGiveWhatTheFilesGive) {
  std::vector<std::string> names;
  for (int i = 0; i < 100; i++) {
    // Mixes the cases by index: multiples of 9 get a long name, i % 4 == 3 is plain text, 10 is
    // empty and 20 is 70000 bytes long.
    names.push_back("r" + std::to_string(i) + (i % 9 == 0 ? "_with_a_long_name.o" : ".o"));
    std::string data = i % 4 == 3 ? "plain text " + std::to_string(i)
                                  : "FAKEOBJ\nG ra" + std::to_string(i) + "\nL local\n";
    if (i == 10) data = "";
    if (i == 20) data = std::string(70000, 'z');
    file(names.back(), data);
  }
  ASSERT_EQ(mkdir("adir", 0755), 0);
  // Entries 30 and 40 now name a directory and a file that does not exist. The files first written
  // for those places stay on disk but are in no list.
  names[30] = "adir";
  names[40] = "missing.o";
  std::vector<std::string> kept(names.begin(), names.end());
  // The higher index goes first; erasing 30 before 40 would move the missing file to index 39.
  kept.erase(kept.begin() + 40);
  kept.erase(kept.begin() + 30);
  ASSERT_TRUE(write("expected.a", inputs(kept), true)) << obx_errmsg(obx_get_error());

  // The names are stored once more in names_, so that the list can point at strings that outlive
  // the descriptors. They are the last names.size() entries, which is where the next loop starts.
  for (const std::string& n : names) names_.push_back(n);
  std::vector<char*> list;
  for (size_t i = names_.size() - names.size(); i < names_.size(); i++)
    list.push_back(names_[i].data());
  obx_archive_read_ahead(list.data(), list.size());
  obx_set_error(obx_error_no_error);
  // The text equals that of list[1], but the literal is a different pointer, and null is expected.
  // Entries are therefore matched by the pointer given to obx_archive_read_ahead and not by
  // spelling, so callers must pass the same pointers.
  EXPECT_EQ(obx_archive_openr_read_ahead("r1.o", nullptr, true), nullptr) << "not in the list";

  std::vector<obx*> members;
  for (size_t i = 0; i < list.size(); i++) {
    // Every fifth file is passed over, and opened by name afterwards.
    if (i % 5 == 4 || i == 30 || i == 40) continue;
    obx* m = obx_archive_openr_read_ahead(list[i], nullptr, true);
    // The 70000-byte file is not read ahead, so it is opened in the ordinary way and skips the
    // read-ahead checks below.
    if (i == 20) {
      EXPECT_EQ(m, nullptr) << "too large";
      m = input(list[i]);
    }
    ASSERT_NE(m, nullptr) << list[i];
    // File 20 was already recorded by input(); the set makes the second insert harmless.
    members_.insert(m);
    if (i == 20) {
      members.push_back(m);
      continue;
    }
    EXPECT_TRUE(obx_archive_is_read_ahead(m));
    std::string data = read_file(list[i]);
    // Compares the stored status with a fresh one, since the writer may take header fields such as
    // date, mode and size from it.
    struct stat want, got;
    ASSERT_EQ(stat(list[i], &want), 0);
    ASSERT_EQ(obx_stat(m, &got), 0);
    EXPECT_EQ(got.st_size, want.st_size);
    EXPECT_EQ(got.st_mtime, want.st_mtime);
    EXPECT_EQ(got.st_mode, want.st_mode);
    EXPECT_EQ(got.st_ino, want.st_ino);
    // Reads as the cache reads a file: a read into the end is short with
    // error 17, and a position past the end may be sought.
    std::string back(data.size() + 5, '\0');
    // The buffer is five bytes longer than the file, so the read has to come back short even for
    // the empty file, where it returns 0.
    ASSERT_EQ(obx_seek(m, 0, SEEK_SET), 0);
    EXPECT_EQ(obx_bread(back.data(), static_cast<file_ptr>(back.size()), m),
              static_cast<file_ptr>(data.size()));
    EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
    EXPECT_EQ(back.substr(0, data.size()), data);
    EXPECT_EQ(obx_seek(m, static_cast<file_ptr>(data.size()) + 100, SEEK_SET), 0);
    EXPECT_EQ(obx_bread(back.data(), 1, m), 0);
    // Clears the truncation error, so that the same check for the next file cannot pass on an old
    // value.
    obx_set_error(obx_error_no_error);
    EXPECT_TRUE(obx_archive_prefetch_member(m, true, true)) << list[i];
    EXPECT_FALSE(obx_archive_is_read_ahead(m)) << "a plain file of the cache now";
    // Handing over to the ordinary file functions is part of prefetching; the bytes checked next
    // now live in the prefetch record.
    EXPECT_EQ(m->iovec, &cache_iovec);
    // The empty file has no contents to compare, so nothing is asserted about its pointer.
    if (!data.empty()) {
      ASSERT_NE(m->prefetch->bytes, nullptr);
      EXPECT_EQ(std::string(m->prefetch->bytes, m->prefetch->byte_count), data);
    }
    members.push_back(m);
  }
  obx_archive_end_read_ahead();
  // list[4] was read ahead but never asked for, so null here comes from ending the read-ahead and
  // not from the entry having been used.
  EXPECT_EQ(obx_archive_openr_read_ahead(list[4], nullptr, true), nullptr) << "ended";

  // In the list's order again, the passed-over files opened by name.
  std::vector<obx*> in_order;
  // Walks members, which lacks exactly the entries skipped above. It advances only when one is
  // taken, so list[3] is members[3] but list[5] is members[4].
  size_t next = 0;
  for (size_t i = 0; i < list.size(); i++) {
    if (i == 30 || i == 40) continue;
    in_order.push_back(i % 5 == 4 ? input(list[i]) : members[next++]);
  }
  ASSERT_TRUE(write("ahead.a", in_order, true)) << obx_errmsg(obx_get_error());
  EXPECT_EQ(read_file("ahead.a"), read_file("expected.a"));
}

TEST_F(ArchiveWriteTest, PrefetchTakesOnlyFilesOfTheirOwn) {
  // One byte more than 1 MiB, 1048577 bytes.
  file("big.o", std::string((1 << 20) + 1, 'b'));
  obx* big = input("big.o");
  // The call still succeeds for a file this large: the status is recorded while the contents are
  // left on disk. A true result therefore does not promise that bytes is set.
  ASSERT_TRUE(obx_archive_prefetch_member(big, false, true));
  EXPECT_EQ(big->prefetch->bytes, nullptr) << "too large to keep";
  EXPECT_FALSE(big->prefetch->symbols_taken) << "no index asked for";
  EXPECT_EQ(big->prefetch->status.st_size, (1 << 20) + 1);

  file("m.o", "FAKEOBJ\nG inner\n");
  ASSERT_TRUE(write("lib.a", inputs({"m.o"}), true));
  obx* archive = read_archive("lib.a");
  ASSERT_NE(archive, nullptr);
  std::vector<obx*> m = members_of(archive);
  ASSERT_EQ(m.size(), 1u);
  // A member read from an archive has no file of its own to read and close, so it is refused and
  // gets no record.
  EXPECT_FALSE(obx_archive_prefetch_member(m[0], true, true)) << "its archive's stream stays open";
  EXPECT_EQ(m[0]->prefetch, nullptr);

  // A descriptor that lives in memory has no file behind it either. It was not opened through the
  // fixture, so the test cleans it up itself.
  obx* memory = obx_create("image.o", big);
  ASSERT_NE(memory, nullptr);
  ASSERT_TRUE(obx_make_writable(memory));
  EXPECT_FALSE(obx_archive_prefetch_member(memory, true, true));
  memory->target->close_and_cleanup(memory);
  obx_close_all_done(memory);
}

// Checks the default index byte by byte, from one object with several symbol kinds, a text file,
// and an object with a long name.
TEST_F(ArchiveWriteTest, IndexOfFakeObjects) {
  file("f1.o", "FAKEOBJ\nG alpha\nL hidden\nU missing\nW weakling\nC commonsym\n");
  file("text.txt", "not an object");
  file("longfakemembername.o", "FAKEOBJ\nG beta\nI indirect\nQ unique1\n");
  ASSERT_TRUE(write("lib.a", inputs({"f1.o", "text.txt", "longfakemembername.o"}), true))
      << obx_errmsg(obx_get_error());
  std::string bytes = read_file("lib.a");

  // The index by the format's rules: names in member order, each with the
  // offset of its member's header; data padded to even length with a NUL.
  const std::vector<std::pair<std::string, int>> symbols = {{"alpha", 0},     {"weakling", 0},
                                                            {"commonsym", 0}, {"beta", 2},
                                                            {"indirect", 2},  {"unique1", 2}};
  std::string strings;
  for (const auto& s : symbols) strings += s.first + '\0';
  // One 4-byte word for the count and one for each symbol, then the strings: 4 * 7 + 47 = 75. The
  // padded 76 is what the header's size field holds, so the pad byte counts as index data.
  uint64_t data_size = 4 * (symbols.size() + 1) + strings.size();
  bool padded = data_size & 1;
  data_size = even(data_size);
  std::string table = "longfakemembername.o/\n";
  // Magic, index header, index, table header, table: 8 + 60 + 76 + 60 + 22 = 226. The members then
  // start at 226, 226 + 60 + 58 = 344 and 344 + 60 + 14 = 418.
  uint64_t first = 8 + 60 + data_size + 60 + even(table.size());
  std::vector<uint64_t> member_at = {first};
  member_at.push_back(member_at[0] + 60 + even(read_file("f1.o").size()));
  member_at.push_back(member_at[1] + 60 + even(read_file("text.txt").size()));

  std::string expected = "!<arch>\n" + header("/", data_size, "0") + std::string(4, '\0');
  // Writes the count over the four zero bytes just appended; it is stored big-endian, as the
  // offsets are.
  obx_putb32(symbols.size(), &expected[expected.size() - 4]);
  for (const auto& s : symbols) {
    std::string word(4, '\0');
    obx_putb32(member_at[s.second], word.data());
    expected += word;
  }
  expected += strings + (padded ? std::string(1, '\0') : "");
  // Makes sure the symbol names still give an odd size. If someone edits them to an even one, the
  // padding would go untested without notice.
  ASSERT_TRUE(padded);
  expected += name_table_header(table.size()) + table;
  ASSERT_GE(bytes.size(), expected.size());
  // Only the part before the first member is compared whole. The next two checks confirm that
  // headers really stand at the offsets the index gives.
  EXPECT_EQ(bytes.substr(0, expected.size()), expected);
  EXPECT_EQ(bytes.substr(member_at[0], 16), field("f1.o/", 16));
  // "/0" refers to offset 0 in the long-name table.
  EXPECT_EQ(bytes.substr(member_at[2], 16), field("/0", 16));

  // llvm-nm reads the same map.
  std::string map = capture(llvm_tool("llvm-nm") + " --print-armap lib.a 2>/dev/null");
  // The map ends at the first blank line; the symbol listings that follow it are cut off.
  EXPECT_EQ(map.substr(0, map.find("\n\n")),
            "Archive map\nalpha in f1.o\nweakling in f1.o\ncommonsym in f1.o\n"
            "beta in longfakemembername.o\nindirect in longfakemembername.o\n"
            "unique1 in longfakemembername.o");

  // And so does the reader.
  obx* archive = read_archive("lib.a");
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(archive->has_index);
  obx_archive_data* ardata = obx_ardata(archive);
  ASSERT_EQ(ardata->symbol_index_count, symbols.size());
  for (size_t i = 0; i < symbols.size(); i++) {
    obx* m = _obx_generic_get_elt_at_index(archive, i);
    ASSERT_NE(m, nullptr);
    // Several symbols share a member, so the same descriptor may come back more than once; the set
    // keeps TearDown from closing it twice.
    members_.insert(m);
    EXPECT_STREQ(ardata->symbol_index[i].name, symbols[i].first.c_str());
    EXPECT_EQ(static_cast<uint64_t>(ardata->symbol_index[i].member_position),
              member_at[symbols[i].second]);
  }
}

TEST_F(ArchiveWriteTest, ObjectsWithoutGlobalsGetAnEmptyIndex) {
  // llvm-ar writes 8 bytes here; this format's empty index is the count alone.
  file("local.o", "FAKEOBJ\nL only_local\nU undefined_one\n");
  // The G line would count as a global symbol, but this magic leaves OBX_HAS_SYMBOLS unset, so it
  // must not reach the index.
  file("nosyms.o", "FAKENOSY\nG ignored\n");
  ASSERT_TRUE(write("empty-index.a", inputs({"local.o", "nosyms.o"}), true));
  std::string bytes = read_file("empty-index.a");
  EXPECT_EQ(bytes.substr(0, 8 + 60 + 4), "!<arch>\n" + header("/", 4, "0") + std::string(4, '\0'));
  // 8 + 60 + 4 = 72. Both names fit their field, so no name table stands between the index and the
  // first member.
  EXPECT_EQ(bytes.substr(72, 16), field("local.o/", 16));
}

TEST_F(ArchiveWriteTest, ThinArchiveMatchesLlvmAr) {
  // One file lies in a subdirectory and the archive goes into another, so the stored paths have to
  // be relative to the archive and not to the working directory.
  file("sub/odd.txt", "odd text\n!");
  file("even.txt", "even\n");
  fs::create_directories("out");
  // The same path is listed twice with another member between. inputs() opens it twice, which
  // gives the two separate descriptors the chain needs.
  ASSERT_TRUE(write("out/ours.a", inputs({"sub/odd.txt", "even.txt", "sub/odd.txt"}), false,
                    OBX_DETERMINISTIC_OUTPUT, true))
      << obx_errmsg(obx_get_error());
  llvm_ar("rcTDS out/llvm.a sub/odd.txt even.txt sub/odd.txt");
  EXPECT_EQ(read_file("out/ours.a"), read_file("out/llvm.a"));

  // Two members in a row with the same path share their table entry.
  ASSERT_TRUE(write("out/shared.a", inputs({"even.txt", "even.txt", "sub/odd.txt"}), false,
                    OBX_DETERMINISTIC_OUTPUT, true));
  // "../even.txt/" and its newline take 13 bytes, so the second path is referred to as "/13". The
  // table is 29 bytes long and is padded to 30, and that padded size is what its header states.
  // The headers follow one another directly, because a thin archive holds no member data.
  std::string table = "../even.txt/\n../sub/odd.txt/\n";
  std::string expected = "!<thin>\n" + name_table_header(even(table.size())) + table +
                         (table.size() & 1 ? "\n" : "") + header("/0", 5) + header("/0", 5) +
                         header("/13", 10);
  EXPECT_EQ(read_file("out/shared.a"), expected);

  obx* archive = read_archive("out/shared.a");
  ASSERT_NE(archive, nullptr);
  std::vector<obx*> m = members_of(archive);
  ASSERT_EQ(m.size(), 3u);
  // The reader puts the archive's own directory in front of the stored path, so the file can be
  // opened from the working directory.
  EXPECT_STREQ(m[0]->filename, "out/../even.txt");
  EXPECT_STREQ(m[2]->filename, "out/../sub/odd.txt");
  // The bytes come from sub/odd.txt itself, since the archive has just its header.
  EXPECT_EQ(fake_contents(m[2]), "odd text\n!");
}

// A thin archive can refer to members inside a normal archive. Only the containing archive has a
// file name, so a member is found by that name plus a position.
TEST_F(ArchiveWriteTest, ThinArchiveOfNormalArchiveMembers) {
  file("one.o", "1");
  file("two.o", "22");
  ASSERT_TRUE(write("inner.a", inputs({"one.o", "two.o"}), false));
  obx* inner = read_archive("inner.a");
  ASSERT_NE(inner, nullptr);
  std::vector<obx*> m = members_of(inner);
  ASSERT_EQ(m.size(), 2u);
  ASSERT_TRUE(write("outer.a", m, false, OBX_DETERMINISTIC_OUTPUT, true));
  // One entry for the archive; each header also names the member's header
  // position inside it.
  std::string table = "inner.a/\n";
  // The first header of inner.a stands at 8, after the magic. Its one data byte is padded to two,
  // so the second stands at 8 + 60 + 2 = 70. The 9-byte table is padded to 10 with a newline.
  EXPECT_EQ(read_file("outer.a"), "!<thin>\n" + name_table_header(even(table.size())) + table +
                                      "\n" + header("/0:8", 1) + header("/0:70", 2));

  obx* outer = read_archive("outer.a");
  ASSERT_NE(outer, nullptr);
  std::vector<obx*> back = members_of(outer);
  ASSERT_EQ(back.size(), 2u);
  // Reading back resolves the references: the members carry their own names and not that of
  // inner.a.
  EXPECT_STREQ(back[0]->filename, "one.o");
  EXPECT_STREQ(back[1]->filename, "two.o");
  EXPECT_EQ(fake_contents(back[1]), "22");
}

TEST_F(ArchiveWriteTest, TraditionalFormatCutsLongNames) {
  file("verylongmembername.o", "data");
  ASSERT_TRUE(write("trad.a", inputs({"verylongmembername.o"}), false,
                    OBX_DETERMINISTIC_OUTPUT | OBX_TRADITIONAL_FORMAT));
  // The first 15 characters and a slash fill the field and no name table is written, so the rest
  // of the name is lost. Two long names with the same first 15 characters would look alike.
  EXPECT_EQ(read_file("trad.a"), "!<arch>\n" + header("verylongmembern/", 4) + "data");
}

TEST_F(ArchiveWriteTest, HeaderFieldsFromTheFile) {
  file("m.o", "abc");
  struct stat st;
  ASSERT_EQ(stat("m.o", &st), 0);
  // Flags 0 turns deterministic output off, so the header takes its values from the file's status.
  ASSERT_TRUE(write("host.a", inputs({"m.o"}), false, 0));
  std::string bytes = read_file("host.a");
  char mode[16];
  // The mode is octal and includes the file-type bits, so a regular file gives six digits such as
  // 100644.
  snprintf(mode, sizeof mode, "%lo", static_cast<unsigned long>(st.st_mode));
  EXPECT_EQ(bytes.substr(8, 60), field("m.o/", 16) + field(std::to_string(st.st_mtime), 12) +
                                     field(std::to_string(st.st_uid), 6) +
                                     field(std::to_string(st.st_gid), 6) + field(mode, 8) +
                                     field("3", 10) + "`\n");
  // The size field says 3, although a newline follows to make the length even; the pad byte is not
  // part of the member.
  EXPECT_EQ(bytes.substr(68), "abc\n");

  // The index header is dated now unless the output is deterministic.
  file("f.o", "FAKEOBJ\nG sym\n");
  // The date must lie between two readings of the clock, so a slow run does not fail the test.
  time_t before = time(nullptr);
  ASSERT_TRUE(write("dated.a", inputs({"f.o"}), true, 0));
  // The index is the first member, and its date field follows the 16-byte name: 8 + 16 = 24. stol
  // stops at the blanks that fill the field.
  long date = std::stol(read_file("dated.a").substr(8 + 16, 12));
  EXPECT_GE(date, before);
  EXPECT_LE(date, time(nullptr));
}

TEST_F(ArchiveWriteTest, InlineNameMembersAreWrittenWithTheirDataSize) {
  std::vector<std::string> names;
  std::string list;
  for (const auto& [name, data] : text_members) {
    file(name, data);
    names.push_back(name);
    list += " " + name;
  }
  // Every member of llvm-ar's BSD form has an inline name counted in its
  // size field.
  llvm_ar("rcD --format=bsd bsd.a" + list);
  obx* bsd = read_archive("bsd.a");
  ASSERT_NE(bsd, nullptr);
  std::vector<obx*> m = members_of(bsd);
  ASSERT_EQ(m.size(), text_members.size());
  // Confirms that the input really has inline names; otherwise the copy below would prove nothing.
  for (obx* member : m) ASSERT_NE(obx_arelt(member)->extra_size, 0u);

  // The copy must leave the inline name out of both the size and the data, and write the name in
  // this format's own way. Comparing with an archive made from the plain files shows both.
  ASSERT_TRUE(write("copy.a", m, false)) << obx_errmsg(obx_get_error());
  llvm_ar("rcDS llvm.a" + list);
  EXPECT_EQ(read_file("copy.a"), read_file("llvm.a"));
  for (const auto& [name, data] : text_members) EXPECT_EQ(llvm_ar("p copy.a " + name), data);
}

TEST_F(ArchiveWriteTest, InputErrors) {
  file("ok.o", "fine");
  // A member open for writing.
  obx* writer = obx_openw("w.o", nullptr);
  // Opened outside input(), so the test closes it itself.
  ASSERT_NE(writer, nullptr);
  EXPECT_FALSE(write("bad1.a", {input("ok.o"), writer}, false));
  // The reported error is a wrapper. Its text names the member that failed and gives the
  // underlying reason, so a caller can tell input trouble from output trouble.
  EXPECT_EQ(obx_get_error(), obx_error_on_input);
  EXPECT_EQ(std::string(obx_errmsg(obx_get_error())), "Error reading w.o: Invalid operation");
  obx_close_all_done(writer);

  // A member whose file is gone by the time the archive is written.
  file("gone.o", "soon gone");
  // Opened but not prefetched, so the writer still depends on the file being there under its name.
  obx* gone = input("gone.o");
  ASSERT_EQ(unlink("gone.o"), 0);
  EXPECT_FALSE(write("bad2.a", {gone}, false));
  EXPECT_EQ(std::string(obx_errmsg(obx_get_error())),
            "Error reading gone.o: No such file or directory");

  // A member of an archive that ends before the member does is refused
  // when it is read.
  write_file("cut.a", "!<arch>\n" + header("m.o/", 100) + "only this");
  // The header promises 100 bytes but 9 follow. The archive itself still opens, and the fault
  // appears when the member is asked for.
  obx* cut = read_archive("cut.a");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(members_of(cut).size(), 0u);
  EXPECT_EQ(obx_get_error(), obx_error_malformed_archive);

  // One that loses its end after it was read yields too few bytes.
  std::string data(100000, 'q');
  write_file("shrinks.a", "!<arch>\n" + header("m.o/", data.size()) + data);
  obx* shrinks = read_archive("shrinks.a");
  ASSERT_NE(shrinks, nullptr);
  std::vector<obx*> m = members_of(shrinks);
  ASSERT_EQ(m.size(), 1u);
  // Cut only after the member was opened, so the size check has already passed. 50000 - 68 leaves
  // 49932 of the 100000 bytes, and the write must fail instead of producing a short member.
  ASSERT_EQ(truncate("shrinks.a", 50000), 0);
  EXPECT_FALSE(write("bad3.a", m, false));
  EXPECT_EQ(std::string(obx_errmsg(obx_get_error())), "Error reading m.o: File truncated");
}

// Header fields stand side by side with no terminators, so a writer that goes one byte too far
// would damage its neighbour. The '@' bytes around the target catch that.
TEST_F(ArchiveWriteTest, FieldWritersStayInTheirFields) {
  struct row {
    size_t width;
    const char* format;
    long value;
    const char* text;
  };
  // Text that is too long is cut from the right: LONG_MIN in six columns keeps "-92233". The
  // expected digits assume a 64-bit long.
  const row rows[] = {
      {12, "%-12ld", LONG_MAX, "922337203685"},
      {6, "%ld", LONG_MIN, "-92233"},
      {6, "%ld", 42, "42    "},
      {8, "%-8lo", 0100644, "100644  "},
      {15, "#1/%lu", 24, "#1/24          "},
  };
  for (const row& r : rows) {
    char buf[40];
    memset(buf, '@', sizeof buf);
    _obx_ar_spacepad(buf + 4, r.width, r.format, r.value);
    EXPECT_EQ(std::string(buf + 4, r.width), r.text);
    EXPECT_EQ(buf[3], '@');
    EXPECT_EQ(buf[4 + r.width], '@');
  }

  // Whatever way the text is made, it is printf's, cut to the field and
  // blank-filled.
  for (const char* format : {"%ld", "%-12ld", "%-6ld", "%lo", "%-8lo", "%-7lo", "%-ld"}) {
    // Covers zero, both signs, both extremes, and 7 and 8, where octal goes from one digit to two.
    for (long value : {0L, 1L, 7L, 8L, 42L, -1L, -42L, 0100644L, LONG_MIN, LONG_MAX}) {
      for (size_t width : {6u, 8u, 12u}) {
        char text[64];
        snprintf(text, sizeof text, format, value);
        std::string expected(text);
        expected.resize(width, ' ');
        // Large enough for the widest field but never terminated, so the string below is built
        // with an explicit length.
        char field[16];
        _obx_ar_spacepad(field, width, format, value);
        EXPECT_EQ(std::string(field, width), expected) << format << " " << value;
      }
    }
  }

  char size[12];
  memset(size, '@', sizeof size);
  // Ten digits just fit. Unlike the other fields a size is refused when it is too long, because a
  // cut size would make a reader lose its place in the archive.
  EXPECT_TRUE(_obx_ar_sizepad(size + 1, 10, 9999999999u));
  EXPECT_EQ(std::string(size + 1, 10), "9999999999");
  EXPECT_EQ(size[11], '@');
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(_obx_ar_sizepad(size + 1, 10, 10000000000u));
  EXPECT_EQ(obx_get_error(), obx_error_file_too_big);
  // The largest value must take the same path, and the byte after the field stays untouched even
  // on failure.
  EXPECT_FALSE(_obx_ar_sizepad(size + 1, 10, UINT64_MAX));
  EXPECT_EQ(size[11], '@');
}

// Each function drops the directory part and puts the name in the 16-byte field, but they differ
// in how they shorten it and when they add the slash.
TEST_F(ArchiveWriteTest, NamePlacement) {
  struct row {
    void (*place)(obx*, const char*, char*);
    uint32_t flags;
    const char* path;
    const char* field;
  };
  // An empty result means the field stays blank: 16 characters leave no room for the slash, so the
  // name is left for the long-name table. The bsd rows get a slash only when the name is shorter
  // than 15 characters. The oxel rows keep a ".o" ending, 13 characters plus ".o", whereas ".c" is
  // simply cut.
  const row rows[] = {
      {obx_dont_truncate_arname, 0, "dir/short.o", "short.o/"},
      {obx_dont_truncate_arname, 0, "fifteen_chars.o", "fifteen_chars.o/"},
      {obx_dont_truncate_arname, 0, "sixteen_chars.oo", ""},
      {obx_dont_truncate_arname, OBX_TRADITIONAL_FORMAT, "verylongmembername.o", "verylongmembern"},
      {obx_bsd_truncate_arname, 0, "verylongmembername.o", "verylongmembern"},
      {obx_bsd_truncate_arname, 0, "fifteen_chars.o", "fifteen_chars.o"},
      {obx_bsd_truncate_arname, 0, "a.o", "a.o/"},
      {obx_oxel_truncate_arname, 0, "verylongmembername.o", "verylongmembe.o/"},
      {obx_oxel_truncate_arname, 0, "verylongmembername.c", "verylongmembern/"},
      {obx_oxel_truncate_arname, 0, "x/b.o", "b.o/"},
  };
  obx* out = obx_openw("names.a", nullptr);
  ASSERT_NE(out, nullptr);
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    out->flags = r.flags;
    char hdr[60];
    // Blanks are laid down beforehand, because the functions write just the name. The second check
    // below also relies on this to see that the other 44 bytes were left alone.
    memset(hdr, ' ', sizeof hdr);
    r.place(out, r.path, hdr);
    EXPECT_EQ(std::string(hdr, 16), field(r.field, 16));
    EXPECT_EQ(std::string(hdr + 16, 44), std::string(44, ' '));
  }
  obx_close_all_done(out);
}

TEST_F(ArchiveWriteTest, BsdIndexAndInlineNames) {
  file("f1.o", "FAKEOBJ\nG first\nG second\n");
  file("a member name with blanks.o", "FAKEOBJ\nG third\n");
  std::vector<obx*> m = inputs({"f1.o", "a member name with blanks.o"});
  std::string out = "bsd.a";
  names_.push_back(out);
  obx* arch = obx_openw(names_.back().c_str(), nullptr);
  ASSERT_NE(arch, nullptr);
  // The vector is in no target list and cannot be chosen by name, so it is set by hand, before the
  // format is set and before closing runs the writer hooks. That is why the test repeats the steps
  // of write().
  arch->target = &bsd_big_vec;
  ASSERT_TRUE(obx_set_format(arch, OBX_FORMAT_ARCHIVE));
  arch->flags |= OBX_DETERMINISTIC_OUTPUT;
  arch->has_index = 1;
  m[0]->next_member = m[1];
  m[1]->next_member = nullptr;
  obx_set_archive_head(arch, m[0]);
  ASSERT_TRUE(obx_close(arch)) << obx_errmsg(obx_get_error());

  // Index: byte length of the entries, {name offset, header offset} pairs,
  // the string size rounded to even, the strings; big-endian words.
  auto be = [](uint32_t v) {
    std::string s(4, '\0');
    obx_putb32(v, s.data());
    return s;
  };
  // The length is given because the literal contains NULs; without it the string would end after
  // "first".
  std::string strings("first\0second\0third\0", 19);
  // Three 8-byte entries, the strings and two length words: 24 + 20 + 8 = 52. So f1.o starts at 8
  // + 60 + 52 = 120, and the other member at 120 + 60 + 26 = 206.
  uint64_t map_size = 3 * 8 + even(strings.size()) + 8;
  uint32_t first = static_cast<uint32_t>(8 + 60 + map_size);
  uint32_t second = first + 60 + static_cast<uint32_t>(even(read_file("f1.o").size()));
  // The name offsets count the terminators: "first" takes 6 bytes and "second" 7, hence 0, 6 and
  // 13. Both symbols of f1.o carry the same header offset.
  std::string index = be(24) + be(0) + be(first) + be(6) + be(first) + be(13) + be(second) +
                      be(20) + strings + std::string(1, '\0');
  std::string long_name = "a member name with blanks.o";  // 27 bytes, 28 with padding
  // The inline name counts as member data: 28 name bytes and 16 of contents give a size of 44. The
  // short name has no closing slash in this form.
  std::string expected = "!<arch>\n" + header("__.SYMDEF", map_size, "") + index +
                         header("f1.o", 25) + read_file("f1.o") + "\n" + header("#1/28", 28 + 16) +
                         long_name + std::string(1, '\0') + read_file(long_name);
  EXPECT_EQ(read_file(out), expected);

  // The reader takes both back: the BSD index and the inline name.
  obx* back = read_archive(out);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->has_index);
  ASSERT_EQ(obx_ardata(back)->symbol_index_count, 3u);
  EXPECT_STREQ(obx_ardata(back)->symbol_index[2].name, "third");
  EXPECT_EQ(obx_ardata(back)->symbol_index[2].member_position, second);
  std::vector<obx*> got = members_of(back);
  // The index is taken by the reader and not returned as a member, whereas the llvm-ar listing
  // below shows it by name.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_STREQ(got[1]->filename, long_name.c_str());
  EXPECT_EQ(fake_contents(got[1]), read_file(long_name));
  EXPECT_EQ(llvm_ar("t " + out), "__.SYMDEF\nf1.o\n" + long_name + "\n");
}

TEST_F(ArchiveWriteTest, BsdIndexTimestamp) {
  names_.push_back("stamp.a");
  obx* arch = obx_openw(names_.back().c_str(), nullptr);
  ASSERT_NE(arch, nullptr);
  ASSERT_TRUE(obx_set_format(arch, OBX_FORMAT_ARCHIVE));
  // Puts a lone index header, dated 1, at the start of the file. The date field is at 8 + 16 = 24,
  // the position recorded below; both values must match these bytes.
  std::string bytes = "!<arch>\n" + header("__.SYMDEF", 0, "", "1");
  ASSERT_EQ(obx_bwrite(bytes.data(), static_cast<file_ptr>(bytes.size()), arch),
            static_cast<file_ptr>(bytes.size()));
  obx_archive_data* ardata = obx_ardata(arch);
  ardata->index_timestamp = 1;
  ardata->index_date_position = 24;

  arch->flags |= OBX_DETERMINISTIC_OUTPUT;
  // True means that nothing is left to do. Deterministic output leaves the date alone, so the old
  // date is still there for the next call to find.
  EXPECT_TRUE(_obx_archive_bsd_update_armap_timestamp(arch));
  arch->flags &= ~OBX_DETERMINISTIC_OUTPUT;
  // The file is newer than the index date: the date moves past it and the
  // writer is told to look again; then the date holds.
  EXPECT_FALSE(_obx_archive_bsd_update_armap_timestamp(arch));
  int64_t stamp = ardata->index_timestamp;
  // Writing the new date changes the file's own time again. The extra minute keeps the stored date
  // ahead of it, so the second look is satisfied and a caller that repeats until true comes to an
  // end.
  EXPECT_TRUE(_obx_archive_bsd_update_armap_timestamp(arch));
  // Brings the new date to disk before the file is read by name.
  ASSERT_EQ(obx_flush(arch), 0);
  struct stat st;
  ASSERT_EQ(stat("stamp.a", &st), 0);
  // The date is that of the file when it was looked at, plus a minute.
  EXPECT_LE(stamp - 60, st.st_mtime);
  // The write of the date may fall in the second after the one that was looked at, so one second
  // of difference is allowed.
  EXPECT_GE(stamp - 60, st.st_mtime - 1);
  EXPECT_EQ(read_file("stamp.a").substr(24, 12), field(std::to_string(stamp), 12));
  // Ends without the normal close, which would run the archive writer over these hand-made bytes.
  obx_close_all_done(arch);
}

// The index form with 64-bit words, for offsets that do not fit 32 bits. The layout is as before:
// count, offsets, strings.
TEST_F(ArchiveWriteTest, EightByteIndex) {
  file("f1.o", "FAKEOBJ\nG alpha\n");
  file("f2.o", "FAKEOBJ\nG beta\nG gamma\n");
  std::vector<obx*> m = inputs({"f1.o", "f2.o"});
  names_.push_back("sym64.a");
  obx* arch = obx_openw(names_.back().c_str(), nullptr);
  ASSERT_NE(arch, nullptr);
  arch->target = &sym64_vec;
  ASSERT_TRUE(obx_set_format(arch, OBX_FORMAT_ARCHIVE));
  arch->flags |= OBX_DETERMINISTIC_OUTPUT;
  arch->has_index = 1;
  m[0]->next_member = m[1];
  m[1]->next_member = nullptr;
  obx_set_archive_head(arch, m[0]);
  time_t before = time(nullptr);
  ASSERT_TRUE(obx_close(arch)) << obx_errmsg(obx_get_error());

  std::string bytes = read_file("sym64.a");
  std::string strings("alpha\0beta\0gamma\0", 17);
  uint64_t size = 8 * 4 + strings.size();
  // Rounds up to a multiple of 8: 32 + 17 = 49 becomes 56. The outer remainder keeps a size that
  // is already a multiple from growing by 8.
  size += (8 - size % 8) % 8;
  EXPECT_EQ(bytes.substr(8, 16), field("/SYM64/", 16));
  // Dated even in deterministic mode.
  EXPECT_GE(std::stol(bytes.substr(24, 12)), before);
  // Starts at the mode field, 16 + 12 + 6 + 6 = 40 bytes into the header, so the date is left out
  // of the exact comparison.
  EXPECT_EQ(bytes.substr(8 + 40, 20), field("0", 8) + field(std::to_string(size), 10) + "`\n");
  uint64_t first = 8 + 60 + size;
  // The members start at 8 + 60 + 56 = 124 and 124 + 60 + 16 = 200. The second offset appears
  // twice in the index, once for beta and once for gamma.
  uint64_t second = first + 60 + even(read_file("f1.o").size());
  const char* data = bytes.data() + 68;
  EXPECT_EQ(obx_getb64(data), 3u);
  EXPECT_EQ(obx_getb64(data + 8), first);
  EXPECT_EQ(obx_getb64(data + 16), second);
  EXPECT_EQ(obx_getb64(data + 24), second);
  // The size in the header includes the seven NULs that fill the last word.
  EXPECT_EQ(std::string(data + 32, size - 32),
            strings + std::string(size - 32 - strings.size(), '\0'));

  std::string map = capture(llvm_tool("llvm-nm") + " --print-armap sym64.a 2>/dev/null");
  EXPECT_EQ(map.substr(0, map.find("\n\n")),
            "Archive map\nalpha in f1.o\nbeta in f2.o\ngamma in f2.o");
}

// An old index extracted as a file and passed back in as the first member must not survive next to
// the new one. The listing shows f.o alone.
TEST_F(ArchiveWriteTest, LeadingSymdefMembersLeaveTheIndexedChain) {
  file("__.SYMDEF", "stale index");
  file("f.o", "FAKEOBJ\nG sym\n");
  std::vector<obx*> m = inputs({"__.SYMDEF", "f.o"});
  ASSERT_TRUE(write("fresh.a", m, true));
  EXPECT_EQ(llvm_ar("t fresh.a"), "f.o\n");
}

}  // namespace
