// Notes of ELF files, the ELF32 core-file recogniser and core-note writers.
//
// Notes come from buffers that hold file bytes, so every field is checked
// against what is left of the buffer before it is used; the fixed-offset
// fields of the operating-system core notes are read only from descriptors
// long enough to hold them (shorter ones are ignored).
#include "obx/elf/elf-notes.h"

#include <libintl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf.h"
#include "obx/core/format.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. The 64-bit width matters, because a
// 32-bit size of 0xffffffff has to become 0x100000000 and not wrap to 0.
constexpr uint64_t align4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// The target has separate readers for header fields and for data, which need not share a byte
// order. Note headers use this one; several descriptor fields below use data32.
uint64_t header32(const obx* aobx, const void* p) { return aobx->target->header_get32(p); }
uint64_t data32(const obx* aobx, const void* p) { return aobx->target->data_get32(p); }
int64_t data_signed16(const obx* aobx, const void* p) { return aobx->target->data_get_signed16(p); }

// namesz counts the closing NUL, so owner "GNU" matches only a size of 4. Comparing sizes first
// keeps memcmp inside the name.
bool owner_is(const elf_internal_note* note, const char* owner) {
  const size_t len = strlen(owner) + 1;
  return note->namesz == len && memcmp(note->namedata, owner, len) == 0;
}

// For owners that carry a suffix, such as a thread number. The name may lack a NUL, so its length
// comes from namesz alone.
bool owner_starts_with(const elf_internal_note* note, const char* prefix) {
  const size_t len = strlen(prefix);
  return note->namesz >= len && memcmp(note->namedata, prefix, len) == 0;
}

// An arena copy of a name made by printf.
const char* arena_name(obx* aobx, const char* fmt, ...) {
  char buf[100];
  va_list ap;
  va_start(ap, fmt);
  int len = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it needed, so a result of 100 or more means the name was cut.
  // That is a failure, since a shortened name could be taken for another thread's.
  if (len < 0 || static_cast<size_t>(len) >= sizeof buf) return nullptr;
  auto* name = static_cast<char*>(obx_alloc(aobx, static_cast<obx_size_type>(len) + 1));
  if (name != nullptr) memcpy(name, buf, static_cast<size_t>(len) + 1);
  return name;
}

// The section only records where its bytes lie in the file; nothing is copied. A second section
// with the same name is allowed, so callers that want just one must check first.
obx_section* make_core_section(obx* aobx, const char* name, uint64_t size, uint64_t filepos,
                               unsigned alignment_power) {
  obx_section* sect = obx_make_section_anyway_with_flags(aobx, name, SEC_HAS_CONTENTS);
  if (sect == nullptr) return nullptr;
  sect->size = size;
  sect->file_pos = static_cast<file_ptr>(filepos);
  sect->alignment_power = alignment_power;
  return sect;
}

bool grok_gnu_note(obx* aobx, const elf_internal_note* note) {
  if (note->type != NT_GNU_BUILD_ID) return true;
  elf_file_data* tdata = elf_file_data_of(aobx);
  // The note buffer is freed after parsing, so the build ID is copied into the file's arena. At
  // least one byte is requested, which keeps an empty ID apart from a failed allocation. A later
  // build-ID note replaces an earlier one.
  auto* copy = static_cast<uint8_t*>(obx_alloc(aobx, note->descsz != 0 ? note->descsz : 1));
  if (copy == nullptr) return false;
  if (note->descsz != 0) memcpy(copy, note->descdata, note->descsz);
  tdata->build_id_size = note->descsz;
  tdata->build_id = copy;
  return true;
}

bool grok_stapsdt_note(obx* aobx, const elf_internal_note* note) {
  if (note->type != NT_STAPSDT) return true;
  elf_file_data* tdata = elf_file_data_of(aobx);
  // The descriptor is stored directly behind the node's fields, so one allocation holds both.
  auto* node = static_cast<elf_sdt_note*>(
      obx_alloc(aobx, offsetof(elf_sdt_note, data) + (note->descsz != 0 ? note->descsz : 1)));
  if (node == nullptr) return false;
  node->size = note->descsz;
  if (note->descsz != 0) memcpy(node->data, note->descdata, note->descsz);
  // Each note goes to the front, so the finished list runs in the reverse of file order.
  node->next = tdata->sdt_notes;
  tdata->sdt_notes = node;
  return true;
}

