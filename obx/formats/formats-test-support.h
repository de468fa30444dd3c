// What the tests of the plain image formats share: a small PowerPC program
// made at test time with its Intel hex and raw binary images from
// llvm-objcopy, the tools that check what the library reads and writes
// (llvm-objcopy, llvm-readelf, srec_cat), copying a descriptor's loadable
// sections into an output of any vector, and capturing the library's
// reports. Header-only, as every other .cc file of this folder goes into the
// library.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "obx/core/format.h"
#include "obx/core/test-support.h"
#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace plain_testing {

using obx_testing::read_file;
using obx_testing::scratch_dir;
using obx_testing::write_file;

inline std::string llvm(const char* tool) { return obx_testing::llvm_tool(tool); }

// Runs a shell command in dir; its standard error joins its output.
inline obx_testing::command_result run_in(const std::string& dir, const std::string& command) {
  return obx_testing::run_command("cd '" + dir + "' && { " + command + " ; } 2>&1");
}

// Runs the command and fails the test, showing what it said, unless it
// succeeds.
#define PLAIN_RUN_OK(dir, command)                                             \
  do {                                                                         \
    obx_testing::command_result run_ok_ = plain_testing::run_in(dir, command); \
    ASSERT_EQ(run_ok_.status, 0) << (command) << "\n" << run_ok_.output;       \
  } while (0)

// A descriptor keeps the file name it was opened with, not a copy: names
// handed to the library live as long as the process.
inline const char* keep_name(const std::string& name) {
  static std::deque<std::string> names;
  names.push_back(name);
  return names.back().c_str();
}

struct close_obx {
  void operator()(obx* aobx) const {
    if (aobx != nullptr && !obx_close(aobx)) obx_close_all_done(aobx);
  }
};
using obx_handle = std::unique_ptr<obx, close_obx>;

// Writes an output and closes it, as obx_close does for the plain
// formats (they have nothing to clean up). Done in two steps because a
// failed obx_close may or may not have let the descriptor go.
inline bool close_output(obx* aobx) {
  const bool written = aobx->target->write_contents[aobx->format](aobx);
  const obx_error err = obx_get_error();
  const bool closed = obx_close_all_done(aobx);
  if (!written) obx_set_error(err);
  return written && closed;
}

// A file opened and recognised as an object, or null.
inline obx_handle open_object(const std::string& path, const char* target = nullptr) {
  obx* aobx = obx_openr(keep_name(path), target);
  if (aobx == nullptr) return nullptr;
  if (!obx_check_format(aobx, OBX_FORMAT_OBJECT)) {
    const obx_error err = obx_get_error();
    obx_close(aobx);
    obx_set_error(err);
    return nullptr;
  }
  return obx_handle(aobx);
}

struct section_image {
  std::string name;
  obx_vma vma;
  obx_vma lma;
  obx_size_type size;
  uint32_t flags;
  std::string bytes;
};

inline std::vector<section_image> sections_of(obx* aobx) {
  std::vector<section_image> out;
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    section_image image{s->name, s->vma, s->lma, s->size, s->flags, std::string(s->size, '\0')};
    if (s->size != 0 && !obx_get_section_contents(aobx, s, image.bytes.data(), 0, s->size)) {
      ADD_FAILURE() << "cannot read " << s->name << ": " << obx_errmsg(obx_get_error());
      image.bytes.clear();
    }
    out.push_back(image);
  }
  return out;
}

inline bool is_loadable(const obx_section* s) {
  constexpr uint32_t need = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
  return (s->flags & need) == need && s->size != 0;
}

// Writes the loadable sections of in (at their load addresses) and its
// start address into a new file of the named vector; the close's result.
inline bool copy_image(obx* in, const std::string& path, const char* target) {
  obx* out = obx_openw(keep_name(path), target);
  if (out == nullptr) return false;
  if (!obx_set_format(out, OBX_FORMAT_OBJECT)) {
    obx_close_all_done(out);
    return false;
  }
  std::vector<std::pair<obx_section*, obx_section*>> pairs;
  for (obx_section* s = in->sections; s != nullptr; s = s->next) {
    if (!is_loadable(s)) continue;
    obx_section* o = obx_make_section_with_flags(out, s->name, s->flags);
    if (o == nullptr || !obx_set_section_size(out, o, s->size)) {
      obx_close_all_done(out);
      return false;
    }
    o->vma = s->vma;
    o->lma = s->lma;
    pairs.emplace_back(s, o);
  }
  obx_set_start_address(out, in->start_address);
  for (auto [s, o] : pairs) {
    std::string bytes(s->size, '\0');
    if (!obx_get_section_contents(in, s, bytes.data(), 0, s->size) ||
        !obx_set_section_contents(out, o, bytes.data(), 0, s->size)) {
      obx_close_all_done(out);
      return false;
    }
  }
  return close_output(out);
}

