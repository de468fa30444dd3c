// PowerPC core notes written by the library, read by llvm-readelf and read
// back through the core recogniser in both byte orders; and the generic ELF
// vectors' refusal to link files whose relocations they cannot apply.
#include "obx/powerpc/elf32-ppc-core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "obx/elf/elf-notes.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/core/format.h"
#include "obx/link.h"
#include "obx/queries.h"

namespace {

using namespace elf_test;
using namespace elf32_amigaos;

// Reads a field in the byte order under test, independently of the target vector that wrote it. p
// must have four readable bytes, or two for get16.
uint64_t get32(bool big, const uint8_t* p) { return big ? obx_getb32(p) : obx_getl32(p); }
uint64_t get16(bool big, const uint8_t* p) { return big ? obx_getb16(p) : obx_getl16(p); }

// A descriptor that only lends its vector to the note writers.
struct writer {
  // The vector supplies the data_put functions and byte order that the writers need; the other
  // members stay value-initialised.
  explicit writer(const obx_target* vec) { aobx.target = vec; }
  obx aobx{};
};

// A heap buffer of notes, freed at the end of the scope.
struct note_buffer {
  // The writers hand back a heap buffer that may have moved, so tests store each result in data
  // again. After a failure the writer has freed the buffer and returned null, and free accepts
  // null, so nothing is freed twice.
  ~note_buffer() { free(data); }
  std::vector<uint8_t> bytes() const {
    return std::vector<uint8_t>(data, data + static_cast<size_t>(size));
  }
  // A null pointer with size 0 is the empty buffer that a first write starts from. The writers
  // update size through the pointer they are given.
  char* data = nullptr;
  int size = 0;
};

// One note as llvm-readelf -n prints it.
struct llvm_note {
  std::string owner;
  uint64_t size = 0;
  std::string type;
  std::vector<uint8_t> desc;
};

// Turns the printed listing into records. A line whose second word starts with 0x opens a note,
// and a "description data:" line fills the one opened last.
std::vector<llvm_note> llvm_notes(const std::string& file) {
  std::vector<llvm_note> notes;
  for (const std::string& line : lines(run(llvm("llvm-readelf") + " -n " + file))) {
    const std::vector<std::string> w = words(line);
    // A 268-byte status note has a line of the form "CORE 0x0000010c NT_PRSTATUS", followed by
    // words that are ignored. The column headings do not match because their second word is not a
    // hex number.
    if (w.size() >= 3 && w[1].rfind("0x", 0) == 0) {
      notes.push_back({w[0], std::stoull(w[1], nullptr, 16), w[2], {}});
    } else if (w.size() >= 2 && w[0] == "description" && w[1] == "data:" && !notes.empty()) {
      // The bytes start at the third word, after "description" and "data:", and each is a separate
      // hex number.
      for (size_t i = 2; i < w.size(); ++i)
        notes.back().desc.push_back(static_cast<uint8_t>(std::stoul(w[i], nullptr, 16)));
    }
  }
  return notes;
}

// A core file around the notes: one note segment and one loaded segment.
std::string core_yaml(const std::vector<uint8_t>& notes, bool big) {
  // The byte order in the header has to match the one the notes were written in, or their sizes
  // and types would be read wrongly.
  return std::string("--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ") +
         (big ? "ELFDATA2MSB" : "ELFDATA2LSB") +
         ", Type: ET_CORE, Machine: EM_PPC}\nSections:\n"
         "  - {Name: .n, Type: SHT_NOTE, Content: \"" +
         hex(notes) +
         "\"}\n"
         "  - {Name: .d, Type: SHT_PROGBITS, Flags: [SHF_ALLOC, SHF_WRITE], Address: 0x10000, "
         "Size: 0x40}\n"
         "ProgramHeaders:\n"
         "  - {Type: PT_NOTE, FirstSec: .n, LastSec: .n}\n"
         "  - {Type: PT_LOAD, Flags: [PF_R, PF_W], VAddr: 0x10000, FirstSec: .d, LastSec: .d}\n";
}

class PpcCoreFiles : public FilesSuite<PpcCoreFiles> {};

// One vector to test. The flag big must agree with the vector's byte order, since it drives the
// YAML header and the independent field readers.
struct byte_order_case {
  // Used in the scratch file's name and as the test's name suffix, so it must be unique and made
  // of letters and digits.
  const char* what;
  const obx_target* vec;
  bool big;
};

// GoogleTest finds this by name and prints the label instead of the raw bytes of the struct.
void PrintTo(const byte_order_case& c, std::ostream* os) { *os << c.what; }

class PpcCoreRoundTrip : public PpcCoreFiles,
                         public ::testing::WithParamInterface<byte_order_case> {};

// Takes notes along the whole path: written by the library, wrapped into a core file, checked
// through llvm-readelf, then opened again by the library. The two readers are checked separately,
// so a mistake shared by the library's writer and reader would still show.
TEST_P(PpcCoreRoundTrip, WrittenNotesAgreeWithLlvmAndReadBack) {
  const byte_order_case& c = GetParam();
  writer w(c.vec);
  // The two threads get different register patterns, so a mix-up between their sections is
  // noticed.
  const std::vector<uint8_t> regs1 = counting(192, 1);
  const std::vector<uint8_t> regs2 = counting(192, 101);

  // Two threads of one process, then its process information.
  note_buffer notes;
  notes.data = elfcore_write_prstatus(&w.aobx, notes.data, &notes.size, 1201, 11, regs1.data());
  ASSERT_NE(notes.data, nullptr);
  notes.data = elfcore_write_prstatus(&w.aobx, notes.data, &notes.size, 1202, 11, regs2.data());
  ASSERT_NE(notes.data, nullptr);
  // Where the third note begins: 2 * (12 + 8 + 268) = 576.
  const int psinfo_at = notes.size;
  // The name has 19 characters and must be cut to 16. The command ends in a blank, which the
  // record keeps and the reader removes.
  notes.data = elfcore_write_prpsinfo(&w.aobx, notes.data, &notes.size, "a-long-program-name",
                                      "a-long-program-name -v --dump ");
  ASSERT_NE(notes.data, nullptr);
  // A note is a 12-byte header, the name and the descriptor. "CORE" with its NUL takes 5 bytes,
  // padded to 8, so the total is 576 + 148 = 724.
  ASSERT_EQ(notes.size, 2 * (12 + 8 + 268) + 12 + 8 + 128);
  std::vector<uint8_t> bytes = notes.bytes();
  // The writer has no process id argument for psinfo; put one where the
  // kernel would.
  c.vec->data_put32(1200, bytes.data() + psinfo_at + 20 + 16);

  const std::string file = yaml(std::string("core-") + c.what, core_yaml(bytes, c.big));

  const std::vector<llvm_note> seen = llvm_notes(file);
  ASSERT_EQ(seen.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const llvm_note& n = seen[i];
    EXPECT_EQ(n.owner, "CORE");
    EXPECT_EQ(n.type, "NT_PRSTATUS");
    EXPECT_EQ(n.size, 268u);
    ASSERT_EQ(n.desc.size(), 268u);
    EXPECT_EQ(get16(c.big, &n.desc[12]), 11u);
    EXPECT_EQ(get32(c.big, &n.desc[24]), 1201u + i);
    EXPECT_EQ(std::vector<uint8_t>(n.desc.begin() + 72, n.desc.begin() + 264),
              i == 0 ? regs1 : regs2);
    // These are the bytes right beside the fields: 11 and 14 around the signal, 23 and 28 around
    // the thread id, 71 and 264 around the registers, and 267 at the end. A field written too wide
    // or off by one would make one of them nonzero.
    for (size_t k : {0, 11, 14, 23, 28, 71, 264, 267}) EXPECT_EQ(n.desc[k], 0) << k;
  }
  const llvm_note& ps = seen[2];
  EXPECT_EQ(ps.owner, "CORE");
  EXPECT_EQ(ps.type, "NT_PRPSINFO");
  EXPECT_EQ(ps.size, 128u);
  ASSERT_EQ(ps.desc.size(), 128u);
  EXPECT_EQ(get32(c.big, &ps.desc[16]), 1200u);
  // The cut name fills its 16-byte slot without a NUL, so it is compared by range and not as a C
  // string.
  EXPECT_EQ(std::string(ps.desc.begin() + 32, ps.desc.begin() + 48), "a-long-program-n");
  // This text is shorter than its 80-byte slot, so the zeros after it end the string. The trailing
  // blank is still in the raw record.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ps.desc[48])),
            "a-long-program-name -v --dump ");