// Returning true for a short or foreign note means that it is skipped, not that it was understood.
// The minimum of 728 is 12 + 716, the end of the register block that case 2 describes, and it also
// covers the smaller fields of the other cases.
bool grok_win32pstatus(obx* aobx, elf_internal_note* note) {
  if (note->descsz < 728 || !owner_starts_with(note, "win32")) return true;
  elf_file_data* tdata = elf_file_data_of(aobx);
  const char* d = note->descdata;
  // The first word of the descriptor selects the kind of record.
  switch (data32(aobx, d)) {
    case 1:
      tdata->core_pid = static_cast<int32_t>(data32(aobx, d + 8));
      tdata->core_signal = static_cast<int32_t>(data32(aobx, d + 12));
      return true;
    case 2: {
      const long tid = static_cast<long>(data32(aobx, d + 8));
      const char* name = arena_name(aobx, ".reg/%ld", tid);
      if (name == nullptr) return false;
      obx_section* sect = make_core_section(aobx, name, 716, note->descpos + 12, 2);
      if (sect == nullptr) return false;
      return tid == 0 || elfcore_maybe_make_sect(aobx, ".reg", sect);
    }
    case 3: {
      // The word at offset 4 goes into the name as eight hex digits: 0x400000 gives
      // ".module/00400000". The section covers the whole descriptor, including the fields read
      // here.
      const char* name = arena_name(aobx, ".module/%08lx",
                                    static_cast<unsigned long>(data32(aobx, d + 4)));
      return name != nullptr &&
             make_core_section(aobx, name, note->descsz, note->descpos, 2) != nullptr;
    }
    default:
      return true;
  }
}

// The pseudo-section that each "LINUX" register note becomes.
struct linux_register_note {
  uint32_t type;
  const char* section;
};
// Searched by type alone, and the first match ends the search, so each type may appear only once.
// The owner is checked afterwards. A register set that is both read and written also needs a row
// in register_note_writers.
constexpr linux_register_note linux_register_notes[] = {
    {0x100, ".reg-ppc-vmx"},         {0x102, ".reg-ppc-vsx"},
    {0x202, ".reg-xstate"},          {0x300, ".reg-s390-high-gprs"},
    {0x301, ".reg-s390-timer"},      {0x302, ".reg-s390-todcmp"},
    {0x303, ".reg-s390-todpreg"},    {0x304, ".reg-s390-ctrs"},
    {0x305, ".reg-s390-prefix"},     {0x306, ".reg-s390-last-break"},
    {0x307, ".reg-s390-system-call"}, {0x400, ".reg-arm-vfp"},
    {0x46e62b7f, ".reg-xfp"},
};

// Handles notes whose owner matched none of the special prefixes. A false result aborts the parse
// of the whole segment, so unknown notes give true.
bool grok_generic_core_note(obx* aobx, elf_internal_note* note) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  switch (note->type) {
    case NT_PRSTATUS:
      // The hook's result is not used: a status record whose layout the back end does not
      // recognise is passed over and the rest of the notes are still read.
      if (bed != nullptr && bed->grok_prstatus != nullptr) bed->grok_prstatus(aobx, note);
      return true;
    case NT_FPREGSET:
      return elfcore_make_note_pseudosection(aobx, ".reg2", note);
    case NT_PRPSINFO:
    case NT_PSINFO:
      if (bed != nullptr && bed->grok_psinfo != nullptr) bed->grok_psinfo(aobx, note);
      return true;
    case NT_AUXV:
      // The alignment power follows the address size: 32 bits give 2 (4 bytes), 64 bits give 3 (8
      // bytes).
      return make_core_section(aobx, ".auxv", note->descsz, note->descpos,
                               1 + obx_arch_bits_per_address(aobx) / 32) != nullptr;
    case NT_WIN32PSTATUS:
      return grok_win32pstatus(aobx, note);
    default:
      for (const linux_register_note& row : linux_register_notes)
        if (note->type == row.type)
          return !owner_is(note, "LINUX") || elfcore_make_note_pseudosection(aobx, row.section, note);
      return true;
  }
}

