// Shared by the ELF reading tests: scratch directories, LLVM-made
// fixtures, captured reports, and vectors that carry back-end records made
// for the tests (the library's own records belong to the PowerPC back
// end; where one exists the tests also run over the real vector).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-sections.h"
#include "obx/elf/elf.h"
#include "obx/core/format.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace elf_test {

namespace fs = std::filesystem;

inline std::string llvm(const char* tool) { return std::string(LLVM_BIN) + "/" + tool; }

// Runs a shell command; its standard output, or the exit status through
// *status.
inline std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status != nullptr) *status = rc;
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "elf-read-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
    return file(name);
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(file(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file(name);
  }
  // The file yaml2obj makes of the text; a failure of the tool fails the
  // test.
  std::string yaml(const std::string& name, const std::string& text) const {
    write(name + ".yaml", text);
    int status = 0;
    run(llvm("yaml2obj") + " " + file(name + ".yaml") + " -o " + file(name), &status);
    EXPECT_EQ(status, 0) << text;
    return file(name);
  }

 private:
  std::string path_;
};

// The bytes from, from + 1, ...: contents whose every byte tells its place.
inline std::vector<uint8_t> counting(size_t n, uint8_t from = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
  return v;
}

// Lower-case hexadecimal digits of the bytes, as yaml2obj's Content takes them.
inline std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Library reports, with %B and %A replaced by the file and section names.
inline std::vector<std::string>& reports() {
  static std::vector<std::string> r;
  return r;
}

inline void capture_report(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string rest;
  for (const char* p = fmt; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 'B') {
      obx* aobx = va_arg(ap, obx*);
      rest += aobx->filename != nullptr ? aobx->filename : "(null)";
      ++p;
    } else if (p[0] == '%' && p[1] == 'A') {
      rest += va_arg(ap, obx_section*)->name;
      ++p;
    } else {
      rest += *p;
    }
  }
  char buf[2000];
  vsnprintf(buf, sizeof buf, rest.c_str(), ap);
  va_end(ap);
  reports().push_back(buf);
}

inline bool any_report_contains(const std::string& text) {
  for (const std::string& r : reports())
    if (r.find(text) != std::string::npos) return true;
  return false;
}

// Installs the capturing reporter for the life of a test.
class CaptureReports {
 public:
  CaptureReports() : old_(obx_set_error_handler(capture_report)) {
    reports().clear();
    old_assert_ = obx_set_assert_handler(capture_assert);
  }
  ~CaptureReports() {
    obx_set_error_handler(old_);
    obx_set_assert_handler(old_assert_);
  }

 private:
  static void capture_assert(const char*, const char*, const char* file, int line) {
    reports().push_back("assertion " + std::string(file) + ":" + std::to_string(line));
  }
  obx_error_handler_type old_;
  obx_assert_handler_type old_assert_;
};

// Relocation methods of the tests: row n has type n, so a relocation
// shows the low byte of its r_info.
inline const obx_howto* test_howtos() {
  static const std::array<obx_howto, 256> rows = [] {
    static std::array<std::string, 256> names;
    std::array<obx_howto, 256> r{};
    for (unsigned i = 0; i < 256; ++i) {
      names[i] = "R_TEST_" + std::to_string(i);
      r[i].type = i;
      r[i].size_code = 2;
      r[i].bit_size = 32;
      r[i].name = names[i].c_str();
      r[i].dst_mask = 0xffffffff;
    }
    return r;
  }();
  return rows.data();
}

inline void test_info_to_howto(obx*, obx_reloc* reloc, elf_internal_reloc* dst) {
  reloc->howto = &test_howtos()[dst->r_info & 0xff];
}

// A PLT of 16-byte entries after a 64-byte header.
inline obx_vma test_plt_sym_val(uint64_t index, const obx_section* plt, const obx_reloc*) {
  if (index == 1) return ~obx_vma{0};
  return plt->vma + 64 + 16 * index;
}

struct BackendShape {
  uint32_t architecture;
  uint32_t machine;
  uint32_t os_abi;
  obx_vma page;
  uint32_t alt1;
  uint32_t alt2;
};

inline elf_backend_record make_backend(const BackendShape& s) {
  elf_backend_record bed{};
  bed.architecture = s.architecture;
  bed.private_data_id = s.machine != 0 ? 19 : 31;
  bed.e_machine_value = s.machine;
  bed.os_abi_value = s.os_abi;
  bed.max_page_size = s.machine != 0 ? 0x10000 : 1;
  bed.min_page_size = s.page;
  bed.common_page_size = s.page;
  bed.info_to_howto = test_info_to_howto;
  bed.section_from_shdr = _obx_elf_make_section_from_shdr;
  bed.section_from_phdr = _obx_elf_make_section_from_phdr;
  bed.set_osabi = _obx_elf_set_osabi;
  bed.is_function_type = _obx_elf_is_function_type;
  bed.maybe_function_sym = _obx_elf_maybe_function_sym;
  bed.plt_sym_val = test_plt_sym_val;
  bed.alt_machine_1 = s.alt1;
  bed.alt_machine_2 = s.alt2;
  bed.class_info = &_obx_elf32_size_info;
  bed.feature_bits = elf_feature_bytes(0x78, 0x28, 0x2f);
  return bed;
}

inline const elf_backend_record ppc_backend =
    make_backend({24, EM_PPC, 0, 0x1000, EM_PPC_OLD, EM_PPC_ALT});
