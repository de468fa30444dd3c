// What the COFF tests share: the test vectors (the tests' stub vector with
// the COFF helpers in its slots), the C sources and the clang and yaml2obj
// runs that make objects from them, opening an object through the COFF
// recogniser, and reading the fields of llvm-readobj's listings.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "obx/coff/coff-test-support.h"
#include "obx/core/format.h"
#include "obx/core/test-support.h"

namespace coff_testing {

inline const obx_target i386_vec = coff_vector(
    obx_testing::stub_vector("coff-i386-test", OBX_LITTLE_ENDIAN), "coff-i386-test", &i386_backend);
inline const obx_target i386_debug_names_vec =
    coff_vector(obx_testing::stub_vector("coff-i386-debug-names-test", OBX_LITTLE_ENDIAN),
                "coff-i386-debug-names-test", &i386_debug_names_backend);
static_assert(obx_target_slots_filled(
    coff_vector(obx_testing::stub_vector("coff", OBX_LITTLE_ENDIAN), "coff", &i386_backend)));

// Short and long names, externals, an undefined symbol, a static inline
// function that -O1 inlines, and data.
constexpr char c_source[] = R"(int a_global_counter_variable = 3;
static int local_s;
extern int undefined_thing(int);

static inline int mix(int x)
{
  int r = x * 7;
  if (x > local_s)
    r += undefined_thing(x);
  return r;
}

int f(int n)
{
  int t = 0;
  for (int i = 0; i < n; i++)
    t += i * i;
  return t + local_s;
}

int a_very_long_function_name(int x)
{
  return mix(x) + f(x);
}
)";

// Two C++ sources that share an inline function.
constexpr char cxx_source_a[] =
    "inline int twice(int x) { return 2 * x; }\nint use_a(int y) { return twice(y) + 1; }\n";
constexpr char cxx_source_b[] =
    "inline int twice(int x) { return 2 * x; }\nint use_b(int y) { return twice(y) + 2; }\n";

struct obx_closer {
  void operator()(obx* aobx) const { obx_close(aobx); }
};
using coff_ptr = std::unique_ptr<obx, obx_closer>;

// The output of a command, which must succeed.
inline std::string must_run(const std::string& command) {
  obx_testing::command_result r = obx_testing::run_command(command);
  EXPECT_EQ(r.status, 0) << command;
  return r.output;
}

// Runs an LLVM tool in dir.
inline std::string run_tool(const std::string& dir, const char* tool, const std::string& args) {
  return must_run("cd '" + dir + "' && '" + obx_testing::llvm_tool(tool) + "' " + args);
}

// The objects made from the sources, in a scratch directory: c.obj and
// cf.obj (with -ffunction-sections) for i686-pc-windows-msvc, cd.obj with
// DWARF 4 for i686-pc-windows-gnu, a.obj and b.obj from the C++ sources.
class clang_objects {
 public:
  clang_objects() {
    dir_.file("c.c", c_source);
    dir_.file("a.cc", cxx_source_a);
    dir_.file("b.cc", cxx_source_b);
  }
  const obx_testing::scratch_dir& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_.path(name); }

  std::string c_obj() { return make("c.obj", "--target=i686-pc-windows-msvc -O1 -c c.c"); }
  std::string cf_obj() {
    return make("cf.obj", "--target=i686-pc-windows-msvc -O1 -ffunction-sections -c c.c");
  }
  std::string cd_obj() {
    return make("cd.obj", "--target=i686-pc-windows-gnu -gdwarf-4 -O1 -c c.c");
  }
  std::string a_obj() { return make("a.obj", "--target=i686-pc-windows-msvc -x c++ -c a.cc"); }
  std::string b_obj() { return make("b.obj", "--target=i686-pc-windows-msvc -x c++ -c b.cc"); }

  // An object from a yaml2obj description.
  std::string yaml(const std::string& name, const std::string& text) {
    const std::string src = dir_.file(name + ".yaml", text);
    run_tool(dir_.dir(), "yaml2obj", "'" + src + "' -o '" + path(name) + "'");
    return path(name);
  }

 private:
  std::string make(const std::string& name, const std::string& args) {
    if (made_.count(name) == 0) {
      run_tool(dir_.dir(), "clang", args + " -o " + name);
      made_[name] = true;
    }
    return path(name);
  }

  obx_testing::scratch_dir dir_{"obx-coff"};
  std::map<std::string, bool> made_;
};