  Opened core(file, c.vec, OBX_FORMAT_CORE);
  ASSERT_TRUE(core.ok());
  EXPECT_EQ(obx_core_file_failing_signal(core.get()), 11);
  EXPECT_EQ(obx_core_file_pid(core.get()), 1200);
  // Each status note overwrites the thread id, so the value left is that of the second one, 1202.
  EXPECT_EQ(core.tdata()->core_lwpid, 1202);
  EXPECT_STREQ(core.tdata()->core_program, "a-long-program-n");
  // The reader has taken off the blank seen in the raw descriptor above.
  EXPECT_STREQ(obx_core_file_failing_command(core.get()), "a-long-program-name -v --dump");

  // Each thread's registers under its own name; the first thread's also
  // under the plain one.
  const std::vector<uint8_t> file_bytes = read_file(file);
  struct expected_reg {
    const char* name;
    const std::vector<uint8_t>* regs;
  };
  // The plain name stays with the first thread although a second status note follows; it is not
  // moved to the later one.
  for (const expected_reg& r : {expected_reg{".reg", &regs1}, expected_reg{".reg/1201", &regs1},
                                expected_reg{".reg/1202", &regs2}}) {
    SCOPED_TRACE(r.name);
    obx_section* sec = section_named(core.get(), r.name);
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->size, 192u);
    // The section has contents but is not marked as loaded or allocated memory. Its alignment
    // power of 2 means four bytes.
    EXPECT_EQ(sec->flags, SEC_HAS_CONTENTS);
    EXPECT_EQ(sec->alignment_power, 2u);
    std::vector<uint8_t> contents(192);
    ASSERT_TRUE(obx_get_section_contents(core.get(), sec, contents.data(), 0, 192));
    EXPECT_EQ(contents, *r.regs);
    // Guards the indexing on the next line. Together they check that file_pos leads to the
    // registers inside the file itself.
    ASSERT_LE(static_cast<size_t>(sec->file_pos) + 192, file_bytes.size());
    EXPECT_EQ(file_bytes[static_cast<size_t>(sec->file_pos)], (*r.regs)[0]);
  }
}