// The thread number follows an '@' in the owner name: "NetBSD-CORE@17" sets core_lwpid to 17. This
// happens before the type is examined, because the section names made below use core_lwpid. A name
// without '@' leaves the earlier value in place.
bool grok_netbsd_note(obx* aobx, elf_internal_note* note) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  const char* at = static_cast<const char*>(memchr(note->namedata, '@', note->namesz));
  if (at != nullptr) {
    long lwp = 0;
    // The loop is bounded by namesz, since the name need not end in a NUL.
    for (const char* p = at + 1; p < note->namedata + note->namesz && *p >= '0' && *p <= '9'; ++p)
      lwp = lwp * 10 + (*p - '0');
    tdata->core_lwpid = static_cast<int32_t>(lwp);
  }

  if (note->type == 1) {
    // The command starts at 124 and up to 31 bytes of it are read, so 155 bytes are needed. The
    // fields at 8 and 80 lie below that.
    if (note->descsz < 124 + 31) return true;
    tdata->core_signal = static_cast<int32_t>(header32(aobx, note->descdata + 8));
    tdata->core_pid = static_cast<int32_t>(header32(aobx, note->descdata + 80));
    tdata->core_command = _obx_elfcore_strndup(aobx, note->descdata + 124, 31);
    return elfcore_make_note_pseudosection(aobx, ".note.netbsdcore.procinfo", note);
  }
  if (note->type < 32) return true;
  const uint32_t arch = obx_get_arch(aobx);
  // The architecture decides the number of the general register note. With 32, type 32 becomes
  // ".reg" and type 34 ".reg2"; with 33 they are types 33 and 35.
  const uint64_t reg = arch == 6 || arch == 37 ? 32 : 33;
  if (note->type == reg) return elfcore_make_note_pseudosection(aobx, ".reg", note);
  if (note->type == reg + 2) return elfcore_make_note_pseudosection(aobx, ".reg2", note);
  return true;
}

bool grok_openbsd_note(obx* aobx, elf_internal_note* note) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  switch (note->type) {
    case 10:
      // The last field read is the command, 31 bytes from offset 72, so 103 bytes cover all reads
      // in this case.
      if (note->descsz < 72 + 31) return true;
      tdata->core_signal = static_cast<int32_t>(header32(aobx, note->descdata + 8));
      tdata->core_pid = static_cast<int32_t>(header32(aobx, note->descdata + 32));
      tdata->core_command = _obx_elfcore_strndup(aobx, note->descdata + 72, 31);
      return true;
    case 20:
      return elfcore_make_note_pseudosection(aobx, ".reg", note);
    case 21:
      return elfcore_make_note_pseudosection(aobx, ".reg2", note);
    case 22:
      return elfcore_make_note_pseudosection(aobx, ".reg-xfp", note);
    case 11:
      return make_core_section(aobx, ".auxv", note->descsz, note->descpos,
                               1 + obx_arch_bits_per_address(aobx) / 32) != nullptr;
    case 23:
      return make_core_section(aobx, ".wcookie", note->descsz, note->descpos,
                               1 + obx_arch_bits_per_address(aobx) / 32) != nullptr;
    default:
      return true;
  }
}

// The thread of the latest QNX status note, for the register notes after it.
long qnx_thread_id = 0;

// A status note (type 8) names a thread, and the register notes after it (types 9 and 10) carry no
// thread number of their own. The notes must therefore be handled in file order.
bool grok_qnx_note(obx* aobx, elf_internal_note* note) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  switch (note->type) {
    case 7:
      return elfcore_make_note_pseudosection(aobx, ".qnx_core_info", note);
    case 8: {
      // Covers the last field read, the two-byte signal at offset 14.
      if (note->descsz < 16) return true;
      const char* d = note->descdata;
      tdata->core_pid = static_cast<int32_t>(data32(aobx, d));
      const long tid = static_cast<long>(data32(aobx, d + 4));
      const uint64_t flags = data32(aobx, d + 8);
      const int64_t sig = data_signed16(aobx, d + 14);
      // Stored even if the thread is not the current one, since its register notes follow in any
      // case.
      qnx_thread_id = tid;
      // A thread with a positive signal becomes the current thread, and so does one with flag
      // 0x80. When several qualify, the last one read wins.
      if (sig > 0) {
        tdata->core_signal = static_cast<int32_t>(sig);
        tdata->core_lwpid = static_cast<int32_t>(tid);
      }
      if ((flags & 0x80) != 0) tdata->core_lwpid = static_cast<int32_t>(tid);
      const char* name = arena_name(aobx, ".qnx_core_status/%ld", tid);
      if (name == nullptr) return false;
      obx_section* sect = make_core_section(aobx, name, note->descsz, note->descpos, 2);
      return sect != nullptr && elfcore_maybe_make_sect(aobx, ".qnx_core_status", sect);
    }
    case 9:
    case 10: {
      const char* base = note->type == 9 ? ".reg" : ".reg2";
      const char* name = arena_name(aobx, "%s/%ld", base, qnx_thread_id);
      if (name == nullptr) return false;
      obx_section* sect = make_core_section(aobx, name, note->descsz, note->descpos, 2);
      if (sect == nullptr) return false;
      // Each thread gets its own section, such as ".reg/3". The plain ".reg" or ".reg2" is made
      // only for the current thread, so its status note must have been read by then.
      return qnx_thread_id != tdata->core_lwpid || elfcore_maybe_make_sect(aobx, base, sect);
    }
    default:
      return true;
  }
}

