// ELF per-file data, string tables, symbol reading and names, version
// records, the symbol hashes and section groups, on small hand-made files.
//
// The ELF reader proper is not used: a few lines below read the headers
// into the per-file data the way it does, so that each service is tested
// on exactly the state it expects.
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "obx/archive/archive.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

namespace fs = std::filesystem;

// Reports, with %B and %A replaced by the file and section names.
std::vector<std::string> messages;

// The first pass walks the format and takes a pointer from the argument list at each %B or %A,
// skipping over other conversions without consuming their arguments. This works only when the file
// and section arguments come before all the ordinary ones in the list, wherever their marks stand
// in the text. What remains of the list is then formatted by vsnprintf.
void capture(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string rest;
  for (const char* p = fmt; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 'B') {
      rest += va_arg(ap, obx*)->filename;
      ++p;
    } else if (p[0] == '%' && p[1] == 'A') {
      rest += va_arg(ap, obx_section*)->name;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      // The pair stays doubled because the assembled text is itself used as a format below, where
      // it becomes a single percent sign.
      rest += "%%";
      ++p;
    } else {
      rest += *p;
    }
  }
  // A report longer than 999 characters is cut off here, so expected texts in the tests must stay
  // below that.
  char buf[1000];
  vsnprintf(buf, sizeof(buf), rest.c_str(), ap);
  va_end(ap);
  messages.push_back(buf);
}

// Kept apart from messages because these arrive through the back end's own error_handler, not
// through the handler installed with obx_set_error_handler.
std::vector<std::string> warnings;

// Takes exactly one file and one section, in that order, and needs both %B and %A in the format:
// replace throws std::out_of_range when find does not locate a mark. Other conversions would stay
// in the text unexpanded.
void capture_warning(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  obx* aobx = va_arg(ap, obx*);
  obx_section* sec = va_arg(ap, obx_section*);
  va_end(ap);
  std::string text = fmt;
  text.replace(text.find("%B"), 2, aobx->filename);
  text.replace(text.find("%A"), 2, sec->name);
  warnings.push_back(text);
}

// The ELF section record must be in place before the fixture casts format_data and writes into it.
// A record that is already attached is kept, and a failed allocation stops before the generic hook
// runs.
bool attach_section_info(obx* aobx, obx_section* sec) {
  if (sec->format_data == nullptr) sec->format_data = obx_zalloc(aobx, sizeof(elf_section_info));
  return sec->format_data != nullptr && _obx_generic_new_section_hook(aobx, sec);
}

// A 32-bit back end with just the fields these tests depend on; the rest stay zero. The id 19 is
// what obx_elf_make_object is expected to stamp into the per-file record.
constexpr elf_backend_record test_backend() {
  elf_backend_record bed{};
  bed.private_data_id = 19;
  bed.class_info = &_obx_elf32_size_info;
  bed.error_handler = capture_warning;
  bed.feature_bits = elf_feature_bytes(0x78, 0x28, 0x2f);
  return bed;
}
// The vectors below keep the address of this record, so it has static storage and outlives each
// descriptor.
const elf_backend_record bed = test_backend();

// Copies a generic vector, which keeps its byte order and other operations, and swaps in the test
// back end, the section hook and the maker of per-file data.
obx_target vector_with(const obx_target& base) {
  obx_target vec = base;
  vec.backend_data = &bed;
  vec.new_section_hook = attach_section_info;
  vec.set_format[OBX_FORMAT_OBJECT] = obx_elf_make_object;
  return vec;
}
// The version test tells the byte order by comparing against this object's address, so tests must
// use the vector itself and not a copy.
const obx_target big_vec = vector_with(obx_elf32_big_generic_vec);
const obx_target little_vec = vector_with(obx_elf32_little_generic_vec);

// One section of a hand-made file.
struct Section {
  // An aggregate, so that tests can name just the fields they care about. The defaults describe an
  // empty, unlinked SHT_PROGBITS section.
  std::string name;
  uint32_t type = SHT_PROGBITS;
  uint64_t flags = 0;
  std::vector<uint8_t> data;
  uint32_t link = 0;
  uint32_t info = 0;
  uint64_t entsize = 0;
  std::optional<uint64_t> size;  // the header's size when not that of data
};

// Lays out a file: the ELF header, the section bytes, the section-name
// table (always last) and the section header table.
class ElfImage {
 public:
  explicit ElfImage(bool big) : big_(big) {}

  // Returns the ELF index of the new section. Index 0 is the null header, so the first section
  // added gets 1, which is the size of the list after the push.
  uint32_t add(Section s) {
    sections_.push_back(std::move(s));
    return static_cast<uint32_t>(sections_.size());
  }
  // The name table follows the sections added so far: with two of them it has index 3. The value
  // moves with each add, so it is final only once all sections are in.
  uint32_t shstrndx() const { return static_cast<uint32_t>(sections_.size()) + 1; }