// The amigaos vector is big-endian like the first case, but it is a vector of its own whose hooks
// have to be checked too.
INSTANTIATE_TEST_SUITE_P(ByteOrders, PpcCoreRoundTrip,
                         ::testing::Values(byte_order_case{"big", &obx_elf32_powerpc_vec, true},
                                           byte_order_case{"little", &obx_elf32_powerpcle_vec, false},
                                           byte_order_case{"amigaos", &obx_elf32_amigaos_vec, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// Hooks fed directly, on a recognised core file without notes of its own.
class PpcCoreHooks : public PpcCoreFiles {
 protected:
  // The note section is empty, so recognising the file sets no signal, ids or names. Tests can
  // therefore expect zeros and nulls until they call a hook.
  void SetUp() override {
    core_ = std::make_unique<Opened>(yaml("empty-core", core_yaml({}, true)), &obx_elf32_powerpc_vec,
                                     OBX_FORMAT_CORE);
    ASSERT_TRUE(core_->ok());
  }
  obx* aobx() { return core_->get(); }
  elf_file_data* tdata() { return core_->tdata(); }

  // The note over a heap copy of the descriptor of exactly its size, so
  // that a read past it is caught.
  struct owned_note {
    // An empty descriptor still gets one byte, because malloc(0) may return null. The copy is
    // skipped then, as an empty vector's data may be null and memcpy must not be given that.
    explicit owned_note(const std::vector<uint8_t>& desc, uint64_t type)
        : data(static_cast<char*>(malloc(desc.empty() ? 1 : desc.size()))) {
      if (!desc.empty()) memcpy(data, desc.data(), desc.size());
      // The name size counts the NUL: four letters and one more make 5.
      note.namesz = 5;
      note.descsz = desc.size();
      note.type = type;
      note.namedata = const_cast<char*>("CORE");
      note.descdata = data;
      // An invented file position. ProcessStatusFields expects the register section at this value
      // plus 72.
      note.descpos = 0x400;
    }
    ~owned_note() { free(data); }
    // A copy would share the descriptor, and both destructors would free it.
    owned_note(const owned_note&) = delete;
    owned_note& operator=(const owned_note&) = delete;
    char* data;
    elf_internal_note note{};
  };

  // The psinfo record the writer makes, read back by the reader.
  void read_written_psinfo(const char* program, const char* command) {
    writer w(&obx_elf32_powerpc_vec);
    note_buffer buf;
    // Starts from an empty buffer, so the result is exactly one note of 12 + 8 + 128 = 148 bytes.
    buf.data = ppc_elf_write_core_note(&w.aobx, nullptr, &buf.size, NT_PRPSINFO, program, command);
    ASSERT_NE(buf.data, nullptr);
    ASSERT_EQ(buf.size, 12 + 8 + 128);
    const std::vector<uint8_t> all = buf.bytes();
    // Drops the 20 bytes of header and padded name, so the hook sees the 128-byte descriptor
    // alone. In a heap block of exactly that size, a text filling its slot tests that the reader
    // stops at the limit.
    owned_note n(std::vector<uint8_t>(all.begin() + 20, all.end()), NT_PRPSINFO);
    ASSERT_TRUE(ppc_elf_grok_psinfo(aobx(), &n.note));
  }

  std::unique_ptr<Opened> core_;
};

// Tries each record one byte short, one byte long and empty. The hooks compare the size for
// equality before they read, so a refused note must leave the core's state untouched.
TEST_F(PpcCoreHooks, WrongSizedNotesAreRefused) {
  struct size_case {
    uint64_t type;
    size_t size;
  };
  for (const size_case& c : {size_case{NT_PRSTATUS, 267}, size_case{NT_PRSTATUS, 269},
                             size_case{NT_PRSTATUS, 0}, size_case{NT_PRPSINFO, 127},
                             size_case{NT_PRPSINFO, 129}, size_case{NT_PRPSINFO, 0}}) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
    // Filled with a nonzero byte, so a hook that stored anything before refusing would leave a
    // value that the checks below notice.
    owned_note n(std::vector<uint8_t>(c.size, 0x41), c.type);
    const bool ok = c.type == NT_PRSTATUS ? ppc_elf_grok_prstatus(aobx(), &n.note)
                                          : ppc_elf_grok_psinfo(aobx(), &n.note);
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(tdata()->core_signal, 0);
  EXPECT_EQ(tdata()->core_lwpid, 0);
  EXPECT_EQ(tdata()->core_pid, 0);
  EXPECT_EQ(tdata()->core_program, nullptr);
  EXPECT_EQ(tdata()->core_command, nullptr);
  EXPECT_EQ(section_named(aobx(), ".reg"), nullptr);

  // In a file the note reader skips such a note and goes on.
  writer w(&obx_elf32_powerpc_vec);
  note_buffer buf;
  std::vector<uint8_t> short_status(267, 0);
  buf.data = elfcore_write_note(&w.aobx, buf.data, &buf.size, "CORE", NT_PRSTATUS,
                                short_status.data(), 267);
  // The 267 bytes before this note are padded to 268, so it starts on a four-byte boundary. Its
  // program name arriving below shows that the reader passed over the bad note.
  buf.data = ppc_elf_write_core_note(&w.aobx, buf.data, &buf.size, NT_PRPSINFO, "prog", "prog");
  ASSERT_NE(buf.data, nullptr);
  EXPECT_TRUE(elf_parse_notes(aobx(), buf.data, static_cast<obx_size_type>(buf.size), 0));
  EXPECT_EQ(section_named(aobx(), ".reg"), nullptr);
  EXPECT_STREQ(tdata()->core_program, "prog");
}

// Feeds hand-made big-endian bytes to the reader, so the offsets are checked without the writer's
// help.
TEST_F(PpcCoreHooks, ProcessStatusFields) {
  std::vector<uint8_t> desc(268, 0);
  desc[12] = 0x80;  // the 16-bit signal is read unsigned
  desc[13] = 0x01;
  desc[24] = 0x00;
  desc[25] = 0x01;
  desc[26] = 0x02;
  desc[27] = 0x03;
  owned_note n(desc, NT_PRSTATUS);
  ASSERT_TRUE(ppc_elf_grok_prstatus(aobx(), &n.note));
  // Read as a signed 16-bit number, the same bytes would give a negative signal.
  EXPECT_EQ(tdata()->core_signal, 0x8001);
  EXPECT_EQ(tdata()->core_lwpid, 0x010203);
  obx_section* reg = section_named(aobx(), ".reg");
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->size, 192u);
  // The position is the descriptor's place in the file plus the offset of the registers: 1024 + 72
  // = 1096.
  EXPECT_EQ(reg->file_pos, 0x400 + 72);
  // The suffix is the thread id in decimal: 0x010203 is 66051.
  EXPECT_NE(section_named(aobx(), ".reg/66051"), nullptr);
}

// Sends each pair of texts through the writer and back through the reader, so both the cutting to
// slot size and the removal of a blank are seen in the result.
TEST_F(PpcCoreHooks, CommandLineAndProgramName) {
  struct name_case {
    const char* what;
    std::string program;
    std::string command;
    const char* want_program;
    std::string want_command;
  };
  // Exactly 80 characters, so the slot has no NUL. The reader must end the copy itself before it
  // can find the last character and drop the blank, leaving 79.
  const std::string eighty_ending_in_blank = std::string(79, 'x') + " ";
  // Only a blank that is the last character goes, and only one: "ls -l" with two blanks keeps one.
  // The last row cuts 24 characters to 16 and 90 to 80.
  const name_case cases[] = {
      {"trailing blank", "ls", "ls -l ", "ls", "ls -l"},
      {"no trailing blank", "ls", "ls -l", "ls", "ls -l"},
      {"only one blank goes", "ls", "ls -l  ", "ls", "ls -l "},
      {"empty", "", "", "", ""},
      {"a lone blank", "sh", " ", "sh", ""},
      {"full slots without NULs", "sixteen-letters!", eighty_ending_in_blank, "sixteen-letters!",
       std::string(79, 'x')},
      {"longer than the slots", "a-program-name-of-24-chr", std::string(90, 'y'),
       "a-program-name-o", std::string(80, 'y')},
  };
  // All rows use the same core file, and each successful read replaces both strings of the row
  // before.
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.what);
    read_written_psinfo(c.program.c_str(), c.command.c_str());
    ASSERT_NE(tdata()->core_program, nullptr);
    ASSERT_NE(tdata()->core_command, nullptr);
    EXPECT_STREQ(tdata()->core_program, c.want_program);
    EXPECT_EQ(std::string(tdata()->core_command), c.want_command);
  }
}