inline const elf_backend_record freebsd_backend =
    make_backend({24, EM_PPC, ELFOSABI_FREEBSD, 0x1000, EM_PPC_OLD, EM_PPC_ALT});
inline const elf_backend_record generic_backend = make_backend({0, 0, 0, 1, 0, 0});

inline obx_target with_backend(const obx_target& base, const elf_backend_record* bed) {
  obx_target vec = base;
  vec.backend_data = bed;
  vec.new_section_hook = _obx_elf_new_section_hook;
  vec.set_format[OBX_FORMAT_OBJECT] = obx_elf_make_object;
  vec.set_format[OBX_FORMAT_CORE] = obx_elf_mkcorefile;
  return vec;
}

// The real vector once its back-end record exists, a test one before.
inline const obx_target amigaos_vec =
    obx_elf32_amigaos_vec.backend_data != nullptr
        ? obx_elf32_amigaos_vec
        : with_backend(obx_elf32_amigaos_vec, &ppc_backend);
inline const obx_target powerpc_vec = with_backend(obx_elf32_powerpc_vec, &ppc_backend);
inline const obx_target powerpcle_vec = with_backend(obx_elf32_powerpcle_vec, &ppc_backend);
inline const obx_target big_vec = with_backend(obx_elf32_big_generic_vec, &generic_backend);
inline const obx_target little_vec = with_backend(obx_elf32_little_generic_vec, &generic_backend);
inline const obx_target freebsd_vec =
    with_backend(obx_elf32_powerpc_freebsd_vec, &freebsd_backend);
// Always the test record, whose hooks the tests rely on.
inline const obx_target test_ppc_vec = with_backend(obx_elf32_amigaos_vec, &ppc_backend);

// A descriptor of the file with the given vector, not yet recognised.
inline obx* open_with(const std::string& path, const obx_target* vec) {
  obx* aobx = obx_openr(path.c_str(), "elf32-amigaos");
  if (aobx == nullptr) return nullptr;
  aobx->target = vec;
  aobx->target_defaulted = 0;
  return aobx;
}

// Runs one vector's recogniser the way format recognition does.
inline const obx_target* recognise(obx* aobx, obx_format format = OBX_FORMAT_OBJECT) {
  if (obx_seek(aobx, 0, SEEK_SET) != 0) return nullptr;
  obx_set_error(obx_error_wrong_format);
  aobx->format = format;
  const obx_target* result = aobx->target->check_format[format](aobx);
  if (result == nullptr) aobx->format = OBX_FORMAT_UNKNOWN;
  return result;
}

// An open, recognised descriptor that is closed at the end of its scope.
class Opened {
 public:
  // The descriptor keeps the name it was opened with, so the text is kept
  // here for its lifetime.
  Opened(const std::string& path, const obx_target* vec, obx_format format = OBX_FORMAT_OBJECT)
      : path_(path), aobx_(open_with(path_, vec)) {
    if (aobx_ != nullptr) ok_ = recognise(aobx_, format) != nullptr;
    error_ = obx_get_error();
  }
  ~Opened() {
    if (aobx_ != nullptr) obx_close(aobx_);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  obx* get() const { return aobx_; }
  obx* operator->() const { return aobx_; }
  bool ok() const { return ok_; }
  obx_error error() const { return error_; }
  elf_file_data* tdata() const { return elf_file_data_of(aobx_); }

  std::vector<obx_symbol*> symbols(bool dynamic = false) {
    int64_t bound = dynamic ? aobx_->target->get_dynamic_symtab_upper_bound(aobx_)
                            : aobx_->target->get_symtab_upper_bound(aobx_);
    if (bound < 0) return {};
    std::vector<obx_symbol*> syms(static_cast<size_t>(bound) / sizeof(obx_symbol*) + 1);
    int64_t n = dynamic ? aobx_->target->canonicalize_dynamic_symtab(aobx_, syms.data())
                        : aobx_->target->canonicalize_symtab(aobx_, syms.data());
    if (n < 0) return {};
    syms.resize(static_cast<size_t>(n) + 1);
    return syms;
  }

  std::vector<obx_reloc*> relocs(obx_section* sec, obx_symbol** syms) {
    int64_t bound = aobx_->target->get_reloc_upper_bound(aobx_, sec);
    if (bound < 0) return {};
    std::vector<obx_reloc*> rels(static_cast<size_t>(bound) / sizeof(obx_reloc*) + 1);
    int64_t n = aobx_->target->canonicalize_reloc(aobx_, sec, rels.data(), syms);
    if (n < 0) return {};
    rels.resize(static_cast<size_t>(n));
    return rels;
  }

 private:
  std::string path_;
  obx* aobx_;
  bool ok_ = false;
  obx_error error_ = obx_error_no_error;
};

// A suite whose fixture files are made once, in one scratch directory; a
// suite with files of its own calls this SetUpTestSuite before making them.
template <typename Suite>
class FilesSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new TempDir; }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path(const std::string& name) { return dir_->file(name); }
  static std::string yaml(const std::string& name, const std::string& text) {
    return dir_->yaml(name, text);
  }

  static inline TempDir* dir_ = nullptr;
  CaptureReports capture_;
};

inline obx_section* section_named(obx* aobx, const char* name) {
  return obx_get_section_by_name(aobx, name);
}

// Splits a line into blank-separated words.
inline std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace elf_test