// The section takes the whole owner name. Overwriting the last byte makes it end in a NUL even if
// the file's name did not; the "SPU/" test in grok_core_note ensures that namesz is at least 4.
bool grok_spu_note(obx* aobx, elf_internal_note* note) {
  auto* name = static_cast<char*>(obx_alloc(aobx, note->namesz));
  if (name == nullptr) return false;
  memcpy(name, note->namedata, note->namesz);
  name[note->namesz - 1] = '\0';
  return make_core_section(aobx, name, note->descsz, note->descpos, 1) != nullptr;
}

bool grok_core_note(obx* aobx, elf_internal_note* note) {
  if (owner_starts_with(note, "NetBSD-CORE")) return grok_netbsd_note(aobx, note);
  if (owner_starts_with(note, "OpenBSD")) return grok_openbsd_note(aobx, note);
  if (owner_starts_with(note, "QNX")) return grok_qnx_note(aobx, note);
  if (owner_starts_with(note, "SPU/")) return grok_spu_note(aobx, note);
  return grok_generic_core_note(aobx, note);
}

}  // namespace

// Walks the notes in buf, where offset is the file position of its first byte. A note is a 12-byte
// header, the name, and the descriptor, each padded to 4 bytes. For name size 4 and descriptor
// size 20, the descriptor is at 16 and the next note at 36. A note that does not fit, or a handler
// that fails, ends the walk with false.
bool elf_parse_notes(obx* aobx, char* buf, obx_size_type size, file_ptr offset) {
  obx_size_type pos = 0;
  while (pos < size) {
    if (size - pos < 12) return false;
    elf_internal_note in;
    in.namesz = header32(aobx, buf + pos);
    in.descsz = header32(aobx, buf + pos + 4);
    in.type = header32(aobx, buf + pos + 8);
    const obx_size_type name_at = pos + 12;
    // Compared with the bytes left rather than by adding, so a huge size cannot wrap past the
    // check.
    if (in.namesz > size - name_at) return false;
    in.namedata = buf + name_at;
    const obx_size_type desc_at = name_at + align4(in.namesz);
    // An empty descriptor is accepted even if the name's padding runs past the end of the buffer.
    // In that case descdata is held to the end of the buffer, so no pointer beyond it is formed.
    if (in.descsz != 0 && (desc_at >= size || in.descsz > size - desc_at)) return false;
    in.descdata = buf + (desc_at < size ? desc_at : size);
    // A file position, not a buffer position; the pseudo-sections use it to find their bytes
    // later.
    in.descpos = desc_at + static_cast<uint64_t>(offset);

    switch (aobx->format) {
      case OBX_FORMAT_OBJECT:
        if (owner_is(&in, "GNU")) {
          if (!grok_gnu_note(aobx, &in)) return false;
        } else if (owner_is(&in, "stapsdt")) {
          if (!grok_stapsdt_note(aobx, &in)) return false;
        }
        break;
      case OBX_FORMAT_CORE:
        if (!grok_core_note(aobx, &in)) return false;
        break;
      // Notes of files in other formats are not interpreted, so there is no point in walking on.
      default:
        return true;
    }
    // If the last note lacks its padding, pos ends up beyond size, which simply ends the loop.
    pos = desc_at + align4(in.descsz);
  }
  return true;
}

bool elf_read_notes(obx* aobx, file_ptr offset, obx_size_type size) {
  if (size == 0) return true;
  // Checked before the allocation, so a damaged header cannot request far more memory than the
  // file has bytes.
  if (!_obx_elf_fits_in_file(aobx, offset, size)) {
    obx_set_error(obx_error_file_truncated);
    return false;
  }
  // The buffer lives only until return, so handlers must copy whatever they keep.
  std::unique_ptr<char, decltype(&free)> buf(static_cast<char*>(obx_malloc(size)), free);
  if (buf == nullptr || !_obx_elf_read_at(aobx, offset, buf.get(), size)) return false;
  return elf_parse_notes(aobx, buf.get(), size, offset);
}