// Compares whole descriptors byte by byte, so a field in the wrong place and a stray byte
// elsewhere are both caught.
TEST(PpcCoreWriter, RecordLayoutInBothByteOrders) {
  for (const byte_order_case& c : {byte_order_case{"big", &obx_elf32_powerpc_vec, true},
                                   byte_order_case{"little", &obx_elf32_powerpcle_vec, false}}) {
    SCOPED_TRACE(c.what);
    writer w(c.vec);
    const std::vector<uint8_t> regs = counting(192, 7);
    note_buffer buf;
    // Appends to what the buffer already holds.
    buf.data = elfcore_write_note(&w.aobx, nullptr, &buf.size, "X", 9, "abc", 3);
    // "X" with its NUL takes 2 bytes and "abc" takes 3, each padded to 4, so the first note has 20
    // bytes and the next starts there.
    ASSERT_EQ(buf.size, 12 + 4 + 4);
    // The hook takes the process id with va_arg as a long, and variadic arguments are not
    // converted to the expected type, so the L suffix is required.
    buf.data = ppc_elf_write_core_note(&w.aobx, buf.data, &buf.size, NT_PRSTATUS, 0x12345678L,
                                       0x1234, regs.data());
    ASSERT_NE(buf.data, nullptr);
    ASSERT_EQ(buf.size, 20 + 12 + 8 + 268);
    std::vector<uint8_t> b = buf.bytes();
    const uint8_t* note = b.data() + 20;
    // The stored name size is 5, without the padding, although the name occupies 8 bytes in the
    // note.
    EXPECT_EQ(get32(c.big, note), 5u);
    EXPECT_EQ(get32(c.big, note + 4), 268u);
    EXPECT_EQ(get32(c.big, note + 8), NT_PRSTATUS);
    EXPECT_EQ(memcmp(note + 12, "CORE\0\0\0\0", 8), 0);
    const uint8_t* d = note + 20;
    std::vector<uint8_t> want(268, 0);
    // Both values have bytes that all differ, so the swap shows: the signal 0x1234 is stored as 12
    // 34 or as 34 12.
    if (c.big) {
      want[12] = 0x12, want[13] = 0x34;
      want[24] = 0x12, want[25] = 0x34, want[26] = 0x56, want[27] = 0x78;
    } else {
      want[12] = 0x34, want[13] = 0x12;
      want[24] = 0x78, want[25] = 0x56, want[26] = 0x34, want[27] = 0x12;
    }
    std::copy(regs.begin(), regs.end(), want.begin() + 72);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 268), want);

    // The second record starts here, at 20 + 288 = 308. The note before it may have moved with the
    // buffer, so the bytes are copied afresh below.
    const int before = buf.size;
    buf.data = ppc_elf_write_core_note(&w.aobx, buf.data, &buf.size, NT_PRPSINFO, "prog",
                                       "prog arg");
    ASSERT_NE(buf.data, nullptr);
    ASSERT_EQ(buf.size, before + 12 + 8 + 128);
    b = buf.bytes();
    const uint8_t* ps = b.data() + before;
    EXPECT_EQ(get32(c.big, ps + 4), 128u);
    EXPECT_EQ(get32(c.big, ps + 8), NT_PRPSINFO);
    // The writer sets no process id, so apart from the two strings the whole record has to be
    // zero.
    std::vector<uint8_t> want_ps(128, 0);
    memcpy(want_ps.data() + 32, "prog", 4);
    memcpy(want_ps.data() + 48, "prog arg", 8);
    EXPECT_EQ(std::vector<uint8_t>(ps + 20, ps + 148), want_ps);
  }
}

