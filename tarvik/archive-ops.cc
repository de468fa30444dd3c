// The archive operations of tolvi: opening (or first creating) the archive,
// and delete, move, print, quick append, replace, list, extract and the
// index-only run over its member chain.
//
// The chain starts at the archive descriptor's own next_member link, so
// the descriptor serves as the head and every edit is a relinking of
// next_member fields. Members read from the archive carry their header;
// files added from the file system do not, and both kinds are written in
// chain order by write_archive.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

#include "obx/archive/archive.h"
#include "obx/core/format.h"
#include "obx/target.h"
#include "tarvik/cli-support.h"
#include "tarvik/tolvi.h"


static constexpr size_t copy_block_size = 8192;

void hold_descriptor(obx* aobx) {
  // Never destroyed: the descriptors outlive every exit handler.
  static auto* held = new std::vector<obx*>;
  held->push_back(aobx);
}

// What ended the member list of an archive that is only read, short of
// its normal end.
static obx_error inarch_damage = obx_error_no_error;
static int inarch_damage_errno = 0;

// The archive whose members map_over_members takes one at a time.
static obx* streamed_arch = nullptr;

// After the last member: anything but the normal end is damage.
static void note_end_of_members(const char* archive_filename) {
  if (obx_get_error() == obx_error_no_more_archived_files) return;
  // The members before the damage can still be listed, printed or
  // extracted; an archive that is to be written would lose the rest.
  bool only_read = (operation == op_print_table || operation == op_print_files ||
                    operation == op_extract) &&
                   write_armap != 1 && !mri_mode;
  if (!only_read) obx_fatal(archive_filename);
  inarch_damage = obx_get_error();
  inarch_damage_errno = errno;
}

obx* open_inarch(const char* archive_filename, const char* file) {
  obx_set_error(obx_error_no_error);
  if (target == nullptr) target = plugin_target;

  struct stat sbuf;
  if (stat(archive_filename, &sbuf) != 0) {
    if (errno != ENOENT) {
      obx_set_error(obx_error_system_call);
      obx_fatal(archive_filename);
    }

    if (!operation_alters_arch) {
      fflush(stdout);
      fprintf(stderr, "%s: ", program_name);
      perror(archive_filename);
      maybequit();
      return nullptr;
    }

    // A new archive takes the target of the first file put into it.
    if (target == nullptr && file != nullptr) {
      obx* obj = obx_openr(file, target);
      if (obj != nullptr) {
        if (obx_check_format(obj, OBX_FORMAT_OBJECT)) target = obj->target->name;
        obx_close(obj);
      }
    }

    obx* arch = obx_openw(archive_filename, target);
    if (arch == nullptr || !obx_set_format(arch, OBX_FORMAT_ARCHIVE) || !obx_close(arch))
      obx_fatal(archive_filename);
    if (!silent_create) non_fatal(_("creating %s"), archive_filename);

    // Remove the new file again should the operation die before it ends.
    set_output_filename(archive_filename);
  }

  obx* arch = obx_openr(archive_filename, target);
  if (arch == nullptr) obx_fatal(archive_filename);
  hold_descriptor(arch);

  char** matching;
  if (!obx_check_format_matches(arch, OBX_FORMAT_ARCHIVE, &matching)) {
    obx_nonfatal(archive_filename);
    if (obx_get_error() == obx_error_file_ambiguously_recognized) {
      list_matching_formats(matching);
      free(matching);
    }
    xexit(1);
  }

  if (stream_members && !arch->thin_archive) {
    streamed_arch = arch;
    arch->next_member = nullptr;
    return arch;
  }

  obx** last_one = &arch->next_member;
  for (obx* next_one = obx_openr_next_archived_file(arch, nullptr); next_one != nullptr;
       next_one = obx_openr_next_archived_file(arch, next_one)) {
    hold_descriptor(next_one);
    *last_one = next_one;
    last_one = &next_one->next_member;
  }
  *last_one = nullptr;
  note_end_of_members(archive_filename);
  return arch;
}

void report_inarch_damage(const char* archive_filename) {
  if (inarch_damage == obx_error_no_error) return;
  obx_set_error(inarch_damage);
  errno = inarch_damage_errno;
  obx_fatal(archive_filename);
}

