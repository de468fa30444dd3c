// The core-file hooks of the PowerPC ELF back ends: reading and writing the
// process-status and process-information notes of PowerPC Linux cores.
//
// Both back ends read and write the same two records and keep no state, so
// one set of functions serves both namespaces.
#pragma once

#include "obx/elf/elf-notes.h"
#include "obx/obx.h"

namespace elf32_amigaos {

// The two Linux records, owner "CORE", with their fixed fields.
constexpr uint64_t PPC_PRSTATUS_SIZE = 268;
constexpr uint64_t PPC_PRSTATUS_SIGNAL = 12;
constexpr uint64_t PPC_PRSTATUS_LWPID = 24;
constexpr uint64_t PPC_PRSTATUS_REGS = 72;
constexpr uint64_t PPC_PRSTATUS_REGS_SIZE = 192;
constexpr uint64_t PPC_PSINFO_SIZE = 128;
constexpr uint64_t PPC_PSINFO_PID = 16;
constexpr uint64_t PPC_PSINFO_PROGRAM = 32;
constexpr uint64_t PPC_PSINFO_PROGRAM_SIZE = 16;
constexpr uint64_t PPC_PSINFO_COMMAND = 48;
constexpr uint64_t PPC_PSINFO_COMMAND_SIZE = 80;

// False for a descriptor of the wrong size; otherwise the signal, the
// thread and the ".reg" pseudo-section of the general registers.
bool ppc_elf_grok_prstatus(obx* aobx, elf_internal_note* note);
// False for a descriptor of the wrong size; otherwise the process id, the
// program name and the command line.
bool ppc_elf_grok_psinfo(obx* aobx, elf_internal_note* note);
// NT_PRSTATUS takes (long pid, int signal, const void* 192 register
// bytes), NT_PRPSINFO (const char* program, const char* command line).
// Any other type frees the buffer and gives null.
char* ppc_elf_write_core_note(obx* aobx, char* buf, int* bufsiz, int note_type, ...);

}  // namespace elf32_amigaos

namespace elf32_ppc {

using elf32_amigaos::ppc_elf_grok_prstatus;
using elf32_amigaos::ppc_elf_grok_psinfo;
using elf32_amigaos::ppc_elf_write_core_note;

}  // namespace elf32_ppc