// Recognises the file as a COFF object of the vector; none, with the
// recogniser's error in force, when it is not one.
inline coff_ptr open_coff(const std::string& path, const obx_target* vec = &i386_vec) {
  obx* aobx = obx_openr(path.c_str(), nullptr);
  if (aobx == nullptr) return nullptr;
  // The descriptor keeps its name; the caller's string may not live as long.
  auto* name = static_cast<char*>(obx_alloc(aobx, path.size() + 1));
  if (name == nullptr) {
    obx_close(aobx);
    return nullptr;
  }
  std::memcpy(name, path.c_str(), path.size() + 1);
  aobx->filename = name;
  const obx_target* vectors[] = {vec, nullptr};
  const obx_target* none[] = {nullptr};
  if (!_obx_check_format_matches_over(aobx, OBX_FORMAT_OBJECT, nullptr, {vectors, vec, none})) {
    const obx_error error = obx_get_error();
    obx_close(aobx);
    obx_set_error(error);
    return nullptr;
  }
  return coff_ptr(aobx);
}

// The canonical symbols, or none after a failure.
inline std::vector<obx_symbol*> canonical_symbols(obx* aobx) {
  std::vector<obx_symbol*> out;
  const int64_t storage = aobx->target->get_symtab_upper_bound(aobx);
  if (storage < 0) return out;
  out.resize(static_cast<size_t>(storage) / sizeof(obx_symbol*));
  const int64_t count = aobx->target->canonicalize_symtab(aobx, out.data());
  if (count < 0) return {};
  out.resize(static_cast<size_t>(count) + 1);
  return out;
}

inline obx_section* section_numbered(obx* aobx, int number) {
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next)
    if (s->target_index == number) return s;
  return nullptr;
}

// One "Key: value" block of llvm-readobj's output ("Section {", "Symbol {",
// with nested "AuxSectionDef {" blocks flattened as "AuxSectionDef.Key").
using readobj_block = std::map<std::string, std::string>;

inline std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

inline std::vector<readobj_block> readobj_blocks(const std::string& text, const std::string& kind) {
  std::vector<readobj_block> blocks;
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  std::string nested;
  int depth = 0;
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (!inside) {
      if (t == kind + " {") {
        inside = true;
        depth = 1;
        nested.clear();
        blocks.emplace_back();
      }
      continue;
    }
    if (t == "}") {
      if (--depth == 0) inside = false;
      if (depth == 1) nested.clear();
      continue;
    }
    if (t.size() > 2 && t.compare(t.size() - 2, 2, " {") == 0) {
      ++depth;
      if (depth == 2) nested = t.substr(0, t.size() - 2) + ".";
      continue;
    }
    // An empty value loses its space to the trimming.
    if (t.size() > 1 && t.back() == ':' && t.find(' ') == std::string::npos) {
      blocks.back()[nested + t.substr(0, t.size() - 1)] = "";
      continue;
    }
    const size_t colon = t.find(": ");
    if (colon != std::string::npos && depth <= 2)
      blocks.back()[nested + t.substr(0, colon)] = t.substr(colon + 2);
    else if (t.find(" [ (") != std::string::npos)
      // "Characteristics [ (0x60500020)": the number is what counts.
      blocks.back()[nested + t.substr(0, t.find(' '))] = t.substr(t.find('('));
  }
  return blocks;
}

// "Section: .text (1)" and "StorageClass: External (0x2)": the number in
// parentheses.
// "0x7F" alone for a class llvm-readobj has no name for.
inline int64_t parenthesised_number(const std::string& s) {
  const size_t open = s.rfind('(');
  if (open == std::string::npos) return std::stoll(s, nullptr, 0);
  return std::stoll(s.substr(open + 1), nullptr, 0);
}

// "162", "0xC1019327", or "NoDuplicates (0x1)".
inline uint64_t number(const std::string& s) {
  if (s.find('(') != std::string::npos) return static_cast<uint64_t>(parenthesised_number(s));
  return std::stoull(s, nullptr, 0);
}

// The name before " (" in "Name: .text (2E 74 ...)".
inline std::string first_word(const std::string& s) {
  const size_t space = s.find(" (");
  return space == std::string::npos ? s : s.substr(0, space);
}

// What a test's link callback was told, one message after the other.
inline std::string& link_messages() {
  static std::string messages;
  return messages;
}

// The client conversions the link messages use: %B a descriptor, %A a
// section (with its group), %P the program, %E the last error, %F and %X
// marks.
inline void record_link_message(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string& out = link_messages();
  for (const char* p = fmt; *p != '\0'; ++p) {
    if (*p != '%' || p[1] == '\0') {
      out += *p;
      continue;
    }
    switch (*++p) {
      case 'B':
        out += std::filesystem::path(va_arg(ap, obx*)->filename).filename().string();
        break;
      case 'A': {
        const obx_section* sec = va_arg(ap, obx_section*);
        out += sec->name;
        if (const char* group = obx_section_group_name(sec)) out += std::string("[") + group + "]";
        break;
      }
      case 'P':
        out += "ld";
        break;
      case 'E':
        out += obx_errmsg(obx_get_error());
        break;
      case 'F':
        out += "<fatal>";
        break;
      case 'X':
        break;
      default:
        out += '%';
        out += *p;
        break;
    }
  }
  va_end(ap);
}

inline const obx_link_callbacks recording_callbacks = {.einfo = record_link_message};

}  // namespace coff_testing
