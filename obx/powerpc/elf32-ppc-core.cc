// PowerPC Linux core notes. The kernel writes a 268-byte prstatus and a
// 128-byte psinfo record; only a handful of their fields mean anything to
// a reader of core files, so those are read and written at their fixed
// offsets and every other byte is left zero. The records are process data,
// so their fields follow the data byte order, while the note headers
// around them follow the header byte order (elfcore_write_note).
#include "obx/powerpc/elf32-ppc-core.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf-notes.h"
#include "obx/obx.h"
#include "obx/target.h"

namespace elf32_amigaos {

static_assert(PPC_PRSTATUS_REGS + PPC_PRSTATUS_REGS_SIZE <= PPC_PRSTATUS_SIZE);
static_assert(PPC_PSINFO_COMMAND + PPC_PSINFO_COMMAND_SIZE <= PPC_PSINFO_SIZE);
static_assert(PPC_PSINFO_PROGRAM + PPC_PSINFO_PROGRAM_SIZE <= PPC_PSINFO_COMMAND);

bool ppc_elf_grok_prstatus(obx* aobx, elf_internal_note* note) {
  if (note->descsz != PPC_PRSTATUS_SIZE) return false;
  elf_file_data* tdata = elf_file_data_of(aobx);
  const char* d = note->descdata;
  tdata->core_signal = static_cast<int32_t>(aobx->target->data_get16(d + PPC_PRSTATUS_SIGNAL));
  tdata->core_lwpid = static_cast<int32_t>(aobx->target->data_get32(d + PPC_PRSTATUS_LWPID));
  return _obx_elfcore_make_pseudosection(aobx, ".reg", PPC_PRSTATUS_REGS_SIZE,
                                         static_cast<file_ptr>(note->descpos + PPC_PRSTATUS_REGS));
}

bool ppc_elf_grok_psinfo(obx* aobx, elf_internal_note* note) {
  if (note->descsz != PPC_PSINFO_SIZE) return false;
  elf_file_data* tdata = elf_file_data_of(aobx);
  const char* d = note->descdata;
  tdata->core_pid = static_cast<int32_t>(aobx->target->data_get32(d + PPC_PSINFO_PID));
  tdata->core_program = _obx_elfcore_strndup(aobx, d + PPC_PSINFO_PROGRAM, PPC_PSINFO_PROGRAM_SIZE);
  tdata->core_command = _obx_elfcore_strndup(aobx, d + PPC_PSINFO_COMMAND, PPC_PSINFO_COMMAND_SIZE);

  // Some kernels leave a blank after the last argument.
  if (char* command = tdata->core_command) {
    const size_t n = strlen(command);
    if (n > 0 && command[n - 1] == ' ') command[n - 1] = '\0';
  }
  return true;
}

namespace {

char* write_prstatus(obx* aobx, char* buf, int* bufsiz, long pid, int cursig, const void* gregs) {
  char data[PPC_PRSTATUS_SIZE] = {};
  aobx->target->data_put16(static_cast<uint64_t>(cursig), data + PPC_PRSTATUS_SIGNAL);
  aobx->target->data_put32(static_cast<uint64_t>(pid), data + PPC_PRSTATUS_LWPID);
  if (gregs != nullptr) memcpy(data + PPC_PRSTATUS_REGS, gregs, PPC_PRSTATUS_REGS_SIZE);
  return elfcore_write_note(aobx, buf, bufsiz, "CORE", NT_PRSTATUS, data, sizeof data);
}

char* write_psinfo(obx* aobx, char* buf, int* bufsiz, const char* fname, const char* psargs) {
  char data[PPC_PSINFO_SIZE] = {};
  // Either field may fill its slot without a NUL; readers stop at the limit.
  if (fname != nullptr) strncpy(data + PPC_PSINFO_PROGRAM, fname, PPC_PSINFO_PROGRAM_SIZE);
  if (psargs != nullptr) strncpy(data + PPC_PSINFO_COMMAND, psargs, PPC_PSINFO_COMMAND_SIZE);
  return elfcore_write_note(aobx, buf, bufsiz, "CORE", NT_PRPSINFO, data, sizeof data);
}

}  // namespace

char* ppc_elf_write_core_note(obx* aobx, char* buf, int* bufsiz, int note_type, ...) {
  va_list ap;
  va_start(ap, note_type);
  char* result = nullptr;
  switch (note_type) {
    case NT_PRSTATUS: {
      const long pid = va_arg(ap, long);
      const int cursig = va_arg(ap, int);
      const void* gregs = va_arg(ap, const void*);
      result = write_prstatus(aobx, buf, bufsiz, pid, cursig, gregs);
      break;
    }
    case NT_PRPSINFO: {
      const char* fname = va_arg(ap, const char*);
      const char* psargs = va_arg(ap, const char*);
      result = write_psinfo(aobx, buf, bufsiz, fname, psargs);
      break;
    }
    default:
      // The note writers' contract: a hook that gives nothing has freed
      // the buffer it was handed.
      free(buf);
      break;
  }
  va_end(ap);
  return result;
}

}  // namespace elf32_amigaos