// The hook has no record for these types. It must free the buffer it was given and return null, so
// the caller may not use or free that buffer again.
TEST(PpcCoreWriter, UnknownTypesGiveNothingAndFreeTheBuffer) {
  writer w(&obx_elf32_powerpc_vec);
  for (int type : {0, 2, 4, 6, 13, -1}) {
    SCOPED_TRACE(type);
    int size = 4;
    // Has to come from malloc, because the hook releases it with free.
    char* buf = static_cast<char*>(malloc(4));
    // Under the leak checker a buffer kept here would be reported.
    EXPECT_EQ(ppc_elf_write_core_note(&w.aobx, buf, &size, type, "a", "b"), nullptr);
  }
  int size = 0;
  // Here there is no buffer to free and there are no extra arguments. That is allowed because the
  // default branch reads none, and free does nothing for null.
  EXPECT_EQ(ppc_elf_write_core_note(&w.aobx, nullptr, &size, 2), nullptr);
}

// Null pointers for the registers, the program and the command skip their copies. The notes are
// still written at full size, with zeros in those places.
TEST(PpcCoreWriter, MissingArgumentsLeaveZeros) {
  writer w(&obx_elf32_powerpc_vec);
  note_buffer buf;
  // The casts give the nulls the pointer types that the hook reads with va_arg.
  buf.data = ppc_elf_write_core_note(&w.aobx, nullptr, &buf.size, NT_PRSTATUS, 1L, 2,
                                     static_cast<const void*>(nullptr));
  ASSERT_NE(buf.data, nullptr);
  buf.data = ppc_elf_write_core_note(&w.aobx, buf.data, &buf.size, NT_PRPSINFO,
                                     static_cast<const char*>(nullptr),
                                     static_cast<const char*>(nullptr));
  ASSERT_NE(buf.data, nullptr);
  // Two notes, each with 20 bytes before its descriptor: 288 + 148 = 436.
  ASSERT_EQ(buf.size, 20 + 268 + 20 + 128);
  const std::vector<uint8_t> b = buf.bytes();
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20 + 72, b.begin() + 20 + 264),
            std::vector<uint8_t>(192, 0));
  // The second descriptor begins at 288 + 20 = 308 and runs to the end of the buffer.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 288 + 20, b.end()), std::vector<uint8_t>(128, 0));
}