const char* normalize(const char* file, obx* aobx) {
  if (full_pathname) return file;
  const char* filename = lbasename(file);
  if (tolvi_truncate && aobx != nullptr && strlen(filename) > aobx->target->archive_name_max) {
    // Callers compare right away; one copy per call is kept until the
    // next, since both sides of a comparison never need a cut name.
    static std::string cut;
    cut.assign(filename, aobx->target->archive_name_max);
    return cut.c_str();
  }
  return filename;
}

namespace {

// filename_cmp's notion of equal names, as a key for hashing: libiberty
// folds case, and the two separators, only where the file system does.
std::string name_key(const char* name) {
  static const bool fold_case = filename_cmp("A", "a") == 0;
  static const bool fold_separators = filename_cmp("/", "\\") == 0;
  std::string key(name);
  for (char& c : key) {
    if (fold_case && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (fold_separators && c == '/') c = '\\';
  }
  return key;
}

// What replace_members asks of the chain for every file: the first member
// read from an archive under the file's name, and where get_pos_obx would
// put the file. Walking the chain for each would make a run over thousands
// of files quadratic, so the answers come from tables built once and kept
// in step with every change the run makes. They are exactly the walks'
// answers: a name held by several members falls back to the walk, since
// only the chain knows their order. Appending at the end, all a new archive
// needs, takes no table at all.
class chain_index {
 public:
  explicit chain_index(obx* arch) : arch_(arch) {
    for (obx* m = arch->next_member; m != nullptr; m = m->next_member) tail_ = m;
  }

  // The first member that was read from an archive (it has its header)
  // whose normalised name is that of `file`.
  obx* first_read_member(const char* file) {
    if (candidates_stale_) {
      candidates_.clear();
      for (obx* m = arch_->next_member; m != nullptr; m = m->next_member)
        if (m->member_data != nullptr && m->filename != nullptr)
          candidates_[name_key(normalize(m->filename, arch_))].push_back(m);
      candidates_stale_ = false;
    }
    if (candidates_.empty()) return nullptr;
    auto it = candidates_.find(name_key(normalize(file, arch_)));
    return it == candidates_.end() || it->second.empty() ? nullptr : it->second.front();
  }

  // get_pos_obx(&arch->next_member, default_pos, default_posname).
  obx** position(tolvi_pos default_pos, const char* default_posname) {
    tolvi_pos realpos = postype != pos_default ? postype : default_pos;
    const char* realposname = postype != pos_default ? posname : default_posname;
    obx** end = tail_ != nullptr ? &tail_->next_member : &arch_->next_member;
    if (realpos == pos_end || realposname == nullptr) return end;

    build_tables();
    auto it = by_name_.find(name_key(realposname));
    if (it == by_name_.end() || it->second.empty()) return end;
    obx* found = it->second.front();
    if (it->second.size() > 1) {
      found = arch_->next_member;
      while (found->filename == nullptr || filename_cmp(found->filename, realposname) != 0)
        found = found->next_member;
    }
    return realpos == pos_after ? &found->next_member : link_to(found);
  }

  // The emulation has linked members in at `link`, in front of `successor`.
  void linked_in(obx** link, obx* successor) {
    obx* before = link == &arch_->next_member ? nullptr : owner_of(link);
    for (obx* m = *link; m != successor; before = m, m = m->next_member) {
      if (tables_built_) note(m, before);
      // A member with a header (taken from an archive being flattened) may
      // come before older namesakes; the table is rebuilt when next asked.
      if (m->member_data != nullptr) candidates_stale_ = true;
    }
    if (successor == nullptr)
      tail_ = before;
    else if (tables_built_)
      prev_[successor] = before;
  }

  void unlink(obx* member) {
    build_tables();
    obx* before = prev_[member];
    *link_to(member) = member->next_member;
    if (member->next_member != nullptr)
      prev_[member->next_member] = before;
    else
      tail_ = before;
    prev_.erase(member);
    if (member->filename != nullptr) drop(&by_name_[name_key(member->filename)], member);
    if (!candidates_stale_ && member->member_data != nullptr && member->filename != nullptr)
      drop(&candidates_[name_key(normalize(member->filename, arch_))], member);
  }

 private:
  static obx* owner_of(obx** link) {
    return reinterpret_cast<obx*>(reinterpret_cast<char*>(link) - offsetof(obx, next_member));
  }

  static void drop(std::vector<obx*>* members, obx* member) {
    auto it = std::find(members->begin(), members->end(), member);
    if (it != members->end()) members->erase(it);
  }

  void build_tables() {
    if (tables_built_) return;
    obx* before = nullptr;
    for (obx* m = arch_->next_member; m != nullptr; before = m, m = m->next_member) note(m, before);
    tables_built_ = true;
  }

  obx** link_to(obx* member) {
    obx* before = prev_[member];
    return before != nullptr ? &before->next_member : &arch_->next_member;
  }

  void note(obx* m, obx* before) {
    prev_[m] = before;
    if (m->filename != nullptr) by_name_[name_key(m->filename)].push_back(m);
  }

  obx* arch_;
  obx* tail_ = nullptr;
  // Predecessors and members by file name (unordered), made when first
  // needed.
  bool tables_built_ = false;
  std::unordered_map<obx*, obx*> prev_;
  std::unordered_map<std::string, std::vector<obx*>> by_name_;
  // Members read from an archive by normalised name, in chain order.
  std::unordered_map<std::string, std::vector<obx*>> candidates_;
  bool candidates_stale_ = true;
};

}  // namespace

static void let_go(obx* arch, obx* member) {
  if (member == nullptr) return;
  _obx_remove_obx_from_archive_cache(arch, member);
  obx_close(member);
}

void map_over_members(obx* arch, void (*function)(obx*), char** files, int count) {
  if (count == 0 && arch == streamed_arch) {
    // Each member is let go of once the next one is found from it, and
    // after the end has been noted.
    obx* done = nullptr;
    for (obx* member = obx_openr_next_archived_file(arch, nullptr); member != nullptr;
         member = obx_openr_next_archived_file(arch, member)) {
      function(member);
      let_go(arch, done);
      done = member;
    }
    note_end_of_members(arch->filename);
    let_go(arch, done);
    return;
  }
  if (count == 0) {
    for (obx* head = arch->next_member; head != nullptr; head = head->next_member) function(head);
    return;
  }

  for (; count > 0; files++, count--) {
    bool found = false;
    int match_count = 0;
    std::string wanted = normalize(*files, arch);
    for (obx* head = arch->next_member; head != nullptr; head = head->next_member) {
      const char* filename = head->filename;
      if (filename == nullptr) continue;
      if (arch->thin_archive) filename = normalize(filename, arch);
      if (filename_cmp(wanted.c_str(), filename) != 0) continue;
      ++match_count;
      if (counted_name_mode && match_count != counted_name_counter) continue;
      found = true;
      function(head);
    }
    if (!found) {
      fflush(stdout);
      fprintf(stderr, _("no entry %s in archive\n"), *files);
    }
  }
}

obx** get_pos_obx(obx** contents, tolvi_pos default_pos, const char* default_posname) {
  tolvi_pos realpos = default_pos;
  const char* realposname = default_posname;
  if (postype != pos_default) {
    realpos = postype;
    realposname = posname;
  }

  obx** after_obx = contents;
  if (realpos == pos_end) {
    while (*after_obx != nullptr) after_obx = &(*after_obx)->next_member;
    return after_obx;
  }
  for (; *after_obx != nullptr; after_obx = &(*after_obx)->next_member) {
    const char* name = (*after_obx)->filename;
    if (name != nullptr && realposname != nullptr && filename_cmp(name, realposname) == 0) {
      if (realpos == pos_after) after_obx = &(*after_obx)->next_member;
      break;
    }
  }
  return after_obx;
}

void delete_members(obx* arch, char** files_to_delete) {
  bool something_changed = false;
  for (; *files_to_delete != nullptr; files_to_delete++) {
    // Asking to delete the index means: write the archive without one.
    if (strcmp(*files_to_delete, "__.SYMDEF") == 0) {
      arch->has_index = 0;
      write_armap = -1;
      continue;
    }

    bool found = false;
    int match_count = 0;
    std::string wanted = normalize(*files_to_delete, arch);
    for (obx** current_ptr_ptr = &arch->next_member; *current_ptr_ptr != nullptr;
         current_ptr_ptr = &(*current_ptr_ptr)->next_member) {
      const char* name = (*current_ptr_ptr)->filename;
      if (name == nullptr || filename_cmp(wanted.c_str(), name) != 0) continue;
      ++match_count;
      if (counted_name_mode && match_count != counted_name_counter) continue;
      found = true;
      something_changed = true;
      if (verbose) printf("d - %s\n", *files_to_delete);
      *current_ptr_ptr = (*current_ptr_ptr)->next_member;
      break;
    }
    if (verbose && !found) printf(_("No member named `%s'\n"), *files_to_delete);
  }

  if (something_changed)
    write_archive(arch);
  else
    set_output_filename(nullptr);
}

void move_members(obx* arch, char** files_to_move) {
  for (; *files_to_move != nullptr; files_to_move++) {
    std::string wanted = normalize(*files_to_move, arch);
    obx** current_ptr_ptr = &arch->next_member;
    while (*current_ptr_ptr != nullptr) {
      obx* current_ptr = *current_ptr_ptr;
      if (current_ptr->filename != nullptr &&
          filename_cmp(wanted.c_str(), current_ptr->filename) == 0)
        break;
      current_ptr_ptr = &current_ptr->next_member;
    }
    if (*current_ptr_ptr == nullptr)
      fatal(_("no entry %s in archive %s!"), *files_to_move, arch->filename);

    obx* current_ptr = *current_ptr_ptr;
    *current_ptr_ptr = current_ptr->next_member;

    obx** after_obx = get_pos_obx(&arch->next_member, pos_end, nullptr);
    current_ptr->next_member = *after_obx;
    *after_obx = current_ptr;

    if (verbose) printf("m - %s\n", *files_to_move);
  }
  write_archive(arch);
}

// A file just put into the chain is open now; by the time the archive is
// written the open-file cache will have closed it, so what the writer needs
// of it is read at once.
static void prefetch_linked(obx* arch, obx** link, obx* successor) {
  bool data = !make_thin_archive && !arch->thin_archive;
  for (obx* m = *link; m != successor; m = m->next_member)
    obx_archive_prefetch_member(m, write_armap >= 0, data);
}

void replace_members(obx* arch, char** files_to_move, bool quick) {
  bool changed = false;
  bool no_names = files_to_move == nullptr;
  chain_index chain(arch);
  // The files of a thin archive are never read for their bytes.
  if (files_to_move != nullptr && !make_thin_archive && !arch->thin_archive) {
    size_t count = 0;
    while (files_to_move[count] != nullptr) count++;
    obx_archive_read_ahead(files_to_move, count);
  }

  for (; files_to_move != nullptr && *files_to_move != nullptr; files_to_move++) {
    char* file = *files_to_move;
    obx* current = quick ? nullptr : chain.first_read_member(file);

    if (current == nullptr) {
      obx** after_obx = chain.position(pos_end, nullptr);
      obx* successor = *after_obx;
      if (tolvi_emul_append(after_obx, file, target, verbose, make_thin_archive)) changed = true;
      prefetch_linked(arch, after_obx, successor);
      chain.linked_in(after_obx, successor);
      continue;
    }

    if (newer_only) {
      struct stat fsbuf;
      if (stat(file, &fsbuf) != 0) {
        if (errno != ENOENT) {
          obx_set_error(obx_error_system_call);
          obx_fatal(file);
        }
        continue;
      }
      struct stat asbuf;
      if (current->target->stat_arch_elt(current, &asbuf) != 0)
        fatal(_("internal stat error on %s"), current->filename);
      if (fsbuf.st_mtime <= asbuf.st_mtime) continue;
    }

    // The new file may go right in front of the old member, on the very
    // link that pointed at it; the index finds the old one by identity.
    obx** after_obx = chain.position(pos_after, current->filename);
    obx* successor = *after_obx;
    if (tolvi_emul_replace(after_obx, file, target, verbose)) {
      prefetch_linked(arch, after_obx, successor);
      chain.linked_in(after_obx, successor);
      chain.unlink(current);
      changed = true;
    }
  }

  obx_archive_end_read_ahead();
  if (changed || (no_names && write_armap == 1))
    write_archive(arch);
  else
    set_output_filename(nullptr);
}

static bool any_ok(obx*) { return true; }

static void link_in(obx** after_obx, obx* new_obx) {
  new_obx->next_member = *after_obx;
  *after_obx = new_obx;
}

static bool do_tolvi_emul_append(obx** after_obx, obx* new_obx, bool verbose, bool flatten,
                                 bool (*check)(obx*)) {
  // A thin archive names files; an archive put into one contributes the
  // files it names, never itself.
  if (flatten && obx_check_format(new_obx, OBX_FORMAT_ARCHIVE)) {
    bool added = false;
    for (obx* elt = obx_openr_next_archived_file(new_obx, nullptr); elt != nullptr;
         elt = obx_openr_next_archived_file(new_obx, elt)) {
      hold_descriptor(elt);
      if (do_tolvi_emul_append(after_obx, elt, verbose, true, check)) {
        added = true;
        after_obx = &(*after_obx)->next_member;
      }
    }
    return added;
  }

  if (!check(new_obx)) return false;
  if (verbose) printf("a - %s\n", new_obx->filename);
  link_in(after_obx, new_obx);
  return true;
}

// A file named on the command line, read ahead when it was.
static obx* open_file(const char* file_name, const char* target) {
  obx* new_obx = obx_archive_openr_read_ahead(file_name, target, false);
  return new_obx != nullptr ? new_obx : obx_openr(file_name, target);
}

bool tolvi_emul_default_append(obx** after_obx, char* file_name, const char* target, bool verbose,
                               bool flatten) {
  obx* new_obx = open_file(file_name, target);
  if (new_obx == nullptr) obx_fatal(file_name);
  hold_descriptor(new_obx);
  return do_tolvi_emul_append(after_obx, new_obx, verbose, flatten, any_ok);
}

bool tolvi_emul_default_replace(obx** after_obx, char* file_name, const char* target,
                                bool verbose) {
  obx* new_obx = open_file(file_name, target);
  if (new_obx == nullptr) obx_fatal(file_name);
  hold_descriptor(new_obx);
  if (verbose) printf("r - %s\n", file_name);
  link_in(after_obx, new_obx);
  return true;
}

void print_descr(obx* aobx) { print_arelt_descr(stdout, aobx, verbose); }

static const char* containing_name(obx* aobx) {
  return aobx->containing_archive != nullptr ? aobx->containing_archive->filename : aobx->filename;
}

static off_t member_size(obx* aobx, struct stat* buf) {
  if (aobx->target->stat_arch_elt(aobx, buf) != 0)
    fatal(_("internal stat error on %s"), aobx->filename);
  return buf->st_size;
}

void print_contents(obx* aobx) {
  struct stat buf;
  off_t size = member_size(aobx, &buf);
  if (verbose) printf("\n<%s>\n\n", aobx->filename);

  obx_seek(aobx, 0, SEEK_SET);
  char cbuf[copy_block_size];
  for (off_t ncopied = 0; ncopied < size;) {
    size_t tocopy =
        static_cast<size_t>(std::min<off_t>(size - ncopied, static_cast<off_t>(copy_block_size)));
    file_ptr nread = obx_bread(cbuf, static_cast<file_ptr>(tocopy), aobx);
    if (nread != static_cast<file_ptr>(tocopy))
      fatal(_("%s is not a valid archive"), containing_name(aobx));
    if (fwrite(cbuf, 1, tocopy, stdout) != tocopy) fatal("stdout: %s", strerror(errno));
    ncopied += static_cast<off_t>(tocopy);
  }
}

// An archive can come from anywhere; a member name must not steer the
// extraction out of the current directory.
static bool is_unsafe_member_name(const char* name) {
  // An empty name (a long-name reference without a table) names no file.
  if (name[0] == '\0') return true;
  if (name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':')) return true;
  for (const char* p = name; *p != '\0';) {
    size_t len = strcspn(p, "/\\");
    if (len == 2 && p[0] == '.' && p[1] == '.') return true;
    p += len;
    if (*p != '\0') p++;
  }
  return false;
}