  // Stores the low n bytes of v at offset at, growing the buffer with zeros when needed; passing
  // b.size() as the offset appends. For v = 0x1234 and n = 2, a big-endian image gets 12 34 and a
  // little-endian one 34 12.
  void put(std::vector<uint8_t>& b, size_t at, uint64_t v, size_t n) const {
    if (b.size() < at + n) b.resize(at + n);
    for (size_t i = 0; i < n; ++i)
      b[at + (big_ ? n - 1 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
  }

  // The section header table comes last because the offsets it records are known only after the
  // contents and the names have been placed. Calling it again yields the same bytes, since the
  // object is not changed.
  std::vector<uint8_t> build() const {
    // A name table starts with a NUL, so that name offset 0 means the empty name. Header 0 relies
    // on this.
    std::string names(1, '\0');
    std::vector<uint32_t> name_offsets;
    for (const Section& s : sections_) {
      // The offset is taken before the name is appended. For sections .strtab and .empty the
      // offsets are 1 and 9, .shstrtab follows at 16, and the table ends up 26 bytes long, the
      // bound that a later test expects in its reports.
      name_offsets.push_back(static_cast<uint32_t>(names.size()));
      names += s.name + '\0';
    }
    uint32_t shstrtab_name = static_cast<uint32_t>(names.size());
    names += std::string(".shstrtab") + '\0';

    // 52 is the size of the ELF32 file header. The space is reserved first so that section offsets
    // count from behind it, and the fields are filled in once shoff is known.
    std::vector<uint8_t> b(52, 0);
    std::vector<uint64_t> offsets;
    for (const Section& s : sections_) {
      // Rounds up to a multiple of 4, so 61 becomes 64. The padding lies between sections and
      // belongs to none of them.
      b.resize((b.size() + 3) & ~size_t{3});
      offsets.push_back(b.size());
      b.insert(b.end(), s.data.begin(), s.data.end());
    }
    uint64_t names_offset = b.size();
    b.insert(b.end(), names.begin(), names.end());
    b.resize((b.size() + 3) & ~size_t{3});
    uint64_t shoff = b.size();
    // Counts the null header, the added sections and the name table: two added sections make 4.
    uint32_t count = shstrndx() + 1;

    memcpy(b.data(), "\177ELF", 4);
    b[EI_CLASS] = ELFCLASS32;
    b[EI_DATA] = big_ ? ELFDATA2MSB : ELFDATA2LSB;
    b[EI_VERSION] = EV_CURRENT;
    // The offsets are those of the ELF32 header: type, machine and version at 16, 18 and 20, the
    // section table's position at 32, the header size at 40, then entry size, entry count and name
    // table index at 46, 48 and 50. The program header fields stay zero.
    put(b, 16, ET_REL, 2);
    put(b, 18, EM_PPC, 2);
    put(b, 20, EV_CURRENT, 4);
    put(b, 32, shoff, 4);
    put(b, 40, 52, 2);
    put(b, 46, 40, 2);
    put(b, 48, count, 2);
    put(b, 50, shstrndx(), 2);

    // Zero filling leaves entry 0 as the null header, which is never written explicitly.
    b.resize(shoff + 40 * count, 0);
    // Fills one 40-byte ELF32 section header. The address at offset 12 is left zero, and the
    // alignment at offset 32 is 1 for each section.
    auto header = [&](uint32_t index, uint32_t name, uint32_t type, uint64_t flags,
                      uint64_t offset, uint64_t size, uint32_t link, uint32_t info,
                      uint64_t entsize) {
      size_t at = shoff + 40 * index;
      put(b, at + 0, name, 4);
      put(b, at + 4, type, 4);
      put(b, at + 8, flags, 4);
      put(b, at + 16, offset, 4);
      put(b, at + 20, size, 4);
      put(b, at + 24, link, 4);
      put(b, at + 28, info, 4);
      put(b, at + 32, 1, 4);
      put(b, at + 36, entsize, 4);
    };
    // The list counts from 0 and the header table from 1, because of the null header.
    for (size_t i = 0; i < sections_.size(); ++i) {
      const Section& s = sections_[i];
      // A size given in the Section replaces only the header field. The bytes laid out stay those
      // of data, which is how a test claims a size that the file cannot hold.
      header(static_cast<uint32_t>(i + 1), name_offsets[i], s.type, s.flags, offsets[i],
             s.size.value_or(s.data.size()), s.link, s.info, s.entsize);
    }
    header(shstrndx(), shstrtab_name, SHT_STRTAB, 0, names_offset, names.size(), 0, 0, 0);
    return b;
  }

  // Each word is put at the current end of the buffer, so the result is a run of 4-byte values in
  // the image's byte order, as SHT_GROUP and SHT_SYMTAB_SHNDX sections need.
  std::vector<uint8_t> words(std::initializer_list<uint32_t> values) const {
    std::vector<uint8_t> b;
    for (uint32_t v : values) put(b, b.size(), v, 4);
    return b;
  }

  struct Sym {
    uint32_t name;
    uint32_t value;
    uint32_t size;
    uint8_t info;
    uint16_t shndx;
  };
  // Starts with the 16 zero bytes of the null symbol, so the first symbol listed has index 1.
  std::vector<uint8_t> symbols(std::initializer_list<Sym> syms) const {
    std::vector<uint8_t> b(16, 0);
    for (const Sym& s : syms) {
      size_t at = b.size();
      put(b, at, s.name, 4);
      put(b, at + 4, s.value, 4);
      put(b, at + 8, s.size, 4);
      // The three puts have brought the buffer to at + 12, so these two bytes land at 12 and 13 as
      // st_info and st_other. Moving them ahead of the puts would misplace them.
      b.push_back(s.info);
      b.push_back(0);
      put(b, at + 14, s.shndx, 2);
    }
    return b;
  }

 private:
  bool big_;
  std::vector<Section> sections_;
};

// Copies by the string's length, so embedded NULs survive if the caller built the string with an
// explicit count, as in std::string("\0abc\0xyz", 8).
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Reads past the end are shortened rather than failed: two bytes asked for at the last byte return
// 1, and a read exactly at the end returns 0. Only an offset outside the image gives -1.
file_ptr image_pread(obx*, void* stream, void* buf, file_ptr nbytes, file_ptr offset) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(stream);
  if (offset < 0 || static_cast<size_t>(offset) > bytes->size()) return -1;
  size_t n = std::min(static_cast<size_t>(nbytes), bytes->size() - static_cast<size_t>(offset));
  memcpy(buf, bytes->data() + offset, n);
  return static_cast<file_ptr>(n);
}
// The closure, the fixture's byte vector, serves directly as the stream. The fixture keeps
// ownership, so closing frees nothing.
void* image_open(obx*, void* closure) { return closure; }
int image_close(obx*, void*) { return 0; }
// Supplies the file size, which is what lets the library refuse oversized tables before reading.
// Opening without this callback leaves the size unknown.
int image_stat(obx*, void* stream, struct stat* sb) {
  memset(sb, 0, sizeof(*sb));
  sb->st_size = static_cast<off_t>(static_cast<std::vector<uint8_t>*>(stream)->size());
  return 0;
}

// A file opened on a hand-made image, with its headers read into the
// per-file data the way the ELF reader leaves them.
class ElfFile : public testing::Test {
 protected:
  // The handler, the error code and the two lists are global and would otherwise carry over from
  // one test to the next.
  void SetUp() override {
    old_handler_ = obx_set_error_handler(capture);
    messages.clear();
    warnings.clear();
    obx_set_error(obx_error_no_error);
  }
  // The descriptor is null if a test never got a file open. It is closed while the capturing
  // handler is still installed, and only then is the previous handler put back.
  void TearDown() override {
    if (aobx_ != nullptr) obx_close_all_done(aobx_);
    obx_set_error_handler(old_handler_);
  }

  // An unmeasurable file is one whose size the library cannot learn.
  void open(const ElfImage& image, bool big = true, bool measurable = true) {
    // The stream is the address of bytes_, so this assignment replaces the contents under any
    // descriptor that is still open. A test that opens twice must close the first one before.
    bytes_ = image.build();
    // The name f.o is what the expected messages begin with.
    aobx_ = obx_openr_iovec("f.o", big ? "elf32-big" : "elf32-little", image_open, &bytes_,
                            image_pread, image_close, measurable ? image_stat : nullptr);
    ASSERT_NE(aobx_, nullptr);
    // The test vector has to be set before the per-file data is made, because making it goes
    // through the vector's back end for the object id.
    aobx_->target = big ? &big_vec : &little_vec;
    ASSERT_TRUE(obx_elf_make_object(aobx_));
    tdata_ = elf_file_data_of(aobx_);

    elf32_external_ehdr x_ehdr;
    // The first read after opening, so it takes the file header from offset 0.
    ASSERT_EQ(obx_bread(&x_ehdr, sizeof(x_ehdr), aobx_), 52);
    elf_swap_ehdr_in(aobx_, &x_ehdr, &tdata_->header);
    uint32_t count = tdata_->header.e_shnum;
    // The headers live in one arena array and the table holds pointers into it. The extra level
    // lets single entries be redirected to the copies embedded in the per-file data, as done
    // below.
    auto* headers = static_cast<elf_internal_section_header*>(
        obx_zalloc2(aobx_, count, sizeof(elf_internal_section_header)));
    tdata_->section_headers = static_cast<elf_internal_section_header**>(
        obx_zalloc2(aobx_, count, sizeof(elf_internal_section_header*)));
    tdata_->section_count = count;
    ASSERT_EQ(obx_seek(aobx_, tdata_->header.e_shoff, SEEK_SET), 0);
    // Relies on the seek just before: the headers are consumed one after another, with no seek
    // between them.
    for (uint32_t i = 0; i < count; ++i) {
      elf32_external_shdr x_shdr;
      ASSERT_EQ(obx_bread(&x_shdr, sizeof(x_shdr), aobx_), 40);
      elf_swap_shdr_in(aobx_, &x_shdr, &headers[i]);
      tdata_->section_headers[i] = &headers[i];
    }
    for (uint32_t i = 1; i < count; ++i) {
      elf_internal_section_header* h = tdata_->section_headers[i];
      // The first symbol table's header is copied into the per-file data, and the table entry then
      // points at the copy. From there on header(i) and &symtab_header are the same object, so a
      // change through one is seen through the other. Later symbol tables keep their plain
      // headers.
      if (h->sh_type == SHT_SYMTAB && tdata_->symtab_index == 0) {
        tdata_->symtab_index = i;
        tdata_->symtab_header = *h;
        tdata_->section_headers[i] = &tdata_->symtab_header;
        tdata_->strtab_index = h->sh_link;
      } else if (h->sh_type == SHT_SYMTAB_SHNDX) {
        // Redirected in the same way as the symbol table, so the extended index table is found
        // both by index and through the per-file data.
        tdata_->symtab_shndx_index = i;
        tdata_->symtab_shndx_header = *h;
        tdata_->section_headers[i] = &tdata_->symtab_shndx_header;
      }
    }
  }