// Generic ELF files of machines no PowerPC vector knows.
class GenericElfLink : public PpcCoreFiles {
 protected:
  // Opens a file through a named generic vector and closes it at the end of the scope. The flag ok
  // is false when either opening or recognising it as an object fails, so tests check it first.
  struct opened_generic {
    explicit opened_generic(const std::string& p, const char* target) : path(p) {
      aobx = obx_openr(path.c_str(), target);
      ok = aobx != nullptr && obx_check_format(aobx, OBX_FORMAT_OBJECT);
    }
    ~opened_generic() {
      if (aobx != nullptr) obx_close(aobx);
    }
    // Copying would close the same file twice.
    opened_generic(const opened_generic&) = delete;
    opened_generic& operator=(const opened_generic&) = delete;
    std::string path;
    obx* aobx = nullptr;
    bool ok = false;
  };

  // Assembles the source and returns the object's path. Relocations come from references to
  // symbols the source leaves undefined, such as g and h.
  static std::string i386_object(const std::string& name, const std::string& source) {
    dir_->write(name + ".s", source);
    int status = 0;
    run(llvm("llvm-mc") + " -triple=i386-unknown-linux-gnu -filetype=obj " +
            dir_->file(name + ".s") + " -o " + dir_->file(name),
        &status);
    EXPECT_EQ(status, 0) << source;
    return dir_->file(name);
  }