// The thread number is preferred, because register sections are named per thread; the process
// number serves when no thread is known.
int elfcore_make_pid(obx* aobx) {
  const elf_file_data* tdata = elf_file_data_of(aobx);
  return tdata->core_lwpid != 0 ? tdata->core_lwpid : tdata->core_pid;
}

// Creates the plain section as a second view of the same file bytes as sect. An existing one is
// left alone, so the first thread to claim the name keeps it.
bool elfcore_maybe_make_sect(obx* aobx, const char* name, obx_section* sect) {
  if (obx_get_section_by_name(aobx, name) != nullptr) return true;
  obx_section* sect2 = obx_make_section_anyway_with_flags(aobx, name, sect->flags);
  if (sect2 == nullptr) return false;
  sect2->size = sect->size;
  sect2->file_pos = sect->file_pos;
  sect2->alignment_power = sect->alignment_power;
  return true;
}

// Makes two sections for one register set: with thread number 17, ".reg2/17" and, if not there
// yet, ".reg2". core_lwpid or core_pid must be set before this is called, or the name ends in
// "/0".
bool _obx_elfcore_make_pseudosection(obx* aobx, const char* name, obx_size_type size,
                                     file_ptr filepos) {
  const char* threaded = arena_name(aobx, "%s/%d", name, elfcore_make_pid(aobx));
  if (threaded == nullptr) return false;
  obx_section* sect = make_core_section(aobx, threaded, size, static_cast<uint64_t>(filepos), 2);
  return sect != nullptr && elfcore_maybe_make_sect(aobx, name, sect);
}

bool elfcore_make_note_pseudosection(obx* aobx, const char* name, elf_internal_note* note) {
  return _obx_elfcore_make_pseudosection(aobx, name, note->descsz,
                                         static_cast<file_ptr>(note->descpos));
}

// Copies a fixed-width field that may fill its space without a NUL; the result always has one. At
// least max bytes must be readable unless a NUL comes sooner. The copy belongs to the file's arena
// and must not be freed alone.
char* _obx_elfcore_strndup(obx* aobx, const char* start, size_t max) {
  const char* end = static_cast<const char*>(memchr(start, '\0', max));
  const size_t len = end != nullptr ? static_cast<size_t>(end - start) : max;
  auto* dups = static_cast<char*>(obx_alloc(aobx, len + 1));
  if (dups == nullptr) return nullptr;
  memcpy(dups, start, len);
  dups[len] = '\0';
  return dups;
}

char* obx_elf32_core_file_failing_command(obx* aobx) {
  return elf_file_data_of(aobx)->core_command;
}

int obx_elf32_core_file_failing_signal(obx* aobx) { return elf_file_data_of(aobx)->core_signal; }

// The process number, even when a thread number is known; elfcore_make_pid makes the other choice.
int obx_elf32_core_file_pid(obx* aobx) { return elf_file_data_of(aobx)->core_pid; }

bool obx_elf32_core_file_matches_executable_p(obx* core_obx, obx* exec_obx) {
  if (core_obx->target != exec_obx->target) {
    obx_set_error(obx_error_system_call);
    return false;
  }
  const char* corename = elf_file_data_of(core_obx)->core_program;
  // With no program name recorded there is nothing to contradict the match, so the answer is yes.
  if (corename == nullptr) return true;
  const char* execname = exec_obx->filename != nullptr ? exec_obx->filename : "";
  // Only the last path component is compared, so "/usr/bin/ls" matches a recorded "ls".
  if (const char* slash = strrchr(execname, '/')) execname = slash + 1;
  return strcmp(execname, corename) == 0;
}