  // The index is not checked; it must be below section_count.
  elf_internal_section_header* header(uint32_t index) { return tdata_->section_headers[index]; }

  // Makes the section of a header as the reader does, groups included.
  obx_section* make_section(uint32_t index, bool* group_ok = nullptr) {
    // Call it at most once for each index, since each call makes another section and redirects the
    // header to it. Group tests depend on the order of calls, because a member is linked to its
    // group at the moment it is made.
    elf_internal_section_header* hdr = header(index);
    const char* name =
        obx_elf_string_from_elf_section(aobx_, tdata_->header.e_shstrndx, hdr->sh_name);
    obx_section* sec = obx_make_section_anyway(aobx_, name);
    // Set before the header is copied, so the copy in the section's own record carries the link
    // too.
    hdr->section = sec;
    elf_section_info* info = elf_section_info_of(sec);
    info->header = *hdr;
    info->elf_index = static_cast<int32_t>(index);
    sec->size = hdr->sh_size;
    // Only the group section itself gets these flags. Members are recognised by SHF_GROUP in their
    // header, which the SHT_GROUP header in these images does not carry.
    if (hdr->sh_type == SHT_GROUP) sec->flags |= SEC_GROUP | SEC_EXCLUDE;
    if ((hdr->sh_flags & SHF_GROUP) != 0) {
      bool ok = setup_group(aobx_, hdr, sec);
      // Written only for members of a group. Callers therefore preset the opposite of what they
      // expect, so that a call that never got here cannot pass for the expected result.
      if (group_ok != nullptr) *group_ok = ok;
    }
    return sec;
  }

  obx_section* next_in_group(obx_section* sec) { return elf_section_info_of(sec)->next_in_group; }

