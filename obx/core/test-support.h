// What the obx tests share: a vector of stubs that a test copies and fills
// with the few operations it exercises, bare descriptors over it, scratch
// directories, whole-file reads and writes, and a runner for the LLVM tools
// the tests check against. Header-only, because every other .cc file of this
// folder goes into the library.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>

#include "obx/core/archinfo.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace obx_testing {

// Every slot holds a stub or, where one exists, the generic operation, so
// that a test depends on no real format and sees at once what it replaced.
// The slots left out keep the stubs of the slot list.
constexpr obx_target stub_vector(const char* name, obx_endian order = OBX_BIG_ENDIAN) {
  return obx_target{
      .name = name,
      .flavour = obx_target_unknown_flavour,
      .data_byte_order = order,
      .header_byte_order = order,
      .object_flags = 0,
      .section_flags = 0,
      .symbol_leading_char = 0,
      .archive_pad_char = ' ',
      .archive_name_max = 16,
      .match_priority = 0,
      .check_format = {obx_nullvoidptr, obx_nullvoidptr, obx_nullvoidptr, obx_nullvoidptr},
      .set_format = {obx_false, obx_true, obx_false, obx_false},
      .write_contents = {obx_false, obx_true, obx_false, obx_false},
      .new_section_hook = _obx_generic_new_section_hook,
      .core_file_failing_command = obx_nullvoidptr,
      .core_file_failing_signal = obx_0,
      .core_file_matches_executable_p = obx_false,
      .core_file_pid = obx_0,
      .slurp_armap = obx_true,
      .slurp_extended_name_table = obx_true,
      .stat_arch_elt = obx_0,
      .update_armap_timestamp = obx_true,
      .get_symtab_upper_bound = obx_0l,
      .canonicalize_symtab = obx_0l,
      .make_empty_symbol = _obx_generic_make_empty_symbol,
      .read_minisymbols = _obx_generic_read_minisymbols,
      .minisymbol_to_symbol = _obx_generic_minisymbol_to_symbol,
      .set_arch_mach = obx_true,
      .set_section_contents = obx_true,
      .link_hash_table_create = _obx_generic_link_hash_table_create,
      .link_hash_table_free = _obx_generic_link_hash_table_free,
      .link_add_symbols = _obx_generic_link_add_symbols,
      .link_just_syms = _obx_generic_link_just_syms,
      .copy_link_hash_symbol_type = _obx_generic_copy_link_hash_symbol_type,
      .is_group_section = obx_generic_is_group_section,
      .discard_group = obx_generic_discard_group,
  };
}
static_assert(obx_target_slots_filled(stub_vector("stub")) &&
              obx_target_slots_filled(stub_vector("stub", OBX_LITTLE_ENDIAN)));

struct obx_deleter {
  void operator()(obx* aobx) const { _obx_delete_obx(aobx); }
};
using obx_ptr = std::unique_ptr<obx, obx_deleter>;

// A descriptor of the vector with no file behind it, as if opened on an
// object.
inline obx* new_fake_obx(const obx_target* target, obx_direction direction = OBX_DIR_READ,
                         const char* name = nullptr) {
  obx* aobx = _obx_new_obx();
  if (aobx == nullptr) return nullptr;
  aobx->target = target;
  aobx->filename = name;
  aobx->direction = direction;
  aobx->format = OBX_FORMAT_OBJECT;
  return aobx;
}

// The whole file, or nothing when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

inline void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot write " << path;
    return;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A fresh directory under the temporary one, removed with all it holds.
class scratch_dir {
 public:
  explicit scratch_dir(const char* prefix = "obx-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      ADD_FAILURE() << "cannot make " << tmpl;
      return;
    }
    dir_ = std::filesystem::canonical(tmpl).string();
  }
  ~scratch_dir() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes name in the directory and returns its path.
  std::string file(const std::string& name, const std::string& bytes) const {
    std::string p = path(name);
    write_file(p, bytes);
    return p;
  }

 private:
  std::string dir_;
};

inline std::string llvm_tool(const char* name) { return std::string(LLVM_BIN) + "/" + name; }

struct command_result {
  int status = -1;  // the exit status, -1 when the command did not run or end
  std::string output;
};

// Runs a shell command and gathers what it writes on its standard output.
inline command_result run_command(const std::string& command) {
  command_result result;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return result;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) result.output.append(buf, n);
  int status = pclose(p);
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

}  // namespace obx_testing