  // A big-endian counterpart with one relocation that has an explicit addend, so the tests cover
  // SHT_RELA as well as the i386 SHT_REL sections.
  static std::string m68k_rela_object() {
    return yaml("m68k.o",
                "--- !ELF\n"
                "FileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_REL, Machine: "
                "EM_68K}\n"
                "Sections:\n"
                "  - {Name: .text, Type: SHT_PROGBITS, Flags: [SHF_ALLOC, SHF_EXECINSTR], "
                "Content: \"4e7100000000\"}\n"
                "  - Name: .rela.text\n"
                "    Type: SHT_RELA\n"
                "    Info: .text\n"
                "    Relocations:\n"
                "      - {Offset: 2, Symbol: ext, Type: 0x1, Addend: 8}\n"
                "Symbols:\n"
                "  - {Name: start, Section: .text, Binding: STB_GLOBAL}\n"
                "  - {Name: ext, Binding: STB_GLOBAL}\n");
  }

  // Counts the reports that contain the text. They pile up across calls, so a test clears them
  // before the step it wants to count.
  static int count_reports(const std::string& text) {
    int n = 0;
    for (const std::string& r : reports())
      if (r.find(text) != std::string::npos) ++n;
    return n;
  }

  obx_link_info info_{};
};

TEST_F(GenericElfLink, ObjectsWithRelocationsAreRefused) {
  struct refusal_case {
    const char* what;
    std::string file;
    const char* target;
    // The ELF machine number as the message prints it: 3 for i386 and 4 for m68k.
    int machine;
    // One report is expected per relocation section, not per relocation. The i386 code refers to
    // both g and h from .text, yet that section counts once and .data adds the second.
    int relocation_sections;
  };
  const refusal_case cases[] = {
      {"i386 .rel.text and .rel.data",
       i386_object("i386.o", "\t.text\n\t.globl f\nf:\tcall g\n\tmovl $h, %eax\n\tret\n"
                             "\t.data\n\t.long g\n"),
       "elf32-little", 3, 2},
      {"m68k .rela.text", m68k_rela_object(), "elf32-big", 4, 1},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    opened_generic f(c.file, c.target);
    ASSERT_TRUE(f.ok);
    EXPECT_STREQ(f.aobx->target->name, c.target);
    // Both the report list and the last error outlive a call, so they are reset to keep one row's
    // results out of the next.
    reports().clear();
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(f.aobx->target->link_add_symbols(f.aobx, &info_));
    EXPECT_EQ(obx_get_error(), obx_error_wrong_format);
    const std::string message =
        c.file + ": Relocations in generic ELF (EM: " + std::to_string(c.machine) + ")";
    EXPECT_EQ(count_reports(message), c.relocation_sections);
    // The total equals the number of matching reports, so no other message was given.
    EXPECT_EQ(reports().size(), static_cast<size_t>(c.relocation_sections));
  }
}