  // Backs the open stream, so it must stay alive and in place until the descriptor is closed.
  std::vector<uint8_t> bytes_;
  obx* aobx_ = nullptr;
  elf_file_data* tdata_ = nullptr;
  obx_error_handler_type old_handler_ = nullptr;
};

// Both hashes are of 32 bits and can be followed by hand for "main". The System V one shifts by 4
// and adds the byte: 6d, 731, 7379, 737fe. The GNU one starts from 5381 (0x1505), which is why the
// empty name gives that value, and multiplies by 33 before adding each byte, keeping the low 32
// bits.
TEST(ElfHash, Vectors) {
  struct Case {
    const char* name;
    uint32_t elf;
    uint32_t gnu;
  } cases[] = {
      {"printf", 0x077905a6, 0x156b2bb8},
      {"main", 0x000737fe, 0x7c9a7f6a},
      {"", 0, 0x1505},
      {"__libc_start_main", 0x0177ff8e, 0xf63d4e2e},
      // Long enough for the top bits to fold back in.
      {"_ZN4core3fmt5write17h0123456789abcdefE", 0x04a40a75, 0xd3c08bda},
      // Bytes are taken unsigned.
      {"\xff\xfe\x80" "abcdefgh", 0x0995daa8, 0xee6d2886},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(obx_elf_hash(c.name), c.elf) << c.name;
    EXPECT_EQ(obx_elf_gnu_hash(c.name), c.gnu) << c.name;
  }
}

// Returns what the command printed. The status is the raw one from pclose, so 0 means a normal
// exit with code 0, and -1 stands for a pipe that could not be opened. Commands add 2>&1 so that
// error text is returned as well.
std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// The hash sections that ld.lld builds agree with both hashes: .gnu.hash
// stores each hash with its low bit as the chain end, and .hash chains each
// symbol from the bucket of its hash.
TEST(ElfHash, AgreesWithTheHashSectionsOfALinker) {
  // mkdtemp replaces the six X characters in place, so it needs a writable string.
  std::string tmpl = (fs::temp_directory_path() / "obx-elf-hash-XXXXXX").string();
  std::string dir = mkdtemp(tmpl.data());
  const std::vector<std::string> names = {"printf", "main", "__libc_start_main", "a",
                                          "_ZN4core3fmt5write17h0123456789abcdefE"};
  // Each name becomes a global label. All of them share the address of the single instruction
  // added after the loop, which is enough to get them into the dynamic symbol table.
  std::string source;
  for (const std::string& n : names) source += ".globl " + n + "\n" + n + ":\n";
  source += "blr\n";
  FILE* f = fopen((dir + "/a.s").c_str(), "w");
  fputs(source.c_str(), f);
  fclose(f);
  std::string llvm = LLVM_BIN;
  int status;
  run(llvm + "/llvm-mc -triple=powerpc-unknown-linux-gnu -filetype=obj " + dir + "/a.s -o " +
          dir + "/a.o 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  // Both hash styles are requested, so that one shared object can check both functions.
  run(llvm + "/ld.lld -m elf32ppc -shared --hash-style=both " + dir + "/a.o -o " + dir +
          "/a.so 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  std::string out = run(llvm + "/llvm-readobj --dyn-syms --hash-table --gnu-hash-table " + dir +
                            "/a.so 2>&1",
                        &status);
  // The output is already in memory, so the directory goes before the assertion, which would leave
  // the function on failure.
  fs::remove_all(dir);
  ASSERT_EQ(status, 0) << out;

  // Dynamic symbol names in table order.
  std::vector<std::string> dynsyms;
  std::istringstream lines(out);
  std::string line;
  std::vector<uint32_t> buckets, chains, values;
  size_t first_hashed = 0;
  // Parses the list behind the opening bracket. Base 0 lets stoul take decimal and 0x forms alike,
  // and it stops at the closing bracket of the last item: "[1, 0x2F]" gives 1 and 47.
  auto numbers = [](const std::string& l) {
    std::vector<uint32_t> v;
    std::string list = l.substr(l.find('[') + 1);
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) v.push_back(static_cast<uint32_t>(std::stoul(item, nullptr, 0)));
    return v;
  };
  bool in_sysv = false;
  while (std::getline(lines, line)) {
    size_t at = line.find_first_not_of(' ');
    // Keeps the text up to the last " (", so "Name: main (8)" gives "main". The null symbol comes
    // out as an empty name and is kept, so that positions in dynsyms equal symbol indices.
    if (at != std::string::npos && line.compare(at, 6, "Name: ") == 0) {
      std::string name = line.substr(at + 6);
      dynsyms.push_back(name.substr(0, name.rfind(" (")));
    }
    // The searched text also matches the heading of the GNU table. The flag is needed because both
    // tables print a line of buckets, and only those of .hash are wanted.
    if (line.find("HashTable {") != std::string::npos) in_sysv = line.find("Gnu") == std::string::npos;
    if (line.find("Buckets: [") != std::string::npos) {
      if (in_sysv) buckets = numbers(line);
    }
    if (line.find("Chains: [") != std::string::npos) chains = numbers(line);
    if (line.find("Values: [") != std::string::npos) values = numbers(line);
    if (line.find("First Hashed Symbol Index: ") != std::string::npos)
      first_hashed = std::stoul(line.substr(line.find(": ") + 2));
  }
  // One more than the names, for the null symbol.
  ASSERT_EQ(dynsyms.size(), names.size() + 1);
  ASSERT_FALSE(buckets.empty());
  ASSERT_EQ(values.size(), dynsyms.size() - first_hashed);
  // .gnu.hash covers only the symbols from first_hashed on, so values[0] belongs to that symbol.
  // Bit 0 is masked on both sides because the table uses it as the end mark and does not store the
  // hash's own bit.
  for (size_t i = first_hashed; i < dynsyms.size(); ++i)
    EXPECT_EQ(values[i - first_hashed] & ~1u, obx_elf_gnu_hash(dynsyms[i].c_str()) & ~1u)
        << dynsyms[i];
  // Starts behind the null symbol, whose index 0 ends a chain. Reaching index i from the bucket of
  // its hash proves that the hash picks the bucket the linker chose.
  for (size_t i = 1; i < dynsyms.size(); ++i) {
    uint32_t index = buckets[obx_elf_hash(dynsyms[i].c_str()) % buckets.size()];
    // Bounds the walk by the length of the chain table, so a malformed chain that loops ends in a
    // failed expectation and not in a hang.
    size_t steps = 0;
    while (index != 0 && index != i && steps++ < chains.size()) index = chains[index];
    EXPECT_EQ(index, i) << dynsyms[i] << " is not on the chain of its bucket";
  }
}

// Works on a bare descriptor with no file behind it; a target is set because obx_elf_make_object
// needs its back end.
TEST(ElfFileData, AllocationStampsTheRecord) {
  obx* aobx = _obx_new_obx();
  aobx->target = &big_vec;
  // Asks for 64 bytes more than the generic record, as a back end with a larger record of its own
  // would.
  ASSERT_TRUE(obx_elf_allocate_object(aobx, sizeof(elf_file_data) + 64, 19));
  elf_file_data* t = elf_file_data_of(aobx);
  EXPECT_EQ(t->object_id, 19u);
  // All ones marks the size as not yet computed. A zero could not be told from a computed size of
  // zero.
  EXPECT_EQ(t->program_header_size, ~obx_size_type{0});
  EXPECT_EQ(t->section_count, 0u);
  EXPECT_EQ(t->group_count, 0);
  const auto* tail = reinterpret_cast<const uint8_t*>(t + 1);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(tail[i], 0) << "a back end's tail is zeroed too";

  // Dropping the pointer shows that the next call really attaches a new record. The old one is
  // arena memory and goes with the descriptor.
  aobx->private_data = nullptr;
  ASSERT_TRUE(obx_elf_make_object(aobx));
  EXPECT_EQ(elf_file_data_of(aobx)->object_id, bed.private_data_id);

  aobx->private_data = nullptr;
  ASSERT_TRUE(obx_elf_mkcorefile(aobx)) << "a core file gets an object's data";
  EXPECT_EQ(elf_file_data_of(aobx)->object_id, bed.private_data_id);
  _obx_delete_obx(aobx);
}

std::vector<std::string> assertions;
// Keeps only the source name, the one argument the test below compares.
void capture_assertion(const char*, const char*, const char* file, int) {
  assertions.push_back(file);
}

// A size of 8 cannot hold the generic record. The call reports an assertion and still succeeds,
// and object_id, the last field of the record, must be readable afterwards.
TEST(ElfFileData, ATooSmallRecordIsAnAssertionButStillWhole) {
  obx* aobx = _obx_new_obx();
  assertions.clear();
  obx_assert_handler_type old = obx_set_assert_handler(capture_assertion);
  ASSERT_TRUE(obx_elf_allocate_object(aobx, 8, 31));
  // The previous handler is restored before the first check that can leave the function.
  obx_set_assert_handler(old);
  ASSERT_EQ(assertions.size(), 1u);
  EXPECT_EQ(assertions[0], "/amiga/Morlane/tarvik/repo/obx/elf");
  EXPECT_EQ(elf_file_data_of(aobx)->object_id, 31u) << "written inside the record";
  _obx_delete_obx(aobx);
}

// A string table without a final NUL, a symbol string table and names.
ElfImage string_image(bool big = true) {
  // The .strtab contents are 8 bytes, given by count because they begin with a NUL: "abc" at 1,
  // its NUL at 4, "xyz" at 5 to 7 with nothing behind it. The sections have indices 1 and 2, the
  // name table is 3, and the section count is 4.
  ElfImage image(big);
  image.add({.name = ".strtab", .type = SHT_STRTAB, .data = bytes_of(std::string("\0abc\0xyz", 8))});
  image.add({.name = ".empty", .type = SHT_STRTAB, .data = {}});
  return image;
}

TEST_F(ElfFile, StringLookups) {
  open(string_image());
  EXPECT_STREQ(obx_elf_string_from_elf_section(aobx_, 1, 1), "abc");
  EXPECT_STREQ(obx_elf_string_from_elf_section(aobx_, 1, 5), "xyz");
  EXPECT_STREQ(obx_elf_string_from_elf_section(aobx_, 1, 7), "z") << "ended by the added NUL";
  // An offset may point into the middle of a string and yields its tail.
  EXPECT_STREQ(obx_elf_string_from_elf_section(aobx_, 1, 3), "c");
  EXPECT_STREQ(obx_elf_string_from_elf_section(aobx_, 3, 1), ".strtab");
  EXPECT_TRUE(messages.empty());

  // Offset 0 needs no table at all.
  EXPECT_STREQ(obx_elf_string_from_elf_section(aobx_, 99, 0), "");
  EXPECT_EQ(obx_elf_string_from_elf_section(aobx_, 99, 1), nullptr);
  EXPECT_EQ(obx_elf_string_from_elf_section(aobx_, 4, 1), nullptr) << "index == section count";
  EXPECT_EQ(obx_elf_string_from_elf_section(aobx_, 2, 1), nullptr) << "empty table";
  EXPECT_TRUE(messages.empty()) << "those fail silently";

  // Offset 8 equals the table's size and is the first one refused. The NUL added in memory does
  // not widen the valid range.
  EXPECT_EQ(obx_elf_string_from_elf_section(aobx_, 1, 8), nullptr);
  EXPECT_EQ(obx_elf_string_from_elf_section(aobx_, 1, 0xffffffff), nullptr);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "f.o: invalid string offset 8 >= 8 for section `.strtab'");
  EXPECT_EQ(messages[1], "f.o: invalid string offset 4294967295 >= 8 for section `.strtab'");