namespace {

// A machine that a registered ELF32 vector other than this one claims.
bool machine_claimed_elsewhere(const obx_target* self, uint32_t machine) {
  for (const obx_target* const* t = obx_target_vector; *t != nullptr; ++t) {
    if (*t == self || (*t)->flavour != obx_target_elf_flavour) continue;
    const auto* back = static_cast<const elf_backend_record*>((*t)->backend_data);
    if (back != nullptr && back->class_info != nullptr && back->class_info->address_bits == 32 &&
        back->e_machine_value != 0 && back->e_machine_value == machine)
      return true;
  }
  return false;
}

// Separates a file that is not for this vector from an error such as a failed read. For
// wrong_format the caller sets the error; for failed, the error already set is left as it is.
enum class core_outcome { accepted, wrong_format, failed };

core_outcome read_core(obx* aobx, const elf32_external_ehdr* x_ehdr) {
  const obx_target* target = aobx->target;
  const elf_backend_record* bed = elf_backend_of(aobx);
  // Must come first, because it creates the ELF data that the header is then read into.
  if (!target->set_format[OBX_FORMAT_CORE](aobx) || aobx->private_data == nullptr)
    return core_outcome::failed;
  elf_file_data* tdata = elf_file_data_of(aobx);
  elf_internal_header* ehdr = &tdata->header;
  elf_swap_ehdr_in(aobx, x_ehdr, ehdr);

  const uint32_t machine = ehdr->e_machine;
  // A back end with a machine number accepts that number or one of its alternatives, where 0 means
  // no alternative. One without a number takes what no other vector claims.
  if (bed->e_machine_value != 0) {
    if (machine != bed->e_machine_value && (bed->alt_machine_1 == 0 || machine != bed->alt_machine_1) &&
        (bed->alt_machine_2 == 0 || machine != bed->alt_machine_2))
      return core_outcome::wrong_format;
  } else if (machine_claimed_elsewhere(target, machine)) {
    return core_outcome::wrong_format;
  }

  if (ehdr->e_phoff == 0 || ehdr->e_type != ET_CORE ||
      ehdr->e_phentsize != sizeof(elf32_external_phdr))
    return core_outcome::wrong_format;

  // e_phnum has only 16 bits. A file with more program headers stores PN_XNUM there and puts the
  // real count in sh_info of section header 0.
  if (ehdr->e_phnum == PN_XNUM && ehdr->e_shoff != 0) {
    elf32_external_shdr x_shdr;
    elf_internal_section_header shdr0;
    if (!_obx_elf_read_at(aobx, ehdr->e_shoff, &x_shdr, sizeof x_shdr))
      return core_outcome::failed;
    elf_swap_shdr_in(aobx, &x_shdr, &shdr0);
    if (shdr0.sh_info != 0) ehdr->e_phnum = shdr0.sh_info;
  }
  if (ehdr->e_phnum == 0) return core_outcome::wrong_format;

  const auto phoff = static_cast<uint64_t>(ehdr->e_phoff);
  // Before anything is allocated for the table, its last entry is read as a cheap proof that the
  // count is plausible.
  if (ehdr->e_phnum > 1) {
    // Limits the table to under 2 GiB: 0x3ffffff entries of 32 bytes are 0x7fffffe0 bytes. The
    // test on last then catches a start offset so large that the sum wraps.
    if (ehdr->e_phnum > 0x3ffffff) return core_outcome::wrong_format;
    const uint64_t last = phoff + (uint64_t{ehdr->e_phnum} - 1) * sizeof(elf32_external_phdr);
    if (last <= phoff) return core_outcome::wrong_format;
    elf32_external_phdr x_phdr;
    if (!_obx_elf_read_at(aobx, static_cast<file_ptr>(last), &x_phdr, sizeof x_phdr))
      return core_outcome::failed;
  }

  const uint64_t bytes = uint64_t{ehdr->e_phnum} * sizeof(elf32_external_phdr);
  if (!_obx_elf_fits_in_file(aobx, ehdr->e_phoff, bytes)) {
    obx_set_error(obx_error_file_truncated);
    return core_outcome::failed;
  }
  tdata->program_headers = static_cast<elf_internal_program_header*>(
      obx_alloc2(aobx, ehdr->e_phnum, sizeof(elf_internal_program_header)));
  // The external table is only needed for the conversion and is freed on return; the converted
  // headers stay in the arena.
  std::unique_ptr<elf32_external_phdr[], decltype(&free)> table(
      static_cast<elf32_external_phdr*>(obx_malloc(bytes)), free);
  if (tdata->program_headers == nullptr || table == nullptr ||
      !_obx_elf_read_at(aobx, ehdr->e_phoff, table.get(), bytes))
    return core_outcome::failed;
  for (uint32_t i = 0; i < ehdr->e_phnum; ++i)
    obx_elf32_swap_phdr_in(aobx, &table[i], &tdata->program_headers[i]);

  // An architecture that cannot be set matters only to a back end that stands for a specific
  // machine.
  if (!obx_default_set_arch_mach(aobx, bed->architecture, 0) && bed->e_machine_value != 0)
    return core_outcome::failed;
  if (bed->object_p != nullptr && !bed->object_p(aobx)) return core_outcome::wrong_format;

  // Runs after the architecture is set and object_p has accepted the file, so that sections are
  // not built for a file about to be refused.
  for (uint32_t i = 0; i < ehdr->e_phnum; ++i)
    if (!obx_section_from_phdr(aobx, &tdata->program_headers[i], static_cast<int>(i)))
      return core_outcome::failed;

  // Finds the end of the furthest segment with file contents. A shorter file only draws a warning,
  // since the part that is there is still useful. A size of 0 counts as unknown and is not
  // compared.
  uint64_t high = 0;
  for (uint32_t i = 0; i < ehdr->e_phnum; ++i) {
    const elf_internal_program_header& p = tdata->program_headers[i];
    if (p.p_filesz != 0 && static_cast<uint64_t>(p.p_offset) + p.p_filesz > high)
      high = static_cast<uint64_t>(p.p_offset) + p.p_filesz;
  }
  const ufile_ptr filesize = _obx_elf_readable_size(aobx);
  if (filesize != 0 && filesize < high)
    _obx_error_handler(_obx_msg("Warning: %B is truncated: expected core file size >= %lu, found: %lu."),
                       aobx, static_cast<unsigned long>(high),
                       static_cast<unsigned long>(filesize));

  aobx->start_address = ehdr->e_entry;
  return core_outcome::accepted;
}

}  // namespace

