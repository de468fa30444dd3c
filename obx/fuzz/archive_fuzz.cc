// libFuzzer target: recognise the input as an archive and walk everything
// in it: members in turn, members through the symbol index, their status,
// their first bytes, and members that are archives themselves.
//
// The input is handed to the library through caller callbacks, so no file
// is written for it. A thin archive names its members by path, relative to
// the archive's directory; for a thin input that directory is made for the
// run alone, with a few real files (an object stand-in, a normal archive
// and a thin one that nests it) so that nested references have something to
// reach, and it goes again when the run ends: a run that is stopped leaves
// at most the directory of the input it was stopped in.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "obx/archive/archive.h"
#include "obx/core/format.h"
#include "obx/obx.h"
#include "obx/target.h"

namespace {

namespace fs = std::filesystem;

struct input {
  const uint8_t* data;
  size_t size;
};

// Limits that keep one run short without hiding any code path.
constexpr int max_members = 64;
constexpr int max_index_entries = 16;
constexpr int max_depth = 2;

void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::string header(const std::string& name, size_t size) {
  auto field = [](std::string s, size_t w) {
    s.resize(w, ' ');
    return s;
  };
  return field(name, 16) + field("0", 12) + field("0", 6) + field("0", 6) + field("644", 8) +
         field(std::to_string(size), 10) + "`\n";
}

// The directory a thin input's member names are relative to.
class scratch_dir {
 public:
  scratch_dir() {
    std::string tmpl = (fs::temp_directory_path() / "archive-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    path_ = tmpl;
    write_file(path_ + "/a.o", "FAKEOBJ\nG sym\n");
    // n.a: members at 8 and 70.
    write_file(path_ + "/n.a",
               "!<arch>\n" + header("one.o/", 1) + "1\n" + header("two.o/", 2) + "22");
    // t.a: a thin archive with a member of n.a and a plain one.
    std::string table = "n.a/\na.o/\n";
    write_file(path_ + "/t.a", "!<thin>\n" + header("//", table.size()) + table +
                                   header("/0:70", 2) + header("/5", 14));
  }
  ~scratch_dir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void* open_input(obx*, void* closure) { return closure; }

file_ptr pread_input(obx*, void* stream, void* buf, file_ptr nbytes, file_ptr offset) {
  const auto* in = static_cast<const input*>(stream);
  if (offset < 0 || static_cast<uint64_t>(offset) >= in->size) return 0;
  size_t avail = in->size - static_cast<size_t>(offset);
  size_t n = static_cast<uint64_t>(nbytes) < avail ? static_cast<size_t>(nbytes) : avail;
  memcpy(buf, in->data + offset, n);
  return static_cast<file_ptr>(n);
}

int stat_input(obx*, void* stream, struct stat* sb) {
  sb->st_size = static_cast<off_t>(static_cast<const input*>(stream)->size);
  sb->st_mode = S_IFREG | 0644;
  return 0;
}

struct walker {
  std::vector<obx*> members;  // in the order first obtained
  std::set<obx*> seen;
  std::vector<obx*> archives;

  bool note(obx* m) {
    return m != nullptr && seen.insert(m).second && (members.push_back(m), true);
  }

  void inspect(obx* m, int depth) {
    struct stat st;
    m->target->stat_arch_elt(m, &st);
    char buf[256];
    if (obx_seek(m, 0, SEEK_SET) == 0) obx_bread(buf, sizeof buf, m);
    if (depth < max_depth && obx_check_format(m, OBX_FORMAT_ARCHIVE)) walk(m, depth + 1);
  }

  void walk(obx* archive, int depth) {
    archives.push_back(archive);
    obx* previous = nullptr;
    for (int i = 0; i < max_members; i++) {
      obx* m = obx_openr_next_archived_file(archive, previous);
      if (m == nullptr) break;
      if (note(m)) inspect(m, depth);
      previous = m;
    }
    obx_archive_symbol* entry;
    int64_t i = -1;
    for (int k = 0; k < max_index_entries; k++) {
      i = obx_get_next_mapent(archive, i, &entry);
      if (i == -1) break;
      obx* m = archive->target->get_elt_at_index(archive, static_cast<uint64_t>(i));
      if (note(m)) inspect(m, depth);
    }
  }

  static void forget_caches(obx* a) {
    for (obx* n = a->nested_archives; n != nullptr; n = n->next_member) forget_caches(n);
    _obx_archive_close_and_cleanup(a);
  }

  // Caches first, while every archive is alive; members do not touch
  // their archives when they close.
  void close_all(obx* top) {
    for (obx* a : archives) forget_caches(a);
    for (auto it = members.rbegin(); it != members.rend(); ++it) obx_close(*it);
    obx_close(top);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool thin = size >= 8 && memcmp(data, "!<thin>\n", 8) == 0;
  std::optional<scratch_dir> scratch;
  if (thin) scratch.emplace();
  // A normal archive's name is never opened; no directory of that name exists.
  const std::string name = (thin ? scratch->path() : "/nonexistent-archive-fuzz") + "/input.a";

  input in{data, size};
  obx* archive =
      obx_openr_iovec(name.c_str(), nullptr, open_input, &in, pread_input, nullptr, stat_input);
  if (archive == nullptr) return 0;
  if (!obx_check_format(archive, OBX_FORMAT_ARCHIVE)) {
    obx_close(archive);
    return 0;
  }
  walker w;
  w.walk(archive, 0);
  w.close_all(archive);
  return 0;
}