// The object defines v with a constant and refers to nothing, so it has no relocation sections.
// The call still fails, but the different error and the empty report list show that the relocation
// check did not stop it.
TEST_F(GenericElfLink, ObjectsWithoutRelocationsReachTheLinkLayer) {
  const std::string file = i386_object("plain.o", "\t.data\n\t.globl v\nv:\t.long 5\n");
  opened_generic f(file, "elf32-little");
  ASSERT_TRUE(f.ok);
  reports().clear();
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(f.aobx->target->link_add_symbols(f.aobx, &info_));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_TRUE(reports().empty());
}

// Being refused for linking must not stop a file from being inspected, so symbols and relocations
// are read from the same open file after the refusal.
TEST_F(GenericElfLink, SymbolsAndRelocationsStillRead) {
  struct read_case {
    std::string file;
    const char* target;
    const char* section;
    const char* reloc_section;
  };
  const read_case cases[] = {
      {i386_object("i386r.o", "\t.text\n\t.globl f\nf:\tcall g\n\tmovl $h, %eax\n\tret\n"),
       "elf32-little", ".text", ".rel.text"},
      {m68k_rela_object(), "elf32-big", ".text", ".rela.text"},
  };
  // Recognises a relocation line by its first word, a 32-bit offset printed as eight lower-case
  // hex digits. The column headings in the same table fail this test and are skipped.
  auto is_offset = [](const std::string& word) {
    return word.size() == 8 &&
           word.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.file);
    opened_generic f(c.file, c.target);
    ASSERT_TRUE(f.ok);
    ASSERT_FALSE(f.aobx->target->link_add_symbols(f.aobx, &info_));

    const int64_t bound = f.aobx->target->get_symtab_upper_bound(f.aobx);
    ASSERT_GT(bound, 0);
    // The bound is in bytes, so it is divided by the pointer size. One slot is added as room
    // beyond that bound.
    std::vector<obx_symbol*> syms(static_cast<size_t>(bound) / sizeof(obx_symbol*) + 1);
    const int64_t nsyms = f.aobx->target->canonicalize_symtab(f.aobx, syms.data());
    ASSERT_GT(nsyms, 0);

    obx_section* sec = obx_get_section_by_name(f.aobx, c.section);
    ASSERT_NE(sec, nullptr);
    EXPECT_NE(sec->flags & SEC_RELOC, 0u);
    const int64_t rbound = obx_get_reloc_upper_bound(f.aobx, sec);
    ASSERT_GT(rbound, 0);
    std::vector<obx_reloc*> rels(static_cast<size_t>(rbound) / sizeof(obx_reloc*) + 1);
    // The symbol table is passed in because relocations refer to its entries, so it has to be read
    // first.
    const int64_t nrels = obx_canonicalize_reloc(f.aobx, sec, rels.data(), syms.data());
    ASSERT_GT(nrels, 0);

    // The offsets llvm-readelf lists, each with the method that knows nothing.
    std::vector<uint64_t> llvm_offsets;
    // Follows the listing section by section. A heading turns it on only when its third word is
    // the wanted name in quotes, so offsets from other relocation sections are left out.
    bool in_section = false;
    for (const std::string& line : lines(run(llvm("llvm-readelf") + " -r " + c.file))) {
      const std::vector<std::string> w = words(line);
      if (w.size() >= 3 && w[0] == "Relocation" && w[1] == "section")
        in_section = w[2] == "'" + std::string(c.reloc_section) + "'";
      else if (in_section && w.size() >= 3 && is_offset(w[0]))
        llvm_offsets.push_back(std::stoull(w[0], nullptr, 16));
    }
    // Checked before the loop, which uses one index for both lists and expects the library to keep
    // the listing's order.
    ASSERT_EQ(llvm_offsets.size(), static_cast<size_t>(nrels));
    for (int64_t i = 0; i < nrels; ++i) {
      ASSERT_NE(rels[i]->howto, nullptr);
      EXPECT_STREQ(rels[i]->howto->name, "UNKNOWN");
      EXPECT_EQ(rels[i]->address, llvm_offsets[static_cast<size_t>(i)]);
    }
  }
}

}  // namespace