static FILE* set_up_extracted(const char* name, FILE* ostream);

// Whether a file this run creates in the current directory gets the
// permissions 0666 less the umask: not where a default ACL of the
// directory decides them instead. Asked once.
static bool plain_creation_mode(mode_t* mode) {
  static int known = -1;
  static mode_t created = 0;
  if (known < 0) {
    mode_t mask = umask(0);
    umask(mask);
    created = 0666 & ~mask;
    ssize_t acl = getxattr(".", "system.posix_acl_default", nullptr, 0);
    known = acl < 0 && (errno == ENODATA || errno == ENOTSUP);
  }
  *mode = created;
  return known == 1;
}

// Opens a member's file for writing; *mode_done tells whether the file has
// the `mode` wanted already, as a new file whose creation gave it that mode
// does: the mode need not be set again then.
static FILE* open_extracted(const char* name, mode_t mode, bool* mode_done) {
  *mode_done = false;
  mode_t created;
  if (strchr(name, '/') == nullptr && plain_creation_mode(&created) && created == mode) {
    // Only a file that did not exist takes its mode from its creation.
    if (FILE* ostream = fopen(name, "wbx")) {
      *mode_done = true;
      return set_up_extracted(name, ostream);
    }
  }
  return set_up_extracted(name, fopen(name, "wb"));
}

