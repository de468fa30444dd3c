// ELF notes: reading the notes of objects, executables and core files, the
// ELF32 core-file recogniser and queries, and writing core notes.
//
// A note is three 32-bit words (name size, descriptor size, type) in the
// header byte order, then the owner name and the descriptor, each padded to
// a multiple of four bytes. Objects and executables keep two kinds of
// notes (the build id and "stapsdt" probes); core files turn their process
// status and register notes into sections a debugger could read.
#pragma once

#include <cstdint>

#include "obx/elf/elf-data.h"
#include "obx/obx.h"

struct obx_target;

struct elf_internal_note {
  uint64_t namesz;
  uint64_t descsz;
  uint64_t type;
  char* namedata;
  char* descdata;
  // File position of the descriptor: its offset in the buffer plus the
  // position the caller gave for the buffer.
  uint64_t descpos;
};

// One "stapsdt" note, kept newest first.
struct elf_sdt_note {
  elf_sdt_note* next;
  uint64_t size;
  uint8_t data[1];
};

// Note types of the generic owners.
constexpr uint32_t NT_PRSTATUS = 1;
constexpr uint32_t NT_FPREGSET = 2;
constexpr uint32_t NT_PRPSINFO = 3;
constexpr uint32_t NT_AUXV = 6;
constexpr uint32_t NT_PSINFO = 13;
constexpr uint32_t NT_WIN32PSTATUS = 18;
constexpr uint32_t NT_GNU_BUILD_ID = 3;
constexpr uint32_t NT_STAPSDT = 3;

bool elf_parse_notes(obx* aobx, char* buf, obx_size_type size, file_ptr offset);
bool elf_read_notes(obx* aobx, file_ptr offset, obx_size_type size);

// Core-file sections. The pseudo-section of name "x" is called "x/<thread>"
// and, for the first thread, also plain "x".
bool _obx_elfcore_make_pseudosection(obx* aobx, const char* name, obx_size_type size,
                                     file_ptr filepos);
bool elfcore_make_note_pseudosection(obx* aobx, const char* name, elf_internal_note* note);
// name must live as long as the descriptor.
bool elfcore_maybe_make_sect(obx* aobx, const char* name, obx_section* sect);
int elfcore_make_pid(obx* aobx);
char* _obx_elfcore_strndup(obx* aobx, const char* start, size_t max);

const obx_target* obx_elf32_core_file_p(obx* aobx);
char* obx_elf32_core_file_failing_command(obx* aobx);
int obx_elf32_core_file_failing_signal(obx* aobx);
int obx_elf32_core_file_pid(obx* aobx);
bool obx_elf32_core_file_matches_executable_p(obx* core_obx, obx* exec_obx);

// Writers. Each takes a host buffer (or null) and its size in *bufsiz and
// returns the buffer grown by one note, the size updated. A writer that
// fails returns null and has freed the buffer; so must a back end's
// write_core_note hook that gives nothing.
char* elfcore_write_note(obx* aobx, char* buf, int* bufsiz, const char* name, int type,
                         const void* input, int size);
char* elfcore_write_prpsinfo(obx* aobx, char* buf, int* bufsiz, const char* fname,
                             const char* psargs);
char* elfcore_write_prstatus(obx* aobx, char* buf, int* bufsiz, long pid, int cursig,
                             const void* gregs);
char* elfcore_write_register_note(obx* aobx, char* buf, int* bufsiz, const char* section,
                                  const void* data, int size);
char* elfcore_write_prfpreg(obx* aobx, char* buf, int* bufsiz, const void* data, int size);
char* elfcore_write_prxfpreg(obx* aobx, char* buf, int* bufsiz, const void* data, int size);
char* elfcore_write_xstatereg(obx* aobx, char* buf, int* bufsiz, const void* data, int size);
char* elfcore_write_ppc_vmx(obx* aobx, char* buf, int* bufsiz, const void* data, int size);
char* elfcore_write_ppc_vsx(obx* aobx, char* buf, int* bufsiz, const void* data, int size);
char* elfcore_write_s390_high_gprs(obx* aobx, char* buf, int* bufsiz, const void* data, int size);
char* elfcore_write_s390_timer(obx* aobx, char* buf, int* bufsiz, const void* data, int size);
char* elfcore_write_s390_todcmp(obx* aobx, char* buf, int* bufsiz, const void* data, int size);
char* elfcore_write_s390_todpreg(obx* aobx, char* buf, int* bufsiz, const void* data, int size);
char* elfcore_write_s390_ctrs(obx* aobx, char* buf, int* bufsiz, const void* data, int size);
char* elfcore_write_s390_prefix(obx* aobx, char* buf, int* bufsiz, const void* data, int size);
char* elfcore_write_s390_last_break(obx* aobx, char* buf, int* bufsiz, const void* data,
                                    int size);
char* elfcore_write_s390_system_call(obx* aobx, char* buf, int* bufsiz, const void* data,
                                     int size);
char* elfcore_write_arm_vfp(obx* aobx, char* buf, int* bufsiz, const void* data, int size);
