// ELF notes of objects, executables and core files, the core recogniser
// and the note writers; the notes of LLVM-made files agree with
// llvm-readelf -n.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-notes.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-read-test-support.h"

namespace {

using namespace elf_test;

// Big-endian note bytes.
std::vector<uint8_t> note(const std::string& owner, uint32_t type, const std::vector<uint8_t>& desc,
                          bool with_nul = true, int namesz = -1) {
  // Builds one note as raw bytes: three header words, then the owner name and the descriptor, each
  // zero-filled to a multiple of four. The size words hold the unpadded lengths, so a 5-byte
  // descriptor is announced as 5 but takes 8 bytes.
  std::vector<uint8_t> out;
  auto word = [&](uint32_t v) {
    // Shifts of 24, 16, 8 and 0 put the most significant byte first, whatever the host's byte
    // order.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  // A negative namesz means "work it out": "GNU" counts as 4 with its NUL and as 3 without.
  const uint32_t nsz = namesz >= 0 ? static_cast<uint32_t>(namesz)
                                   : static_cast<uint32_t>(owner.size() + (with_nul ? 1 : 0));
  word(nsz);
  word(static_cast<uint32_t>(desc.size()));
  word(type);
  std::vector<uint8_t> name(owner.begin(), owner.end());
  // The zero fill also supplies the NUL. "GNU" with a size of 3 therefore gives the same four name
  // bytes as with a size of 4, and only the size word tells the two notes apart.
  name.resize((nsz + 3) & ~3u, 0);
  out.insert(out.end(), name.begin(), name.end());
  std::vector<uint8_t> d = desc;
  d.resize((d.size() + 3) & ~size_t{3}, 0);
  out.insert(out.end(), d.begin(), d.end());
  return out;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A process-status note of the tests: pid in the first word, signal in
// the second.
bool test_grok_prstatus(obx* aobx, elf_internal_note* n) {
  // Both words below are read from the first 8 bytes, and descsz - 8 would wrap round for a
  // shorter descriptor.
  if (n->descsz < 8) return false;
  // The pid has to be stored before the section is made, since the section's name carries it: pid
  // 42 gives ".reg/42".
  elf_file_data_of(aobx)->core_pid = static_cast<int32_t>(obx_getb32(n->descdata));
  elf_file_data_of(aobx)->core_signal = static_cast<int32_t>(obx_getb32(n->descdata + 4));
  // The registers are what follows the two words, so a 24-byte descriptor gives a 16-byte section
  // starting 8 bytes into the descriptor.
  return _obx_elfcore_make_pseudosection(aobx, ".reg", n->descsz - 8,
                                         static_cast<file_ptr>(n->descpos + 8));
}

// Reads the descriptor as a 16-byte program name field followed by the command line, the layout
// that core_notes() writes.
bool test_grok_psinfo(obx* aobx, elf_internal_note* n) {
  elf_file_data_of(aobx)->core_program = _obx_elfcore_strndup(aobx, n->descdata, 16);
  // The size test keeps the unsigned subtraction from wrapping; a descriptor of 16 bytes or fewer
  // gives an empty limit for the command.
  elf_file_data_of(aobx)->core_command =
      _obx_elfcore_strndup(aobx, n->descdata + 16, n->descsz > 16 ? n->descsz - 16 : 0);
  return true;
}

// The variable arguments depend on type. For NT_PRPSINFO they are two strings, file name then
// arguments, and must be fetched in that order.
char* test_write_core_note(obx* aobx, char* buf, int* bufsiz, int type, ...) {
  va_list ap;
  va_start(ap, type);
  char* result = nullptr;
  if (type == NT_PRPSINFO) {
    const char* fname = va_arg(ap, const char*);
    const char* args = va_arg(ap, const char*);
    std::string desc = std::string(fname) + "|" + args;
    // The size leaves out the string's NUL: "prog" and "-x" become "prog|-x", 7 bytes that are
    // padded to 8 in the note.
    result = elfcore_write_note(aobx, buf, bufsiz, "CORE", type, desc.data(),
                                static_cast<int>(desc.size()));
  } else {
    // Types this hook does not write end here. The hook owns buf at this point, so returning null
    // without freeing it would leak the notes gathered so far.
    free(buf);
  }
  va_end(ap);
  return result;
}

// Copies the PowerPC record and replaces just the three core hooks, so the shared record stays as
// it is for the tests that use it through other vectors.
elf_backend_record core_backend() {
  elf_backend_record bed = ppc_backend;
  bed.grok_prstatus = test_grok_prstatus;
  bed.grok_psinfo = test_grok_psinfo;
  bed.write_core_note = test_write_core_note;
  return bed;
}
// A named object of static lifetime rather than a temporary, because core_vec is built from its
// address.
const elf_backend_record core_bed = core_backend();
const obx_target core_vec = with_backend(obx_elf32_amigaos_vec, &core_bed);

class ElfNoteFiles : public FilesSuite<ElfNoteFiles> {
 protected:
  // Writes a big-endian PowerPC relocatable file whose one listed section holds the given bytes as
  // notes, and returns its path. The bytes go in unchecked, so malformed notes can be planted too.
  static std::string object_with_notes(const std::string& name, const std::vector<uint8_t>& bytes,
                                       const char* section = ".note.test") {
    return yaml(name,
                "--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_REL, "
                "Machine: EM_PPC}\nSections:\n  - {Name: " +
                    std::string(section) + ", Type: SHT_NOTE, Flags: [SHF_ALLOC], Content: \"" +
                    hex(bytes) + "\"}\n");
  }
};

TEST_F(ElfNoteFiles, BuildIdAgreesWithLlvm) {
  // Two hand-made notes: a build id with the bytes 1 to 20, and an "APUinfo" note that the reader
  // has to step over.
  dir_->write("b.s",
              "\t.section .note.gnu.build-id,\"a\",@note\n\t.long 4, 20, 3\n\t.asciz \"GNU\"\n"
              "\t.byte 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\n"
              "\t.section .PPC.EMB.apuinfo,\"\",@note\n\t.long 8, 4, 2\n\t.asciz \"APUinfo\"\n"
              "\t.long 0x01000001\n");
  run(llvm("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj " + path("b.s") +
      " -o " + path("b.o"));
  // The executable gets a build id computed by the linker, so the expected value cannot be a
  // constant and is taken from llvm-readelf below.
  run(llvm("ld.lld") + " -m elf32ppc --build-id=sha1 -e 0 " + path("b.o") + " -o " + path("bexe"));
  for (const char* file : {"b.o", "bexe"}) {
    SCOPED_TRACE(file);
    Opened f(path(file), &test_ppc_vec);
    ASSERT_TRUE(f.ok());
    const std::string out = run(llvm("llvm-readelf") + " -n " + path(file));
    const std::string key = "Build ID: ";
    auto at = out.find(key);
    ASSERT_NE(at, std::string::npos);
    // Cuts out the text between the key and the end of its line.
    const std::string id = out.substr(at + key.size(), out.find('\n', at) - at - key.size());
    // Two hex digits stand for each byte, so a 20-byte id prints as 40 characters. Checking the
    // size first also keeps the byte comparison within the stored id.
    ASSERT_EQ(f.tdata()->build_id_size * 2, id.size());
    EXPECT_EQ(hex(std::vector<uint8_t>(f.tdata()->build_id,
                                       f.tdata()->build_id + f.tdata()->build_id_size)),
              id);
    EXPECT_EQ(f.tdata()->sdt_notes, nullptr);
    // The APUinfo note is skipped and its section made.
    EXPECT_NE(section_named(f.get(), ".PPC.EMB.apuinfo"), nullptr);
  }
}

TEST_F(ElfNoteFiles, SystemtapProbesAreKeptNewestFirst) {
  // The middle note has the right owner but type 4, so it must leave no entry. The sizes 5 and 9
  // differ so that the order of the list can be seen.
  const auto bytes = concat({note("stapsdt", 3, counting(5)), note("stapsdt", 4, counting(3)),
                             note("stapsdt", 3, counting(9))});
  const std::string file = object_with_notes("sdt.o", bytes, ".note.stapsdt");
  Opened f(file, &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  // The note read last heads the list: 9 bytes first, then 5, then the end. The last data byte of
  // each shows that the whole descriptor was copied.
  const elf_sdt_note* n = f.tdata()->sdt_notes;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->size, 9u);
  EXPECT_EQ(n->data[8], 9);
  ASSERT_NE(n->next, nullptr);
  EXPECT_EQ(n->next->size, 5u);
  EXPECT_EQ(n->next->data[4], 5);
  EXPECT_EQ(n->next->next, nullptr);
  const std::string out = run(llvm("llvm-readelf") + " -n " + file);
  EXPECT_NE(out.find("stapsdt"), std::string::npos);
}

TEST_F(ElfNoteFiles, MalformedAndUnusualObjectNotes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t build_id_size;
  };
  // One byte short of the 12-byte note header.
  std::vector<uint8_t> eleven(11, 0);
  auto truncated = concat({note("GNU", 3, counting(4)), note("GNU", 3, counting(20))});
  // The notes take 20 and 36 bytes. Cutting 8 of the 56 leaves the second with 12 of its 20
  // descriptor bytes, so it is dropped and the 4-byte id of the first stands.
  truncated.resize(truncated.size() - 8);
  auto huge_desc = note("GNU", 3, counting(4));
  // Byte 4 is the top byte of the descriptor size, which becomes 0x7f000004, far beyond the
  // buffer.
  huge_desc[4] = 0x7f;
  auto huge_name = note("GNU", 3, counting(4));
  // Byte 0 is the top byte of the name size, giving 0xff000004; adding such a size carelessly in
  // 32 bits could wrap.
  huge_name[0] = 0xff;
  const Case cases[] = {
      {"eleven bytes", eleven, 0},
      {"namesz 5", note("GNU\x01", 3, counting(20)), 0},
      {"GNU without its NUL", note("GNU", 3, counting(20), false), 0},
      {"other GNU type", note("GNU", 1, counting(16)), 0},
      {"truncated second note keeps the first", truncated, 4},
      {"descriptor past the end", huge_desc, 0},
      {"name past the end", huge_name, 0},
      {"empty descriptor at the very end", note("GNU", 3, {}), 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = object_with_notes("odd" + std::to_string(n++) + ".o", c.bytes);
    Opened f(file, &test_ppc_vec);
    // Bad notes must not stop the object from being opened: the section still appears, and only
    // the build id is lost.
    ASSERT_TRUE(f.ok()) << c.what;
    EXPECT_NE(section_named(f.get(), ".note.test"), nullptr) << c.what;
    EXPECT_EQ(f.tdata()->build_id_size, c.build_id_size) << c.what;
  }
}

TEST_F(ElfNoteFiles, ParsingReportsWhereItStopped) {
  Opened f(object_with_notes("plain.o", note("X", 1, {})), &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  // Both notes are well formed and the later one wins: the size goes from 8 to 0. The truncated
  // case above differs because its second note is rejected before it can replace anything.
  auto good = concat({note("GNU", 3, counting(8)), note("GNU", 3, {})});
  EXPECT_TRUE(elf_parse_notes(f.get(), reinterpret_cast<char*>(good.data()), good.size(), 0));
  EXPECT_EQ(f.tdata()->build_id_size, 0u);
  std::vector<uint8_t> eleven(11, 0);
  // Called directly, the parser does report a header that does not fit, although opening a file
  // with the same bytes succeeds.
  EXPECT_FALSE(elf_parse_notes(f.get(), reinterpret_cast<char*>(eleven.data()), eleven.size(), 0));
  // Other formats stop the walk at once.
  auto id = note("GNU", 3, counting(4));
  // The format is changed by hand and put back below, so that the rest of the test and the closing
  // see an object again. The size is still 0 from the earlier parse, which lets the check show
  // that this note was not recorded.
  f->format = OBX_FORMAT_ARCHIVE;
  EXPECT_TRUE(elf_parse_notes(f.get(), reinterpret_cast<char*>(id.data()), id.size(), 0));
  f->format = OBX_FORMAT_OBJECT;
  EXPECT_EQ(f.tdata()->build_id_size, 0u);
  // An empty range is a success with nothing to read, while a range of 1 GiB, far larger than this
  // small file, must fail.
  EXPECT_TRUE(elf_read_notes(f.get(), 0, 0));
  EXPECT_FALSE(elf_read_notes(f.get(), 0, 1u << 30));
}

// A core file: the notes segment, a loaded segment with more memory than
// file bytes, and a segment of another type.
std::string core_yaml(const std::vector<uint8_t>& notes, const char* type = "ET_CORE",
                      const char* machine = "EM_PPC") {
  // The segment order fixes the section names the tests look for: index 0 gives "note0", 1 gives
  // "load1a" and "load1b", 2 gives "proc2". The loaded segment has 0x100 file bytes of 0x300 in
  // memory, so its second part starts at 0x10000 + 0x100 = 0x10100.
  return "--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: " + std::string(type) +
         ", Machine: " + machine +
         "}\nSections:\n"
         "  - {Name: .n, Type: SHT_NOTE, Content: \"" +
         hex(notes) +
         "\"}\n"
         "  - {Name: .d, Type: SHT_PROGBITS, Flags: [SHF_ALLOC, SHF_WRITE], Address: 0x10000, "
         "Size: 0x100}\n"
         "ProgramHeaders:\n"
         "  - {Type: PT_NOTE, FirstSec: .n, LastSec: .n}\n"
         "  - {Type: PT_LOAD, Flags: [PF_R, PF_W], VAddr: 0x10000, PAddr: 0x10000, MemSize: 0x300, "
         "FirstSec: .d, LastSec: .d}\n"
         "  - {Type: 0x70000001, Flags: [PF_R], FirstSec: .d, LastSec: .d}\n";
}

// The status note holds pid 42, signal 11 and 16 register bytes, as test_grok_prstatus expects.
std::vector<uint8_t> core_notes() {
  std::vector<uint8_t> prstatus = {0, 0, 0, 42, 0, 0, 0, 11};
  std::vector<uint8_t> regs = counting(16);
  prstatus.insert(prstatus.end(), regs.begin(), regs.end());
  std::vector<uint8_t> psinfo(16 + 8, 0);
  memcpy(psinfo.data(), "prog", 4);
  memcpy(psinfo.data() + 16, "prog -x", 7);
  // The status note comes first because the later register sections are named after its pid, as in
  // ".reg2/42". "LINUXX" and type 0x99 are an unknown owner and an unknown type, which must be
  // passed over without failing the file.
  return concat({note("CORE", NT_PRSTATUS, prstatus), note("CORE", NT_FPREGSET, counting(8)),
                 note("CORE", NT_PSINFO, psinfo), note("CORE", NT_AUXV, counting(12)),
                 note("LINUX", 0x100, counting(4)), note("LINUXX", 0x100, counting(4)),
                 note("CORE", 0x99, counting(4))});
}

TEST_F(ElfNoteFiles, CoreFilesBecomeSections) {
  const std::string file = yaml("core", core_yaml(core_notes()));
  Opened f(file, &core_vec, OBX_FORMAT_CORE);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->target->core_file_pid(f.get()), 42);
  EXPECT_EQ(f->target->core_file_failing_signal(f.get()), 11);
  EXPECT_STREQ(f->target->core_file_failing_command(f.get()), "prog -x");
  EXPECT_EQ(obx_core_file_pid(f.get()), 42);
  for (const char* name : {".reg/42", ".reg", ".reg2/42", ".reg2", ".auxv", ".reg-ppc-vmx/42",
                           ".reg-ppc-vmx", "note0", "load1a", "load1b", "proc2"})
    EXPECT_NE(section_named(f.get(), name), nullptr) << name;
  obx_section* reg = section_named(f.get(), ".reg");
  EXPECT_EQ(reg->size, 16u);
  EXPECT_EQ(reg->flags, SEC_HAS_CONTENTS);
  EXPECT_EQ(reg->alignment_power, 2u);
  std::vector<uint8_t> bytes = read_file(file);
  // Guards the two reads below. They check that the section's file position leads to the register
  // bytes, 1 to 16, and not to the pid and signal before them.
  ASSERT_LE(static_cast<size_t>(reg->file_pos) + 16, bytes.size());
  EXPECT_EQ(bytes[reg->file_pos], 1);
  EXPECT_EQ(bytes[reg->file_pos + 15], 16);
  EXPECT_EQ(section_named(f.get(), ".auxv")->alignment_power, 2u);
  // In a core file the memory-only part of a loaded segment has no size.
  EXPECT_EQ(section_named(f.get(), "load1a")->size, 0x100u);
  EXPECT_EQ(section_named(f.get(), "load1b")->size, 0u);
  EXPECT_EQ(section_named(f.get(), "load1b")->vma, 0x10100u);

  // Which executable it belongs to.
  obx exe{};
  // Only the target and the file name are filled in. The match compares the program name from the
  // core file, "prog", with the last component of the path.
  exe.target = &core_vec;
  exe.filename = "/some/dir/prog";
  EXPECT_TRUE(f->target->core_file_matches_executable_p(f.get(), &exe));
  exe.filename = "/some/dir/other";
  EXPECT_FALSE(f->target->core_file_matches_executable_p(f.get(), &exe));
  // The file name is still the wrong one, so the error value is what tells this refusal from the
  // one before.
  exe.target = &test_ppc_vec;
  EXPECT_FALSE(f->target->core_file_matches_executable_p(f.get(), &exe));
  EXPECT_EQ(obx_get_error(), obx_error_system_call);
}

TEST_F(ElfNoteFiles, CoreRecognitionRefusals) {
  const std::string rel = yaml("notcore.o", core_yaml(core_notes(), "ET_REL"));
  Opened a(rel, &core_vec, OBX_FORMAT_CORE);
  EXPECT_FALSE(a.ok());
  EXPECT_EQ(a.error(), obx_error_wrong_format);
  // Still a core file with the same notes, but for a machine that the PowerPC back end does not
  // serve.
  const std::string x86 = yaml("x86core", core_yaml(core_notes(), "ET_CORE", "EM_X86_64"));
  Opened b(x86, &core_vec, OBX_FORMAT_CORE);
  EXPECT_FALSE(b.ok());
  EXPECT_EQ(b.error(), obx_error_wrong_format);
  // The generic vector takes a machine that no registered vector claims.
  Opened c(x86, &big_vec, OBX_FORMAT_CORE);
  EXPECT_TRUE(c.ok());
  // And an object is not a core file, nor a core file an object.
  Opened d(yaml("core2", core_yaml(core_notes())), &core_vec, OBX_FORMAT_OBJECT);
  EXPECT_FALSE(d.ok());
  EXPECT_EQ(d.error(), obx_error_wrong_format);
}

TEST_F(ElfNoteFiles, TruncatedCoreIsAWarning) {
  const std::string file = yaml("bigcore", core_yaml(core_notes()));
  std::vector<uint8_t> bytes = read_file(file);
  // The whole file is opened first only to learn where the loaded bytes lie.
  Opened whole(file, &core_vec, OBX_FORMAT_CORE);
  ASSERT_TRUE(whole.ok());
  obx_section* load = section_named(whole.get(), "load1a");
  ASSERT_NE(load, nullptr);
  // Keeps 0x80 of the segment's 0x100 bytes. The warning must therefore ask for file_pos + 0x100
  // and report a file of file_pos + 0x80.
  bytes.resize(static_cast<size_t>(load->file_pos) + 0x80);
  const std::string cut = dir_->write("cutcore", bytes);
  // Drops earlier reports, so that the warning found below can only come from opening the cut
  // file.
  reports().clear();
  Opened f(cut, &core_vec, OBX_FORMAT_CORE);
  EXPECT_TRUE(f.ok());
  EXPECT_TRUE(any_report_contains("Warning: " + cut + " is truncated: expected core file size >= " +
                                  std::to_string(load->file_pos + 0x100) + ", found: " +
                                  std::to_string(bytes.size()) + "."));
}

// Core notes of the other systems, fed to a recognised core file.
class CoreNotes : public ElfNoteFiles {
 protected:
  // GoogleTest runs this before each test, so each starts from its own core file. The notes are
  // empty, so the values checked later come from the notes a test feeds in.
  void SetUp() override {
    core_ = std::make_unique<Opened>(yaml("base", core_yaml({})), &core_vec, OBX_FORMAT_CORE);
    ASSERT_TRUE(core_->ok());
  }
  bool parse(std::vector<uint8_t> bytes) {
    // Heap copy of the exact size, so that reading past it is caught.
    auto* buf = static_cast<char*>(malloc(bytes.size()));
    memcpy(buf, bytes.data(), bytes.size());
    // 0x1000 is a pretended file position for the buffer; section positions are counted from it.
    bool ok = elf_parse_notes(core_->get(), buf, bytes.size(), 0x1000);
    // The buffer is gone before the test checks anything, so strings such as core_command must
    // have been copied out of it.
    free(buf);
    return ok;
  }
  obx_section* sec(const char* name) { return section_named(core_->get(), name); }
  elf_file_data* tdata() { return core_->tdata(); }
  std::unique_ptr<Opened> core_;
};

TEST_F(CoreNotes, NetBsd) {
  std::vector<uint8_t> procinfo(160, 0);
  // Numbers are big-endian words, so a small value sits in the last byte: the signal word covers
  // bytes 8 to 11 and the pid word bytes 80 to 83.
  procinfo[11] = 6;
  procinfo[83] = 77;
  // The 36 characters run exactly to the end of the 160 bytes with no NUL, so the reader has to
  // bound the copy itself; it keeps 31.
  memcpy(procinfo.data() + 124, "netcmd-that-is-long-enough-to-be-cut", 36);
  // The "@3" in the owner name supplies the thread number for ".reg/3" and ".reg2/3". The last
  // note is too short to be process information and must be ignored: its bytes 9, 10, 11, 12 would
  // otherwise replace signal 6.
  ASSERT_TRUE(parse(concat({note("NetBSD-CORE", 1, procinfo), note("NetBSD-CORE@3", 33, counting(8)),
                            note("NetBSD-CORE@3", 35, counting(8)), note("NetBSD-CORE", 1, counting(20))})));
  EXPECT_EQ(tdata()->core_signal, 6);
  EXPECT_EQ(tdata()->core_pid, 77);
  EXPECT_EQ(tdata()->core_lwpid, 3);
  EXPECT_EQ(std::string(tdata()->core_command).size(), 31u);
  EXPECT_NE(sec(".note.netbsdcore.procinfo"), nullptr);
  EXPECT_NE(sec(".reg/3"), nullptr);
  EXPECT_NE(sec(".reg2/3"), nullptr);
}

TEST_F(CoreNotes, OpenBsdQnxSpuAndWindows) {
  std::vector<uint8_t> procinfo(110, 0);
  // Signal 9 and pid 55 are in the last bytes of their words; the command starts at byte 72 and is
  // copied with its NUL.
  procinfo[11] = 9;
  procinfo[35] = 55;
  memcpy(procinfo.data() + 72, "obsd", 5);
  std::vector<uint8_t> qnx_status(16, 0);
  qnx_status[3] = 12;   // pid
  qnx_status[7] = 4;    // thread
  qnx_status[11] = 0x80;
  qnx_status[15] = 3;   // signal
  std::vector<uint8_t> win(728, 0);
  win[3] = 2;
  win[11] = 7;
  // Order matters: the OpenBSD registers are named while the pid is 55, and the QNX status then
  // sets pid 12, signal 3 and thread 4, which names the registers after it ".reg/4". The short
  // OpenBSD, QNX and win32 notes must be skipped while the parse still succeeds.
  ASSERT_TRUE(parse(concat({note("OpenBSD", 10, procinfo), note("OpenBSD", 20, counting(8)),
                            note("OpenBSD", 23, counting(8)), note("OpenBSD", 10, counting(8)),
                            note("QNX", 8, qnx_status), note("QNX", 9, counting(8)),
                            note("QNX", 8, counting(6)), note("SPU/7/spufs", 1, counting(8)),
                            note("win32", 18, counting(8))})));
  // Parsed alone so that the note starts at the beginning of the buffer and its file position is
  // easy to work out.
  ASSERT_TRUE(parse(note("win32", 18, win)));
  EXPECT_STREQ(tdata()->core_command, "obsd");
  EXPECT_EQ(tdata()->core_pid, 12);
  EXPECT_EQ(tdata()->core_signal, 3);
  EXPECT_EQ(tdata()->core_lwpid, 4);
  for (const char* name : {".reg/55", ".wcookie", ".qnx_core_status/4", ".qnx_core_status",
                           ".reg/4", "SPU/7/spufs", ".reg/7"})
    EXPECT_NE(sec(name), nullptr) << name;
  // The register data starts 12 bytes into the descriptor: 728 - 12 = 716. Its position adds the
  // 12-byte header and "win32" with its NUL, 6 bytes padded to 8.
  EXPECT_EQ(sec(".reg/7")->size, 716u);
  EXPECT_EQ(sec(".reg/7")->file_pos, 0x1000 + 12 + 8 + 12);
  EXPECT_EQ(sec("SPU/7/spufs")->alignment_power, 1u);
}

TEST(ElfNote, WritingNotes) {
  obx* aobx = obx_openw("/dev/null", "elf32-amigaos");
  ASSERT_NE(aobx, nullptr);
  // Swaps in the vector with the test hooks, since elfcore_write_prpsinfo and
  // elfcore_write_prstatus go through the back end.
  aobx->target = &core_vec;
  int size = 0;
  // A null buffer with size 0 starts a new chain. Each later call may move the buffer, so its
  // result replaces buf.
  char* buf = elfcore_write_note(aobx, nullptr, &size, "CORE", 2, "abcde", 5);
  ASSERT_NE(buf, nullptr);
  // Header 12, "CORE" with its NUL 5 padded to 8, descriptor 5 padded to 8. The comparison below
  // also covers the padding, which must be zero.
  ASSERT_EQ(size, 12 + 8 + 8);
  const std::vector<uint8_t> want =
      note("CORE", 2, {'a', 'b', 'c', 'd', 'e'});
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + size), want);
  // Without an owner or a descriptor the note is the bare 12-byte header, bringing the total to
  // 40.
  buf = elfcore_write_note(aobx, buf, &size, nullptr, 7, nullptr, 0);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(size, 28 + 12);
  // The section name alone selects owner "LINUX" and type 0x100. The note adds 12 + 8 + 4 bytes,
  // so the next one starts at 64.
  buf = elfcore_write_register_note(aobx, buf, &size, ".reg-ppc-vmx", "xyzw", 4);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(size, 40 + 12 + 8 + 4);
  // Six bytes are compared so that the NUL is checked as well.
  EXPECT_EQ(memcmp(buf + 40 + 12, "LINUX", 6), 0);
  EXPECT_EQ(obx_getb32(buf + 40 + 8), 0x100u);
  buf = elfcore_write_prpsinfo(aobx, buf, &size, "prog", "-x");
  ASSERT_NE(buf, nullptr);
  // The 8 descriptor bytes are the hook's "prog|-x", 7 characters and one of padding.
  EXPECT_EQ(size, 64 + 12 + 8 + 8);
  EXPECT_EQ(obx_getb32(buf + 64 + 8), NT_PRPSINFO);
  // A writer that fails has freed the buffer.
  EXPECT_EQ(elfcore_write_prstatus(aobx, buf, &size, 1, 2, nullptr), nullptr);
  // The old buffer no longer exists, so the size must go back to 0 before a new chain starts.
  size = 0;
  EXPECT_EQ(elfcore_write_register_note(aobx, nullptr, &size, ".reg-unknown", "", 0), nullptr);
  // This vector does not carry test_write_core_note, and the writer is expected to give null.
  aobx->target = &test_ppc_vec;
  EXPECT_EQ(elfcore_write_prpsinfo(aobx, nullptr, &size, "p", "a"), nullptr);
  // Puts back the ordinary vector of the name the file was opened with before closing it.
  aobx->target = &obx_elf32_amigaos_vec;
  obx_close_all_done(aobx);
}

}  // namespace