// Tries the file as an ELF32 core for the current target. It returns the target on success and
// null with the error set otherwise. The cheap header tests come first, before any state of the
// file is changed.
const obx_target* obx_elf32_core_file_p(obx* aobx) {
  const obx_target* target = aobx->target;
  const elf_backend_record* bed = elf_backend_of(aobx);
  elf32_external_ehdr x_ehdr;
  if (!_obx_elf32_read_header(aobx, &x_ehdr)) return nullptr;
  const bool order_ok = _obx_elf_header_order_matches(aobx, &x_ehdr);
  if (!elf_file_p(&x_ehdr) || x_ehdr.e_ident[EI_CLASS] != ELFCLASS32 || !order_ok ||
      bed == nullptr || bed->class_info == nullptr) {
    obx_set_error(obx_error_wrong_format);
    return nullptr;
  }

  obx_preserve preserve{};
  // read_core replaces the file's private data and adds sections, so the old state is saved. A
  // refusal puts it back, and the next target can be tried on an unchanged file.
  if (!obx_preserve_save(aobx, &preserve)) return nullptr;
  const core_outcome result = read_core(aobx, &x_ehdr);
  // Taken after read_core, because its set_format call can give the file new private data.
  preserve.marker = aobx->private_data;
  if (result != core_outcome::accepted) {
    if (result == core_outcome::wrong_format) obx_set_error(obx_error_wrong_format);
    obx_preserve_restore(aobx, &preserve);
    return nullptr;
  }
  obx_preserve_finish(aobx, &preserve);
  return target;
}

// Appends one note to a growing buffer and returns the new address; the old pointer must no longer
// be used. On failure the buffer is freed and null is returned. Name "CORE" with 10 bytes of data
// takes 12 + 8 + 12 = 32 bytes, while the header records the unpadded sizes 5 and 10.
char* elfcore_write_note(obx* aobx, char* buf, int* bufsiz, const char* name, int type,
                         const void* input, int size) {
  const uint64_t namesz = name != nullptr ? strlen(name) + 1 : 0;
  const uint64_t descsz = size > 0 ? static_cast<uint64_t>(size) : 0;
  const uint64_t newspace = 12 + align4(namesz) + align4(descsz);
  const uint64_t old = *bufsiz > 0 ? static_cast<uint64_t>(*bufsiz) : 0;
  // The total has to fit the int behind bufsiz. The sum is made in 64 bits, so the test itself
  // cannot overflow.
  if (old + newspace > INT32_MAX) {
    free(buf);
    obx_set_error(obx_error_no_memory);
    return nullptr;
  }
  buf = static_cast<char*>(obx_realloc_or_free(buf, old + newspace));
  if (buf == nullptr) return nullptr;
  char* dest = buf + old;
  *bufsiz = static_cast<int>(old + newspace);

  aobx->target->header_put32(namesz, dest);
  aobx->target->header_put32(descsz, dest + 4);
  aobx->target->header_put32(static_cast<uint32_t>(type), dest + 8);
  dest += 12;
  // Clears the padding as well, so that no leftover heap bytes reach the file.
  memset(dest, 0, align4(namesz) + align4(descsz));
  if (name != nullptr) memcpy(dest, name, namesz);
  dest += align4(namesz);
  if (descsz != 0) memcpy(dest, input, descsz);
  return buf;
}