  // The contents are loaded once.
  EXPECT_EQ(obx_elf_get_str_section(aobx_, 1), reinterpret_cast<char*>(header(1)->contents));
  EXPECT_EQ(obx_elf_get_str_section(aobx_, 1), obx_elf_get_str_section(aobx_, 1));
}

// The report of a bad offset names the table, and that name is itself a lookup that can fail. Here
// both names are bad, which checks that the chain of lookups ends instead of recursing for ever.
TEST_F(ElfFile, TheNameTableNamesItselfWhenItsOwnNameIsBad) {
  open(string_image(false), false);
  uint32_t shstrndx = tdata_->header.e_shstrndx;
  header(shstrndx)->sh_name = 500;
  header(1)->sh_name = 400;
  // Offset 9 is too large for the 8-byte .strtab. Naming that section looks up offset 400, which
  // fails too, and naming .shstrtab for that report looks up 500. There the fixed text `.shstrtab'
  // ends the chain. The innermost report comes out first, and each failed name prints as (null).
  EXPECT_EQ(obx_elf_string_from_elf_section(aobx_, 1, 9), nullptr);
  ASSERT_EQ(messages.size(), 3u);
  // The section's own name is out of range, and so is the table's.
  EXPECT_EQ(messages[0], "f.o: invalid string offset 500 >= 26 for section `.shstrtab'");
  EXPECT_EQ(messages[1], "f.o: invalid string offset 400 >= 26 for section `(null)'");
  EXPECT_EQ(messages[2], "f.o: invalid string offset 9 >= 8 for section `(null)'");
}

