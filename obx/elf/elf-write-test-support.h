// Test support for the ELF writer: scratch directories, running the LLVM
// tools, an output object built through the library's own API, and a small
// reader of big-endian ELF32 files that knows nothing of the library.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-data.h"
#include "obx/core/format.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace elf_write_test {

namespace fs = std::filesystem;

// Owns one scratch directory for a test. Copying is disabled below because two owners would each
// remove the same directory, the first of them while the other still used it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the template must be a writable array and
    // not a string literal.
    char templ[] = "/tmp/elf-write-XXXXXX";
    const char* made = mkdtemp(templ);
    if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = made != nullptr ? made : "/tmp";
  }
  ~TempDir() {
    // The overload with an error code does not throw when the system refuses a removal, which
    // matters inside a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A path that cannot be opened gives an empty vector, the same as an empty file; callers that care
// must tell the two apart themselves.
inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const std::string& path, const std::string& text) {
  // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
  // the file closed before the function returns.
  std::ofstream(path, std::ios::binary) << text;
}

// What a finished tool left behind: its exit status, or -1 when the command did not end by a
// normal exit, and the full text of both streams.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};

inline std::string slurp_text(const std::string& path) {
  std::vector<uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs an LLVM tool with its output and errors in files beside the input.
inline RunResult run_tool(const TempDir& dir, const std::string& tool,
                          const std::vector<std::string>& args) {
  std::string cmd = std::string(LLVM_BIN) + "/" + tool;
  // Single quotes keep the shell from splitting or expanding an argument, so an argument must not
  // itself contain a single quote.
  for (const std::string& a : args) cmd += " '" + a + "'";
  // Both names are the same for each run in one directory, so a run overwrites the files of the
  // run before it; the texts are copied into the result before returning.
  const std::string out = dir.file("tool.out");
  const std::string err = dir.file("tool.err");
  cmd += " >'" + out + "' 2>'" + err + "'";
  const int rc = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp_text(out);
  r.err = slurp_text(err);
  return r;
}

// Every object the writer makes must be one that both LLVM's reader and
// its linker take without a word.
inline void expect_llvm_accepts(const TempDir& dir, const std::string& path) {
  RunResult readelf = run_tool(dir, "llvm-readelf", {"--all", path});
  EXPECT_EQ(readelf.status, 0) << readelf.err;
  EXPECT_EQ(readelf.err, "") << path;
  // A relocatable link makes the linker read the object's sections, symbols and relocations
  // without needing an entry point or resolved symbols. The result goes to /dev/null because just
  // the status and the messages are judged.
  RunResult lld = run_tool(dir, "ld.lld", {"-m", "elf32ppc", "-r", path, "-o", "/dev/null"});
  EXPECT_EQ(lld.status, 0) << lld.err;
  EXPECT_EQ(lld.err, "") << path;
}

// Relocation methods for the tests: only the type number reaches the file.
inline const obx_howto* howto(uint32_t type) {
  // Map nodes do not move when further types are added, so a pointer handed out earlier stays
  // valid for the rest of the process, and the same type number yields the same pointer.
  static std::map<uint32_t, obx_howto> methods;
  obx_howto& h = methods[type];
  h.type = type;
  h.name = "test";
  return &h;
}

// Relocation type numbers of the 32-bit PowerPC ELF ABI, as they appear in the low byte of a
// relocation's info word.
constexpr uint32_t addr32 = 1;
constexpr uint32_t addr16_lo = 4;
constexpr uint32_t addr16_ha = 6;
constexpr uint32_t rel24 = 10;

// The writer's add_flags turns a missing SEC_READONLY into SHF_WRITE, so the data and bss sets
// give writable sections while text and rodata do not.
constexpr uint32_t text_flags = SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_CODE | SEC_HAS_CONTENTS;
constexpr uint32_t data_flags = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS;
constexpr uint32_t bss_flags = SEC_ALLOC;
constexpr uint32_t rodata_flags = SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_HAS_CONTENTS;

// An output object made the way a producer makes one.
class Output {
 public:
  // The descriptor keeps a pointer to its name, so the name lives here.
  explicit Output(const std::string& path, bool set_arch = true,
                  const char* target = "elf32-amigaos")
      : path_(path), aobx_(obx_openw(path_.c_str(), target)) {
    EXPECT_NE(aobx_, nullptr);
    // An EXPECT failure does not leave the constructor, so this return is what keeps the calls
    // below off a null descriptor. The destructor makes the same test.
    if (aobx_ == nullptr) return;
    EXPECT_TRUE(obx_set_format(aobx_, OBX_FORMAT_OBJECT));
    // The machine can be left unset so that a test can see what the writer does without one.
    if (set_arch) EXPECT_TRUE(aobx_->target->set_arch_mach(aobx_, obx_arch_powerpc, 0));
  }
  // An output that was never closed, or whose close failed, is let go
  // without a write; its format data goes first, as a close would do.
  ~Output() {
    if (aobx_ == nullptr) return;
    aobx_->target->close_and_cleanup(aobx_);
    obx_close_all_done(aobx_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  obx* get() const { return aobx_; }

  // The alignment is given as a power of two: the default 2 becomes 1 << 2 = 4 in the section
  // header's sh_addralign.
  obx_section* section(const char* name, uint32_t flags, obx_size_type size,
                       uint32_t align_power = 2) {
    obx_section* sec = obx_make_section_with_flags(aobx_, name, flags);
    EXPECT_NE(sec, nullptr) << name;
    EXPECT_TRUE(obx_set_section_size(aobx_, sec, size));
    sec->alignment_power = align_power;
    return sec;
  }

  // Makes a symbol that belongs to the descriptor but is not yet in its symbol table; it gets
  // there when the test passes it to symtab().
  obx_symbol* symbol(const char* name, obx_section* sec, obx_vma value, uint32_t flags) {
    obx_symbol* sym = aobx_->target->make_empty_symbol(aobx_);
    sym->name = name;
    sym->section = sec;
    sym->value = value;
    sym->flags = flags;
    return sym;
  }

  // Adds one relocation to a section of the output. SEC_RELOC is what makes elf_fake_sections
  // create a relocation header, so calls must come before the layout is computed.
  void reloc(obx_section* sec, obx_size_type offset, obx_symbol* sym, uint32_t type,
             obx_signed_vma addend = 0) {
    // A relocation refers to its symbol through a pointer to a pointer, so the symbol pointer
    // needs a lasting address of its own. Growing a deque at its end leaves existing elements
    // where they are.
    symbol_slots_.push_back(sym);
    relocs_.push_back(obx_reloc{&symbol_slots_.back(), offset, addend, howto(type)});
    std::vector<obx_reloc*>& list = reloc_lists_[sec];
    list.push_back(&relocs_.back());
    sec->flags |= SEC_RELOC;
    // The list is a vector and may move its storage when it grows, so the section's pointer is set
    // anew after each addition, not just the first.
    sec->relocs_out = list.data();
    sec->reloc_count = static_cast<uint32_t>(list.size());
  }

  void symtab(std::vector<obx_symbol*> syms) {
    // The array is kept in a member because elf_map_symbols reads it through the descriptor later,
    // after the caller's vector would be gone.
    symtab_ = std::move(syms);
    EXPECT_TRUE(obx_set_symtab(aobx_, symtab_.data(), static_cast<uint32_t>(symtab_.size())));
  }

  // Hands the library's verdict back instead of expecting success, so a test can also check that a
  // write is refused. The offset allows a section to be filled in pieces.
  bool contents(obx_section* sec, const std::vector<uint8_t>& bytes, file_ptr offset = 0) {
    return obx_set_section_contents(aobx_, sec, bytes.data(), offset, bytes.size());
  }

  bool close() {
    obx* aobx = aobx_;
    const bool ok = obx_close(aobx);
    // Dropping the pointer after a successful close stops the destructor from closing a second
    // time; after a failed one the pointer stays, so the destructor can still release the
    // descriptor.
    if (ok) aobx_ = nullptr;
    return ok;
  }

 private:
  // Members are initialised in the order of declaration, so the path must stand before the
  // descriptor, whose initialiser takes a pointer into it.
  std::string path_;
  obx* aobx_;
  std::vector<obx_symbol*> symtab_;
  std::deque<obx_symbol*> symbol_slots_;
  std::deque<obx_reloc> relocs_;
  std::map<obx_section*, std::vector<obx_reloc*>> reloc_lists_;
};

// Lays out each value with its most significant byte first, whatever the host's byte order:
// 0x12345678 becomes 12 34 56 78.
inline std::vector<uint8_t> words(std::initializer_list<uint32_t> list) {
  std::vector<uint8_t> out;
  for (uint32_t w : list)
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(w >> shift));
  return out;
}

// A reader of big-endian ELF32 objects, kept apart from the library so
// that it can judge what the library writes.
struct ElfSection {
  // Filled in after the whole section table has been read, since the string table may come after
  // the sections it names. The bytes stay empty for a section that occupies no file space.
  std::string name;
  uint32_t name_offset, type, flags, addr, offset, size, link, info, align, entsize;
  std::vector<uint8_t> bytes;
};

// The section index is wider than the 16-bit field in the file so that it can hold an extended
// index. The info byte packs two values: 0x12 means binding 1 and type 2.
struct ElfSymbol {
  std::string name;
  uint32_t name_offset, value, size;
  uint8_t info, other;
  uint32_t shndx;
  uint8_t bind() const { return info >> 4; }
  uint8_t type() const { return info & 0xf; }
};

// Names the symbol instead of giving its index, so expectations do not depend on symbol order. The
// comparisons cover all four fields, which allows lists to be sorted and compared whole.
struct ElfReloc {
  uint32_t offset, type;
  int32_t addend;
  std::string symbol;
  bool operator<(const ElfReloc& o) const {
    return std::tie(offset, type, addend, symbol) < std::tie(o.offset, o.type, o.addend, o.symbol);
  }
  bool operator==(const ElfReloc& o) const {
    return std::tie(offset, type, addend, symbol) == std::tie(o.offset, o.type, o.addend, o.symbol);
  }
};

// A parsed object. The two "_field" members keep the raw 16-bit header values, while shnum and
// shstrndx hold the values after any escape to section header 0. Until ok is true, the sections
// may be incomplete and the symbols are missing.
struct ElfImage {
  std::vector<uint8_t> file;
  uint16_t type = 0, machine = 0;
  uint32_t shoff = 0, flags = 0, shnum_field = 0, shstrndx_field = 0;
  uint32_t shnum = 0, shstrndx = 0;
  std::vector<ElfSection> sections;
  std::vector<ElfSymbol> symbols;
  bool ok = false;

  uint32_t get32(size_t at) const {
    // The first test keeps the subtraction from wrapping. In a 52-byte file a read at 49 finds 3
    // bytes left, fewer than 4, and yields 0.
    if (at > file.size() || file.size() - at < 4) return 0;
    return uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 |
           file[at + 3];
  }
  uint16_t get16(size_t at) const {
    if (at > file.size() || file.size() - at < 2) return 0;
    return static_cast<uint16_t>(file[at] << 8 | file[at + 1]);
  }
  std::string string_at(uint32_t table, uint32_t offset) const {
    if (table >= sections.size()) return "<bad table>";
    const std::vector<uint8_t>& b = sections[table].bytes;
    if (offset >= b.size()) return "<bad offset>";
    const auto* start = reinterpret_cast<const char*>(b.data() + offset);
    // The length limit stops at the end of the table, so a last string without a terminating zero
    // does not run on into other memory.
    return std::string(start, strnlen(start, b.size() - offset));
  }
  // Gives the first section of that name, so duplicates after it are not seen. The pointer goes
  // stale if the section vector changes.
  const ElfSection* find(const std::string& name) const {
    for (const ElfSection& s : sections)
      if (s.name == name) return &s;
    return nullptr;
  }
  int index_of(const std::string& name) const {
    for (size_t i = 0; i < sections.size(); ++i)
      if (sections[i].name == name) return static_cast<int>(i);
    return -1;
  }
  // A section symbol is named after its section.
  std::string symbol_name(const ElfSymbol& sym) const {
    // Type 3 is STT_SECTION. Such symbols commonly have no name of their own, which would make
    // relocations against different sections look alike.
    if (sym.type() == 3 && sym.shndx < sections.size()) return sections[sym.shndx].name;
    return sym.name;
  }
  std::string section_name_of(const ElfSymbol& sym) const {
    // Index 0 and the reserved values for absolute and common symbols stand for no table entry, so
    // they are sorted out before the index is used for a lookup.
    if (sym.shndx == 0) return "UND";
    if (sym.shndx == 0xfff1) return "ABS";
    if (sym.shndx == 0xfff2) return "COM";
    return sym.shndx < sections.size() ? sections[sym.shndx].name : "<bad index>";
  }
  // The relocations of the relocation section that applies to name.
  std::vector<ElfReloc> relocs_for(const std::string& name) const {
    std::vector<ElfReloc> out;
    for (const ElfSection& s : sections) {
      if ((s.type != 4 && s.type != 9) || s.info >= sections.size() ||
          sections[s.info].name != name)
        continue;
      // SHT_RELA entries (type 4) have 12 bytes with an explicit addend; SHT_REL entries (type 9)
      // have 8, with the addend kept in the section being relocated, so it is reported as 0 here.
      const size_t entsize = s.type == 4 ? 12 : 8;
      for (size_t at = 0; at + entsize <= s.bytes.size(); at += entsize) {
        auto word = [&](size_t k) {
          return uint32_t{s.bytes[at + k]} << 24 | uint32_t{s.bytes[at + k + 1]} << 16 |
                 uint32_t{s.bytes[at + k + 2]} << 8 | s.bytes[at + k + 3];
        };
        ElfReloc r;
        r.offset = word(0);
        // The info word holds the symbol index above the type byte: 0x0000030a is symbol 3 with
        // type 10.
        r.type = word(4) & 0xff;
        r.addend = s.type == 4 ? static_cast<int32_t>(word(8)) : 0;
        const uint32_t symindex = word(4) >> 8;
        r.symbol = symindex < symbols.size() ? symbol_name(symbols[symindex]) : "<bad symbol>";
        out.push_back(r);
      }
    }
    return out;
  }
};

// Works in stages: file header, section headers with their bytes, section names, then symbols. An
// early return leaves ok false and whatever was read so far in place.
inline ElfImage parse_elf(std::vector<uint8_t> file) {
  ElfImage img;
  img.file = std::move(file);
  // An ELF32 file header has 52 bytes. The compared bytes are the magic number, the 32-bit class,
  // big-endian data and version 1.
  if (img.file.size() < 52 || std::memcmp(img.file.data(), "\177ELF\1\2\1", 7) != 0) return img;
  img.type = img.get16(16);
  img.machine = img.get16(18);
  img.shoff = img.get32(32);
  img.flags = img.get32(36);
  img.shnum_field = img.get16(48);
  img.shstrndx_field = img.get16(50);
  img.shnum = img.shnum_field;
  img.shstrndx = img.shstrndx_field;
  if (img.shoff == 0) return img;
  // ELF's escape for big tables: a count of 0 means that the real count is in the size field of
  // section header 0, and a string table index of 0xffff that the real one is in its link field.
  if (img.shnum == 0) img.shnum = img.get32(img.shoff + 20);
  if (img.shstrndx == 0xffff) img.shstrndx = img.get32(img.shoff + 24);
  // Dividing the remaining bytes by the 40-byte header size checks the table's extent without a
  // product that could overflow.
  if (img.shoff > img.file.size() || (img.file.size() - img.shoff) / 40 < img.shnum) return img;

  for (uint32_t i = 0; i < img.shnum; ++i) {
    const size_t at = img.shoff + size_t{i} * 40;
    ElfSection s{};
    s.name_offset = img.get32(at);
    s.type = img.get32(at + 4);
    s.flags = img.get32(at + 8);
    s.addr = img.get32(at + 12);
    s.offset = img.get32(at + 16);
    s.size = img.get32(at + 20);
    s.link = img.get32(at + 24);
    s.info = img.get32(at + 28);
    s.align = img.get32(at + 32);
    s.entsize = img.get32(at + 36);
    // Type 8 is SHT_NOBITS, whose size describes memory and not file bytes, so its extent is not
    // checked against the file.
    if (s.type != 8 && s.size != 0) {
      if (s.offset > img.file.size() || img.file.size() - s.offset < s.size) return img;
      s.bytes.assign(img.file.begin() + s.offset, img.file.begin() + s.offset + s.size);
    }
    img.sections.push_back(std::move(s));
  }
  for (ElfSection& s : img.sections) s.name = img.string_at(img.shstrndx, s.name_offset);

  int symtab = -1;
  int shndx_table = -1;
  for (size_t i = 0; i < img.sections.size(); ++i) {
    if (img.sections[i].type == 2) symtab = static_cast<int>(i);
    if (img.sections[i].type == 18) shndx_table = static_cast<int>(i);
  }
  if (symtab >= 0) {
    const ElfSection& st = img.sections[symtab];
    for (size_t at = 0; at + 16 <= st.bytes.size(); at += 16) {
      ElfSymbol sym{};
      const size_t base = st.offset + at;
      sym.name_offset = img.get32(base);
      sym.value = img.get32(base + 4);
      sym.size = img.get32(base + 8);
      // Read without a bounds check: the symbol table's bytes were copied from this same range of
      // the file above, so the range is known to exist.
      sym.info = img.file[base + 12];
      sym.other = img.file[base + 13];
      sym.shndx = img.get16(base + 14);
      // The escape 0xffff sends the reader to a parallel table with one 4-byte word for each
      // 16-byte symbol, hence the division by 4: symbol 3 starts at 48 and its word at 12.
      if (sym.shndx == 0xffff && shndx_table >= 0)
        sym.shndx = img.get32(img.sections[shndx_table].offset + at / 4);
      sym.name = img.string_at(st.link, sym.name_offset);
      img.symbols.push_back(sym);
    }
  }
  img.ok = true;
  return img;
}

// One program header of a big-endian ELF32 file.
struct Phdr {
  uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

// Reads straight from the file bytes and does not depend on ok. Fields beyond the end of the file
// come out as 0.
inline std::vector<Phdr> program_headers(const ElfImage& img) {
  std::vector<Phdr> out;
  const uint32_t phoff = img.get32(28);
  const uint16_t phnum = img.get16(44);
  for (uint32_t i = 0; i < phnum; ++i) {
    const size_t at = phoff + size_t{i} * 32;
    out.push_back(Phdr{img.get32(at), img.get32(at + 4), img.get32(at + 8), img.get32(at + 12),
                       img.get32(at + 16), img.get32(at + 20), img.get32(at + 24),
                       img.get32(at + 28)});
  }
  return out;
}

}  // namespace elf_write_test