// One section of llvm-readelf -S, by its columns.
struct readelf_section {
  std::string name;
  obx_vma address;
  obx_size_type size;
};

inline std::vector<readelf_section> parse_readelf_sections(const std::string& text) {
  std::vector<readelf_section> out;
  static const std::regex row(R"(\]\s+(\S+)\s+PROGBITS\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+))");
  for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it)
    out.push_back(
        {(*it)[1], std::stoull((*it)[2], nullptr, 16), std::stoull((*it)[3], nullptr, 16)});
  return out;
}

inline obx_vma parse_readelf_entry(const std::string& text) {
  static const std::regex entry(R"(Entry point address:\s+0x([0-9A-Fa-f]+))");
  std::smatch m;
  return std::regex_search(text, m, entry) ? std::stoull(m[1], nullptr, 16) : ~obx_vma{0};
}

// The program of the tests: a function, a global, a string and _start,
// linked at llvm's usual addresses, with its images from llvm-objcopy. Made
// once per process.
struct prog_files {
  scratch_dir dir{"obx-plain-prog"};
  std::string prog, hex, bin, ref;
  std::string bin_bytes;
  std::vector<readelf_section> ref_sections;  // the ".secN" sections of ref.o
  obx_vma entry = 0;
  obx_vma low = 0;    // lowest load address
  obx_vma high = 0;   // low + the size of prog.bin
  std::string error;  // what went wrong making them, if anything

  std::string path(const std::string& name) const { return dir.path(name); }
};

inline const prog_files& prog() {
  static const std::unique_ptr<prog_files> files = [] {
    auto f = std::make_unique<prog_files>();
    const std::string& d = f->dir.dir();
    f->dir.file("t.c",
                "int counter = 7;\n"
                "const char *greeting = \"hello, plain formats\";\n"
                "int add(int a, int b) { return a + b + counter; }\n");
    f->dir.file("s.c",
                "extern int add(int, int);\n"
                "void _start(void) { add(1, 2); for (;;) ; }\n");
    const std::string commands[] = {
        llvm("clang") + " --target=powerpc-unknown-linux-gnu -O1 -c t.c s.c",
        llvm("ld.lld") + " -m elf32ppc -e _start t.o s.o -o prog",
        llvm("llvm-objcopy") + " -O ihex prog prog.hex",
        llvm("llvm-objcopy") + " -I ihex -O elf32-powerpc prog.hex ref.o",
        llvm("llvm-objcopy") + " -O binary prog prog.bin",
    };
    for (const std::string& c : commands) {
      obx_testing::command_result r = run_in(d, c);
      if (r.status != 0) {
        f->error = c + "\n" + r.output;
        return f;
      }
    }
    f->prog = f->path("prog");
    f->hex = f->path("prog.hex");
    f->bin = f->path("prog.bin");
    f->ref = f->path("ref.o");
    f->bin_bytes = read_file(f->bin);
    obx_testing::command_result r = run_in(d, llvm("llvm-readelf") + " -h -S ref.o");
    for (const readelf_section& s : parse_readelf_sections(r.output))
      if (s.name.rfind(".sec", 0) == 0) f->ref_sections.push_back(s);
    f->entry = parse_readelf_entry(r.output);
    if (f->ref_sections.empty() || f->bin_bytes.empty()) {
      f->error = "no sections in ref.o:\n" + r.output;
      return f;
    }
    f->low = f->ref_sections.front().address;
    for (const readelf_section& s : f->ref_sections)
      if (s.address < f->low) f->low = s.address;
    f->high = f->low + f->bin_bytes.size();
    return f;
  }();
  return *files;
}

#define PLAIN_NEED_PROG() \
  ASSERT_TRUE(plain_testing::prog().error.empty()) << plain_testing::prog().error