TEST_F(ElfFile, StringTablesBeyondTheFileAreRefusedBeforeAllocating) {
  ElfImage image(true);
  // The header claims nearly 2 GiB in a file of a few hundred bytes.
  image.add({.name = ".strtab", .type = SHT_STRTAB, .data = bytes_of("\0a"), .size = 0x7ffffff0});
  open(image);
  EXPECT_EQ(obx_elf_get_str_section(aobx_, 1), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
  // Clearing the size makes the table look empty, so the next lookup fails without another read
  // and without a message.
  EXPECT_EQ(header(1)->sh_size, 0u) << "not tried again";
  EXPECT_EQ(obx_elf_string_from_elf_section(aobx_, 1, 1), nullptr);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ElfFile, StringTablesMustLieInsideTheMember) {
  open(string_image());
  // The table lies inside the host file but beyond the end of the member
  // that this descriptor stands for.
  obx_archive_member_data member{};
  // The 8-byte table starts 4 bytes before the end of the member, so its second half lies outside.
  member.parsed_size = header(1)->sh_offset + 4;
  aobx_->member_data = &member;
  EXPECT_EQ(obx_elf_get_str_section(aobx_, 1), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
  // The record is a local of this test, and the descriptor is closed only in TearDown, after the
  // local is gone.
  aobx_->member_data = nullptr;
}

TEST_F(ElfFile, ShortStringTableRead) {
  ElfImage image(true);
  image.add({.name = ".strtab", .type = SHT_STRTAB, .data = bytes_of("\0a")});
  open(image, true, false);
  // Nothing is refused ahead of a read whose file size is unknown; the read
  // itself comes up short.
  header(1)->sh_offset = static_cast<file_ptr>(bytes_.size()) - 1;
  // The table starts at the file's last byte, so of the two bytes claimed only one can be read.
  header(1)->sh_size = 2;
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_elf_get_str_section(aobx_, 1), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
  EXPECT_EQ(header(1)->sh_size, 0u);
}

// Symbols: [1] local object "abc", [2] unnamed section symbol of .strtab,
// [3] global function "xyz" in the absolute section, [4] extended index.
ElfImage symbol_image(bool big, bool with_shndx) {
  // Sections get the indices .strtab 1, .symtab 2 and, if wanted, .symtab_shndx 3; the link fields
  // below rely on them. With the null symbol the table holds five symbols.
  ElfImage image(big);
  image.add({.name = ".strtab", .type = SHT_STRTAB, .data = bytes_of(std::string("\0abc\0xyz\0", 9))});
  std::vector<uint8_t> syms = image.symbols({
      {1, 0x10, 4, elf_st_info(STB_LOCAL, STT_OBJECT), 1},
      {0, 0, 0, elf_st_info(STB_LOCAL, STT_SECTION), 1},
      {5, 0x80000000, 8, elf_st_info(STB_GLOBAL, STT_FUNC), 0xfff1},
      {0, 0, 0, elf_st_info(STB_GLOBAL, STT_NOTYPE), 0xffff},
  });
  // The info field of a symbol table is the index of its first non-local symbol, here 3.
  image.add({.name = ".symtab", .type = SHT_SYMTAB, .data = syms, .link = 1, .info = 3,
             .entsize = 16});
  // One word for each symbol, the null symbol included. Only symbol 4 carries the escape 0xffff,
  // so only its word is used.
  if (with_shndx)
    image.add({.name = ".symtab_shndx", .type = SHT_SYMTAB_SHNDX,
               .data = image.words({0, 0, 0, 0, 0x12345}), .link = 2, .entsize = 4});
  return image;
}

TEST_F(ElfFile, SymbolsWithExtendedIndices) {
  for (bool big : {true, false}) {
    SCOPED_TRACE(big ? "big" : "little");
    // The second round reuses the fixture, and opening replaces the bytes that the first
    // descriptor reads from.
    if (aobx_ != nullptr) obx_close_all_done(aobx_);
    open(symbol_image(big, true), big);
    // With no buffers passed the result is a host array, which is why the test frees it.
    elf_internal_symbol* syms = obx_elf_get_elf_syms(aobx_, &tdata_->symtab_header, 5, 0,
                                                     nullptr, nullptr, nullptr);
    ASSERT_NE(syms, nullptr);
    EXPECT_EQ(syms[1].st_name, 1u);
    EXPECT_EQ(syms[1].st_value, 0x10u);
    EXPECT_EQ(syms[1].st_shndx, 1u);
    EXPECT_EQ(syms[3].st_value, 0x80000000u);
    EXPECT_EQ(syms[3].st_shndx, SHN_ABS);
    EXPECT_EQ(syms[4].st_shndx, 0x12345u);
    free(syms);

    // From a first index on, into the caller's buffers.
    elf_internal_symbol mine[2];
    // Two external symbols of 16 bytes each. Reading from index 3 puts symbol 3 in mine[0] and
    // symbol 4 in mine[1], so the index table has to be read from its word 3 as well.
    uint8_t ext[32];
    elf_external_sym_shndx shndx[2];
    EXPECT_EQ(obx_elf_get_elf_syms(aobx_, &tdata_->symtab_header, 2, 3, mine, ext, shndx), mine);
    EXPECT_EQ(mine[0].st_name, 5u);
    EXPECT_EQ(mine[1].st_shndx, 0x12345u);
    EXPECT_EQ(obx_elf_get_elf_syms(aobx_, &tdata_->symtab_header, 0, 3, mine, ext, shndx), mine)
        << "nothing to read";

    // The index table belongs to the file's own symbol table only.
    elf_internal_section_header copy = tdata_->symtab_header;
    messages.clear();
    EXPECT_EQ(obx_elf_get_elf_syms(aobx_, &copy, 1, 4, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(messages.size(), 1u);
  }
}

TEST_F(ElfFile, EscapeWithoutTheIndexTable) {
  open(symbol_image(true, false));
  // Symbols 1 to 3 hold no escape, so the absence of the index table does not matter to them.
  elf_internal_symbol* first =
      obx_elf_get_elf_syms(aobx_, &tdata_->symtab_header, 3, 1, nullptr, nullptr, nullptr);
  EXPECT_NE(first, nullptr);
  free(first);
  EXPECT_TRUE(messages.empty());
  elf_internal_symbol* syms =
      obx_elf_get_elf_syms(aobx_, &tdata_->symtab_header, 4, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(syms, nullptr);
  ASSERT_EQ(messages.size(), 1u);
  // The number is the index in the table: the symbol is at position 3 of the batch, which began at
  // index 1.
  EXPECT_EQ(messages[0], "f.o symbol number 4 references nonexistent SHT_SYMTAB_SHNDX section");

}

TEST_F(ElfFile, SymbolCountsBeyondTheFileAreRefused) {
  open(symbol_image(true, true));
  obx_set_error(obx_error_no_error);
  // 0x10000000 symbols of 16 bytes come to 4 GiB.
  EXPECT_EQ(obx_elf_get_elf_syms(aobx_, &tdata_->symtab_header, 0x10000000, 0, nullptr, nullptr,
                                 nullptr),
            nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
  // With a 64-bit size_t the starting byte offset, about 2^61 times 16, does not fit in 64 bits,
  // so this checks that the product is not allowed to wrap into a small, acceptable one.
  EXPECT_EQ(obx_elf_get_elf_syms(aobx_, &tdata_->symtab_header, 1, SIZE_MAX / 8, nullptr,
                                 nullptr, nullptr),
            nullptr);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ElfFile, SymbolNames) {
  open(symbol_image(true, true));
  elf_internal_symbol* syms =
      obx_elf_get_elf_syms(aobx_, &tdata_->symtab_header, 5, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(syms, nullptr);
  const elf_internal_section_header* symtab = &tdata_->symtab_header;
  EXPECT_STREQ(obx_elf_sym_name(aobx_, symtab, &syms[1], nullptr), "abc");
  EXPECT_STREQ(obx_elf_sym_name(aobx_, symtab, &syms[2], nullptr), ".strtab")
      << "an unnamed section symbol takes its section's name";
  EXPECT_STREQ(obx_elf_sym_name(aobx_, symtab, &syms[3], nullptr), "xyz");
  EXPECT_STREQ(obx_elf_sym_name(aobx_, symtab, &syms[4], nullptr), "");
  // Symbol 4 has an empty name and is no section symbol. The name of the section passed in
  // replaces the empty one.
  obx_section* sec = obx_make_section_anyway(aobx_, ".named");
  EXPECT_STREQ(obx_elf_sym_name(aobx_, symtab, &syms[4], sec), ".named");

  elf_internal_symbol bad = syms[1];
  bad.st_name = 100;
  // A failed lookup is not treated as an empty name: the section passed in is not used, and the
  // caller gets a printable string and not a null pointer.
  EXPECT_STREQ(obx_elf_sym_name(aobx_, symtab, &bad, sec), "(null)");
  EXPECT_EQ(messages.size(), 1u);
  bad = syms[2];
  bad.st_shndx = SHN_ABS;
  EXPECT_STREQ(obx_elf_sym_name(aobx_, symtab, &bad, nullptr), "") << "no such section";
  free(syms);
}

// A COMDAT group "sig" of .text.sig and .data.sig with its relocation
// section, before the symbol table that names it.
struct GroupLayout {
  // ELF indices of the sections that group_image adds.
  uint32_t group, text, data, rela, symtab, strtab;
};

// Extra members are added to the group's words as given, valid or not. A group_size changes only
// the size in the group's header, not its contents.
ElfImage group_image(GroupLayout* l, std::vector<uint32_t> extra_members = {},
                     std::optional<uint64_t> group_size = std::nullopt) {
  ElfImage image(true);
  // Indices are fixed by the order of the adds below.
  l->group = 1;
  l->text = 2;
  l->data = 3;
  l->rela = 4;
  l->symtab = 5;
  l->strtab = 6;
  // The first word holds the flags and the others are section indices: four words, 16 bytes, when
  // there are no extra members.
  std::vector<uint32_t> words = {GRP_COMDAT, l->text, l->data, l->rela};
  words.insert(words.end(), extra_members.begin(), extra_members.end());
  std::vector<uint8_t> contents;
  for (uint32_t w : words) image.put(contents, contents.size(), w, 4);
  // The signature is found through link and info: symbol 1 of the symbol table, whose name "sig"
  // lies at offset 1 of .strtab.
  image.add({.name = ".group", .type = SHT_GROUP, .data = contents, .link = l->symtab, .info = 1,
             .entsize = 4, .size = group_size});
  image.add({.name = ".text.sig", .flags = SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP,
             .data = {0, 0, 0, 0}});
  image.add({.name = ".data.sig", .flags = SHF_ALLOC | SHF_WRITE | SHF_GROUP, .data = {1}});
  image.add({.name = ".rela.text.sig", .type = SHT_RELA, .flags = SHF_GROUP,
             .data = std::vector<uint8_t>(12), .link = l->symtab, .info = l->text, .entsize = 12});
  image.add({.name = ".symtab", .type = SHT_SYMTAB,
             .data = image.symbols({{1, 0, 0, elf_st_info(STB_LOCAL, STT_NOTYPE), 2}}),
             .link = l->strtab, .info = 2, .entsize = 16});
  image.add({.name = ".strtab", .type = SHT_STRTAB, .data = bytes_of(std::string("\0sig\0", 5))});
  return image;
}

TEST_F(ElfFile, GroupMembersFormACircle) {
  GroupLayout l;
  open(group_image(&l));
  // The group's section is made before its members, so that it can be linked and flagged when the
  // first member is set up. A test below covers the other order.
  obx_section* group = make_section(l.group);
  obx_section* text = make_section(l.text);
  // The group headers are examined when the first member asks for its group, which takes the count
  // from 0 to 1.
  ASSERT_EQ(tdata_->group_count, 1);
  EXPECT_EQ(tdata_->group_headers[0], header(l.group));
  EXPECT_STREQ(elf_section_info_of(text)->group_name, "sig");
  EXPECT_EQ(next_in_group(text), text) << "the first member is a circle of one";
  EXPECT_EQ(next_in_group(group), text);
  EXPECT_NE(group->flags & SEC_LINK_ONCE, 0u) << "COMDAT";
  EXPECT_EQ(group->flags & SEC_LINK_DUPLICATES, SEC_LINK_DUPLICATES_DISCARD);

  // The new member is inserted into the circle, which now runs from text to data and back to text.
  obx_section* data = make_section(l.data);
  EXPECT_STREQ(elf_section_info_of(data)->group_name, "sig");
  EXPECT_EQ(next_in_group(text), data);
  EXPECT_EQ(next_in_group(data), text);
  EXPECT_EQ(next_in_group(group), data) << "the group points at its newest member";
  EXPECT_TRUE(messages.empty());

  // The group contents are now entries: flags, then member headers.
  const auto* entries = reinterpret_cast<const elf_group_entry*>(header(l.group)->contents);
  // Each 4-byte word of the file has become an 8-byte entry, so the 16 bytes of contents now take
  // 32 in memory.
  EXPECT_EQ(entries[0].flags, GRP_COMDAT);
  EXPECT_EQ(entries[1].shdr, header(l.text));
  EXPECT_EQ(entries[3].shdr, header(l.rela));

  EXPECT_TRUE(obx_elf_is_group_section(aobx_, text));
  EXPECT_TRUE(obx_elf_is_group_section(aobx_, group));
  obx_section* other = obx_make_section_anyway(aobx_, ".other");
  EXPECT_FALSE(obx_elf_is_group_section(aobx_, other));
  EXPECT_FALSE(obx_elf_is_group_section(aobx_, obx_abs_section_ptr));

  // Members learn their group; the relocation member has no section and
  // takes its word out of the group's size.
  EXPECT_TRUE(_obx_elf_setup_sections(aobx_));
  EXPECT_EQ(elf_section_info_of(text)->group_section, group);
  EXPECT_EQ(elf_section_info_of(data)->group_section, group);
  // The four words were 16 bytes; leaving out the relocation section's word gives 12.
  EXPECT_EQ(group->size, 12u);
  EXPECT_TRUE(messages.empty());
}

// Setting up the member finds the group's header but no section behind it yet. The member still
// forms its circle, while the group section gets neither the link nor the link-once flag, and
// making it later does not add them.
TEST_F(ElfFile, GroupSectionMadeAfterItsMember) {
  GroupLayout l;
  open(group_image(&l));
  obx_section* text = make_section(l.text);
  obx_section* group = make_section(l.group);
  EXPECT_EQ(group->flags & SEC_LINK_ONCE, 0u);
  EXPECT_EQ(next_in_group(text), text);
  EXPECT_EQ(next_in_group(group), nullptr) << "the group section came after its member";
}

TEST_F(ElfFile, UnknownMembersAndBadIndices) {
  GroupLayout l;
  // One member index beyond the file, one section that is never made.
  open(group_image(&l, {99, 7}));
  // Index 7 is the name table, which follows the six added sections. It is a valid header for
  // which no section is made, so only 99 is reported at this stage.
  obx_section* group = make_section(l.group);
  obx_section* text = make_section(l.text);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "f.o: invalid SHT_GROUP entry");
  const auto* entries = reinterpret_cast<const elf_group_entry*>(header(l.group)->contents);
  // The four regular words take entries 0 to 3, so the first extra member is entry 4.
  EXPECT_EQ(entries[4].shdr, header(0)) << "a bad index becomes header 0";

  make_section(l.data);
  // The number in brackets matches the header's type: 0 for the null header and 3 for SHT_STRTAB.
  // The relocation member has no section either, but it is expected and not reported.
  EXPECT_FALSE(_obx_elf_setup_sections(aobx_));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1], "f.o: unknown [0] section `' in group [.group]");
  EXPECT_EQ(messages[2], "f.o: unknown [3] section `.shstrtab' in group [.group]");
  // The failure does not undo the rest: members that could be resolved still learn their group.
  EXPECT_EQ(elf_section_info_of(text)->group_section, group);
}

TEST_F(ElfFile, GroupOfFlagsOnlyIsNotUsable) {
  GroupLayout l;
  // A size of 4 leaves only the flags word, so the group has no members to offer.
  open(group_image(&l, {}, 4));
  make_section(l.group);
  bool ok = false;
  // Finding no group is reported but is not a failure, and the member stays outside any circle.
  obx_section* text = make_section(l.text, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(tdata_->group_count, -1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "f.o: no group info for section .text.sig");
  EXPECT_EQ(next_in_group(text), nullptr);
  EXPECT_TRUE(_obx_elf_setup_sections(aobx_));
}

TEST_F(ElfFile, CorruptGroupSizeIsRefusedBeforeAllocating) {
  GroupLayout l;
  // The claimed size is far beyond the file, and it fails the member that first asks for the
  // groups.
  open(group_image(&l, {}, 0x7ffffff0));
  make_section(l.group);
  bool ok = true;
  make_section(l.text, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "f.o: Corrupt size field in group section header: 0x7ffffff0");

  // Later members find no usable contents and no group.
  messages.clear();
  ok = false;
  make_section(l.data, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(messages, std::vector<std::string>{"f.o: no group info for section .data.sig"});
  EXPECT_TRUE(_obx_elf_setup_sections(aobx_));
}

TEST_F(ElfFile, GroupWhoseContentsCannotBeReadFails) {
  GroupLayout l;
  open(group_image(&l));
  // Only 8 of the group's 16 bytes are left before the end of the file, so the header looks
  // plausible but the read falls short.
  header(l.group)->sh_offset = static_cast<file_ptr>(bytes_.size()) - 8;
  bool ok = true;
  make_section(l.text, &ok);
  EXPECT_FALSE(ok);
}

TEST_F(ElfFile, GroupSignatureMustComeFromASymbolTable) {
  GroupLayout l;
  open(group_image(&l));
  EXPECT_STREQ(group_signature(aobx_, header(l.group)), "sig");
  // The checks work on a copy, so the file's own group header stays intact until it is changed on
  // purpose below.
  elf_internal_section_header bad = *header(l.group);
  bad.sh_link = l.strtab;
  EXPECT_EQ(group_signature(aobx_, &bad), nullptr);
  bad.sh_link = 99;
  EXPECT_EQ(group_signature(aobx_, &bad), nullptr);
  bad.sh_link = l.symtab;
  // The symbol table holds two symbols, the null one and the signature.
  bad.sh_info = 50;
  EXPECT_EQ(group_signature(aobx_, &bad), nullptr) << "no such symbol";

  // Now the real header is changed, to show that a missing signature also fails the setup of a
  // member.
  header(l.group)->sh_link = l.strtab;
  bool ok = true;
  make_section(l.text, &ok);
  EXPECT_FALSE(ok) << "a member of a group without signature fails";
}

TEST_F(ElfFile, LinkOrderLinks) {
  ElfImage image(true);
  image.add({.name = ".text", .flags = SHF_ALLOC | SHF_EXECINSTR, .data = {0, 0, 0, 0}});
  image.add({.name = ".ARM.exidx", .flags = SHF_ALLOC | SHF_LINK_ORDER, .data = {0}, .link = 1});
  image.add({.name = ".unlinked", .flags = SHF_ALLOC | SHF_LINK_ORDER, .data = {0}});
  // Index 5 is the name table, behind the four added sections. It exists as a header but has no
  // section, so there is nothing to link to.
  image.add({.name = ".badlink", .flags = SHF_ALLOC | SHF_LINK_ORDER, .data = {0}, .link = 5});
  open(image);
  obx_section* text = make_section(1);
  obx_section* exidx = make_section(2);
  obx_section* unlinked = make_section(3);
  obx_section* badlink = make_section(4);

  EXPECT_FALSE(_obx_elf_setup_sections(aobx_));
  EXPECT_EQ(elf_section_info_of(exidx)->linked_to, text);
  EXPECT_EQ(elf_section_info_of(unlinked)->linked_to, nullptr);
  EXPECT_EQ(elf_section_info_of(badlink)->linked_to, nullptr);
  // The missing link goes to the back end's handler as a warning, while the wrong index goes to
  // the general handler.
  EXPECT_EQ(warnings,
            std::vector<std::string>{"f.o: warning: sh_link not set for section `.unlinked'"});
  EXPECT_EQ(messages,
            std::vector<std::string>{"f.o: sh_link [5] in section `.badlink' is incorrect"});
}

// Writes each record out and reads it back, and also looks at some raw bytes, because a mistake
// made alike in both directions would survive the round trip.
TEST(ElfVersions, RecordsRoundTripInBothOrders) {
  for (const obx_target* vec : {&big_vec, &little_vec}) {
    bool big = vec == &big_vec;
    SCOPED_TRACE(big ? "big" : "little");
    obx* aobx = _obx_new_obx();
    aobx->target = vec;
    // Assembles n bytes into a number without using the library's accessors. It goes from the most
    // significant byte down, so little-endian data is read from its last byte to its first.
    auto at = [big](const void* p, size_t n) {
      const auto* b = static_cast<const uint8_t*>(p);
      uint64_t v = 0;
      for (size_t i = 0; i < n; ++i) v = (v << 8) | b[big ? i : n - 1 - i];
      return v;
    };

    elf_internal_verdef vd{};
    vd.vd_version = VER_DEF_CURRENT;
    vd.vd_flags = VER_FLG_BASE;
    // The top bit is set and the two bytes differ, so a wrong byte order or a sign extension would
    // show.
    vd.vd_ndx = 0x8002;
    vd.vd_cnt = 2;
    vd.vd_hash = 0x0fedcba9;
    vd.vd_aux = 20;
    vd.vd_next = 0x1c;
    elf_external_verdef xvd;
    _obx_elf_swap_verdef_out(aobx, &vd, &xvd);
    EXPECT_EQ(at(xvd.vd_ndx, 2), 0x8002u);
    // Four 2-byte fields precede the hash, which puts it at offset 8.
    EXPECT_EQ(at(reinterpret_cast<uint8_t*>(&xvd) + 8, 4), 0x0fedcba9u) << "vd_hash at 8";
    EXPECT_EQ(at(reinterpret_cast<uint8_t*>(&xvd) + 16, 4), 0x1cu) << "vd_next at 16";
    elf_internal_verdef vd2{};
    // Set before the record is read in, to prove that the swap fills only the fields that exist in
    // the file.
    vd2.vd_nodename = "kept";
    _obx_elf_swap_verdef_in(aobx, &xvd, &vd2);
    EXPECT_EQ(vd2.vd_version, vd.vd_version);
    EXPECT_EQ(vd2.vd_flags, vd.vd_flags);
    EXPECT_EQ(vd2.vd_ndx, vd.vd_ndx);
    EXPECT_EQ(vd2.vd_cnt, vd.vd_cnt);
    EXPECT_EQ(vd2.vd_hash, vd.vd_hash);
    EXPECT_EQ(vd2.vd_aux, vd.vd_aux);
    EXPECT_EQ(vd2.vd_next, vd.vd_next);
    EXPECT_STREQ(vd2.vd_nodename, "kept") << "memory-only fields are left alone";

    elf_internal_verdaux vda{.vda_name = 0x12, .vda_next = 8};
    elf_external_verdaux xvda;
    _obx_elf_swap_verdaux_out(aobx, &vda, &xvda);
    elf_internal_verdaux vda2{};
    _obx_elf_swap_verdaux_in(aobx, &xvda, &vda2);
    EXPECT_EQ(vda2.vda_name, 0x12u);
    EXPECT_EQ(vda2.vda_next, 8u);
    EXPECT_EQ(at(xvda.vda_next, 4), 8u);

    elf_internal_verneed vn{};
    vn.vn_version = VER_NEED_CURRENT;
    vn.vn_cnt = 3;
    vn.vn_file = 0x44;
    vn.vn_aux = 16;
    vn.vn_next = 0x30;
    elf_external_verneed xvn;
    _obx_elf_swap_verneed_out(aobx, &vn, &xvn);
    EXPECT_EQ(at(reinterpret_cast<uint8_t*>(&xvn) + 4, 4), 0x44u) << "vn_file at 4";
    elf_internal_verneed vn2{};
    _obx_elf_swap_verneed_in(aobx, &xvn, &vn2);
    EXPECT_EQ(vn2.vn_version, 1);
    EXPECT_EQ(vn2.vn_cnt, 3);
    EXPECT_EQ(vn2.vn_file, 0x44u);
    EXPECT_EQ(vn2.vn_aux, 16u);
    EXPECT_EQ(vn2.vn_next, 0x30u);

    elf_internal_vernaux vna{};
    vna.vna_hash = 0x0d696910;
    vna.vna_flags = VER_FLG_WEAK;
    vna.vna_other = 0x8003;
    vna.vna_name = 0x55;
    vna.vna_next = 0;
    elf_external_vernaux xvna;
    _obx_elf_swap_vernaux_out(aobx, &vna, &xvna);
    EXPECT_EQ(at(reinterpret_cast<uint8_t*>(&xvna) + 6, 2), 0x8003u) << "vna_other at 6";
    elf_internal_vernaux vna2{};
    _obx_elf_swap_vernaux_in(aobx, &xvna, &vna2);
    EXPECT_EQ(vna2.vna_hash, vna.vna_hash);
    EXPECT_EQ(vna2.vna_flags, vna.vna_flags);
    EXPECT_EQ(vna2.vna_other, vna.vna_other);
    EXPECT_EQ(vna2.vna_name, vna.vna_name);
    EXPECT_EQ(vna2.vna_next, vna.vna_next);

    // The hidden bit and version index 5 share the one 16-bit entry and come back as 0x8005,
    // neither split nor masked.
    elf_internal_versym vs{.vs_vers = VERSYM_HIDDEN | 5};
    elf_external_versym xvs;
    _obx_elf_swap_versym_out(aobx, &vs, &xvs);
    EXPECT_EQ(at(xvs.vs_vers, 2), 0x8005u);
    elf_internal_versym vs2{};
    _obx_elf_swap_versym_in(aobx, &xvs, &vs2);
    EXPECT_EQ(vs2.vs_vers, 0x8005);
    _obx_delete_obx(aobx);
  }
}

}  // namespace