// The record's layout depends on the machine, so the back end writes it. Without a hook the buffer
// is freed, the same ownership rule as in elfcore_write_note, and the caller need not free it on
// null.
char* elfcore_write_prpsinfo(obx* aobx, char* buf, int* bufsiz, const char* fname,
                             const char* psargs) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  if (bed == nullptr || bed->write_core_note == nullptr) {
    free(buf);
    return nullptr;
  }
  return bed->write_core_note(aobx, buf, bufsiz, NT_PRPSINFO, fname, psargs);
}

char* elfcore_write_prstatus(obx* aobx, char* buf, int* bufsiz, long pid, int cursig,
                             const void* gregs) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  if (bed == nullptr || bed->write_core_note == nullptr) {
    free(buf);
    return nullptr;
  }
  // The arguments after the note type are variadic, so their number and types must match what the
  // hook reads for NT_PRSTATUS.
  return bed->write_core_note(aobx, buf, bufsiz, NT_PRSTATUS, pid, cursig, gregs);
}

// Each use defines a function that fixes only the owner and the type. Buffer ownership and failure
// are those of elfcore_write_note.
#define NOTE_WRITER(fn, owner, type)                                                      \
  char* fn(obx* aobx, char* buf, int* bufsiz, const void* data, int size) {               \
    return elfcore_write_note(aobx, buf, bufsiz, owner, type, data, size);                \
  }
NOTE_WRITER(elfcore_write_prfpreg, "CORE", 2)
NOTE_WRITER(elfcore_write_prxfpreg, "LINUX", 0x46e62b7f)
NOTE_WRITER(elfcore_write_xstatereg, "LINUX", 0x202)
NOTE_WRITER(elfcore_write_ppc_vmx, "LINUX", 0x100)
NOTE_WRITER(elfcore_write_ppc_vsx, "LINUX", 0x102)
NOTE_WRITER(elfcore_write_s390_high_gprs, "LINUX", 0x300)
NOTE_WRITER(elfcore_write_s390_timer, "LINUX", 0x301)
NOTE_WRITER(elfcore_write_s390_todcmp, "LINUX", 0x302)
NOTE_WRITER(elfcore_write_s390_todpreg, "LINUX", 0x303)
NOTE_WRITER(elfcore_write_s390_ctrs, "LINUX", 0x304)
NOTE_WRITER(elfcore_write_s390_prefix, "LINUX", 0x305)
NOTE_WRITER(elfcore_write_s390_last_break, "LINUX", 0x306)
NOTE_WRITER(elfcore_write_s390_system_call, "LINUX", 0x307)
NOTE_WRITER(elfcore_write_arm_vfp, "LINUX", 0x400)
#undef NOTE_WRITER

namespace {

struct register_note_writer {
  const char* section;
  char* (*write)(obx*, char*, int*, const void*, int);
};
// The writing counterpart of the reader's table: the names must match the sections made when a
// core file is read, so that a register set can be copied from one core to another.
constexpr register_note_writer register_note_writers[] = {
    {".reg2", elfcore_write_prfpreg},
    {".reg-xfp", elfcore_write_prxfpreg},
    {".reg-xstate", elfcore_write_xstatereg},
    {".reg-ppc-vmx", elfcore_write_ppc_vmx},
    {".reg-ppc-vsx", elfcore_write_ppc_vsx},
    {".reg-s390-high-gprs", elfcore_write_s390_high_gprs},
    {".reg-s390-timer", elfcore_write_s390_timer},
    {".reg-s390-todcmp", elfcore_write_s390_todcmp},
    {".reg-s390-todpreg", elfcore_write_s390_todpreg},
    {".reg-s390-ctrs", elfcore_write_s390_ctrs},
    {".reg-s390-prefix", elfcore_write_s390_prefix},
    {".reg-s390-last-break", elfcore_write_s390_last_break},
    {".reg-s390-system-call", elfcore_write_s390_system_call},
    {".reg-arm-vfp", elfcore_write_arm_vfp},
};

}  // namespace

// Chooses the writer by section name. An unknown name frees the buffer along with all notes
// collected so far, so the caller must drop its pointer when null comes back.
char* elfcore_write_register_note(obx* aobx, char* buf, int* bufsiz, const char* section,
                                  const void* data, int size) {
  for (const register_note_writer& row : register_note_writers)
    if (strcmp(section, row.section) == 0) return row.write(aobx, buf, bufsiz, data, size);
  free(buf);
  return nullptr;
}