inline std::string hex_text(obx_vma value) {
  char buf[24];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

// The library's reports while one lives, with the names of %B and %A
// spliced in. Its messages put those arguments first.
class capture_reports {
 public:
  capture_reports()
      : old_(obx_set_error_handler(record)), old_assert_(obx_set_assert_handler(record_assert)) {
    all().clear();
  }
  ~capture_reports() {
    obx_set_error_handler(old_);
    obx_set_assert_handler(old_assert_);
  }
  capture_reports(const capture_reports&) = delete;
  capture_reports& operator=(const capture_reports&) = delete;

  const std::vector<std::string>& reports() const { return all(); }
  std::string joined() const {
    std::string s;
    for (const std::string& r : all()) s += r + "|";
    return s;
  }

 private:
  static std::vector<std::string>& all() {
    static std::vector<std::string> r;
    return r;
  }
  static void record(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string rest;
    for (const char* p = fmt; *p != '\0'; ++p) {
      if (p[0] == '%' && p[1] == 'B') {
        const obx* aobx = va_arg(ap, const obx*);
        rest += aobx->filename != nullptr ? aobx->filename : "(null)";
        ++p;
      } else if (p[0] == '%' && p[1] == 'A') {
        rest += va_arg(ap, const obx_section*)->name;
        ++p;
      } else {
        rest += *p;
      }
    }
    char buf[2000];
    vsnprintf(buf, sizeof buf, rest.c_str(), ap);
    va_end(ap);
    all().push_back(buf);
  }
  static void record_assert(const char*, const char*, const char* file, int line) {
    all().push_back("assertion " + std::string(file) + ":" + std::to_string(line));
  }
  obx_error_handler_type old_;
  obx_assert_handler_type old_assert_;
};

// A descriptor on a file of the given text, opened for reading as the
// named vector but not yet recognised.
inline obx_handle open_text(const scratch_dir& dir, const std::string& name,
                            const std::string& text, const char* target) {
  const std::string path = dir.file(name, text);
  return obx_handle(obx_openr(keep_name(path), target));
}

// A file held in memory and read through caller callbacks, so that a test
// can change it under an open descriptor; no host cache keeps the old
// bytes.
struct changing_file {
  std::string bytes;

  static void* open(obx*, void* closure) { return closure; }
  static file_ptr pread(obx*, void* stream, void* buf, file_ptr nbytes, file_ptr offset) {
    const std::string& b = static_cast<changing_file*>(stream)->bytes;
    if (offset < 0 || static_cast<size_t>(offset) >= b.size()) return 0;
    const size_t n = std::min(static_cast<size_t>(nbytes), b.size() - static_cast<size_t>(offset));
    memcpy(buf, b.data() + offset, n);
    return static_cast<file_ptr>(n);
  }
  static int stat(obx*, void* stream, struct stat* sb) {
    *sb = {};
    sb->st_size = static_cast<off_t>(static_cast<changing_file*>(stream)->bytes.size());
    sb->st_mode = S_IFREG | 0644;
    return 0;
  }
  obx_handle open_descriptor(const char* name, const char* target = nullptr) {
    return obx_handle(obx_openr_iovec(name, target, open, this, pread, nullptr, stat));
  }
};

// Runs a vector's object recogniser the way recognition does (from the
// start of the file, format object). The descriptor's private data is a
// marker first, so that a caller can see it come back after a failure.
inline const obx_target* recognise_with(obx* aobx, const obx_target* vector, void* marker) {
  aobx->target = vector;
  aobx->format = OBX_FORMAT_OBJECT;
  aobx->private_data = marker;
  obx_seek(aobx, 0, SEEK_SET);
  obx_set_error(obx_error_wrong_format);
  const obx_target* result = vector->check_format[OBX_FORMAT_OBJECT](aobx);
  if (result == nullptr) aobx->format = OBX_FORMAT_UNKNOWN;
  return result;
}

// The bytes of [from, to) of the program's raw image, by load address.
inline std::string prog_bytes(obx_vma from, obx_size_type size) {
  const prog_files& p = prog();
  if (from < p.low || from - p.low > p.bin_bytes.size() ||
      size > p.bin_bytes.size() - (from - p.low))
    return {};
  return p.bin_bytes.substr(from - p.low, size);
}

// An output of the vector on path with the format set.
inline obx* new_output(const std::string& path, const char* target) {
  obx* out = obx_openw(keep_name(path), target);
  if (out != nullptr && !obx_set_format(out, OBX_FORMAT_OBJECT)) {
    obx_close_all_done(out);
    return nullptr;
  }
  return out;
}

// Adds a section with its contents to an output; the contents are written
// at once.
inline obx_section* add_section(obx* out, const char* name, obx_vma lma, const std::string& bytes,
                                uint32_t flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS,
                                obx_vma vma = ~obx_vma{0}) {
  obx_section* s = obx_make_section_with_flags(out, name, flags);
  if (s == nullptr) return nullptr;
  s->vma = vma == ~obx_vma{0} ? lma : vma;
  s->lma = lma;
  s->size = bytes.size();
  return s;
}

inline bool write_section(obx* out, obx_section* s, const std::string& bytes) {
  return obx_set_section_contents(out, s, bytes.data(), 0, bytes.size());
}

inline std::string bytes_from(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// Bytes 0, 1, 2 ... n-1, each modulo 256.
inline std::string counting_bytes(size_t n, unsigned first = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((first + i) & 0xff);
  return s;
}

}  // namespace plain_testing