static FILE* set_up_extracted(const char* name, FILE* ostream) {
  if (ostream == nullptr) {
    perror(name);
    xexit(1);
  }
  // One member is written at a time; a buffer given here spares stdio
  // asking the host about every new file before it picks one.
  static char buffer[64 * 1024];
  setvbuf(ostream, buffer, _IOFBF, sizeof buffer);
  // Only a file this run created or truncated may be removed on failure.
  set_output_filename(name);
  output_file = ostream;
  return ostream;
}

void extract_file(obx* aobx) {
  struct stat buf;
  off_t size = member_size(aobx, &buf);
  const char* name = aobx->filename;

  if (is_unsafe_member_name(name)) {
    non_fatal(_("%s: refusing to extract a member with an unsafe name"), name);
    return;
  }
  if (verbose) printf("x - %s\n", name);

  obx_seek(aobx, 0, SEEK_SET);
  const mode_t mode = buf.st_mode & 01777;
  bool mode_done = false;
  FILE* ostream = size == 0 ? open_extracted(name, mode, &mode_done) : nullptr;
  char cbuf[copy_block_size];
  for (off_t ncopied = 0; ncopied < size;) {
    size_t tocopy =
        static_cast<size_t>(std::min<off_t>(size - ncopied, static_cast<off_t>(copy_block_size)));
    file_ptr nread = obx_bread(cbuf, static_cast<file_ptr>(tocopy), aobx);
    if (nread != static_cast<file_ptr>(tocopy))
      fatal(_("%s is not a valid archive"), containing_name(aobx));
    if (ostream == nullptr) ostream = open_extracted(name, mode, &mode_done);
    if (fwrite(cbuf, 1, tocopy, ostream) != tocopy) fatal("%s: %s", name, strerror(errno));
    ncopied += static_cast<off_t>(tocopy);
  }

  // An archive must not hand out set-id programs. The mode is set on the
  // open file: the same file as its name, without looking the name up;
  // a file just made with that mode has it already.
  if (!mode_done) fchmod(fileno(ostream), mode);
  output_file = nullptr;
  if (fclose(ostream) != 0) fatal("%s: %s", name, strerror(errno));
  set_output_filename(nullptr);

  if (preserve_dates) {
    buf.st_atime = buf.st_mtime;
    set_times(name, &buf);
  }
}

int quixel_only(const char* archname) {
  if (get_file_size(archname) < 1) return 1;
  write_armap = 1;
  obx* arch = open_inarch(archname, nullptr);
  if (arch == nullptr) xexit(1);
  write_archive(arch);
  return 0;
}
