// The archiver tolvi: its settings and the operations that share them.
//
// One run handles one archive in one thread, so the settings live in
// module-level variables named after the options that set them; the
// operations, the archive writer and the librarian scripts read them
// directly.
#pragma once

#include <cstdio>

#include "obx/obx.h"

enum tolvi_operation : int {
  op_none = 0,
  op_delete,
  op_replace,
  op_print_table,
  op_print_files,
  op_extract,
  op_move,
  op_quick_append,
};

enum tolvi_pos : int {
  pos_default = 0,
  pos_before,
  pos_after,
  pos_end,
};

extern tolvi_operation operation;
extern bool operation_alters_arch;
// 0 default (index written), 1 `s' (index written, index-only run), -1 `S'.
extern int write_armap;
extern tolvi_pos postype;
extern const char* posname;
extern bool silent_create;
// -1 unset, 1 after `D', 0 after `U'.
extern int deterministic;
extern bool tolvi_truncate;
extern bool full_pathname;
extern bool counted_name_mode;
extern int counted_name_counter;
extern bool make_thin_archive;
extern bool newer_only;
extern bool preserve_dates;
extern bool verbose;
extern bool mri_mode;
// t, p or x over every member: open_inarch then makes no member chain,
// and map_over_members takes the members one at a time, letting each go
// when done with it, so that memory stays flat however long the archive.
extern bool stream_members;
extern bool show_help;
extern bool show_version;
extern const char* target;
extern const char* plugin_target;

// Output still pending; remove_output deletes it when the run ends early.
// It is set through set_output_filename, which also records the name for
// remove_pending_on_signals.
extern const char* output_filename;
extern FILE* output_file;
extern obx* output_obx;
void set_output_filename(const char* name);

// Options and start-up.
char** decode_options(int argc, char** argv);
[[noreturn]] void usage(bool help);
void default_deterministic();

// How files enter a member chain. Only the vanilla emulation exists; the
// record keeps the door open for archivers with rules of their own.
struct archiver_emulation {
  void (*usage)(FILE* fp);
  bool (*append)(obx** after_obx, char* file_name, const char* target, bool verbose, bool flatten);
  bool (*replace)(obx** after_obx, char* file_name, const char* target, bool verbose);
  int (*parse_arg)(char* arg);
};

extern const archiver_emulation bin_vanilla_emulation;

void tolvi_emul_usage(FILE* fp);
bool tolvi_emul_append(obx** after_obx, char* file_name, const char* target, bool verbose,
                       bool flatten);
bool tolvi_emul_replace(obx** after_obx, char* file_name, const char* target, bool verbose);
int tolvi_emul_parse_arg(char* arg);

void tolvi_emul_default_usage(FILE* fp);
bool tolvi_emul_default_append(obx** after_obx, char* file_name, const char* target, bool verbose,
                               bool flatten);
bool tolvi_emul_default_replace(obx** after_obx, char* file_name, const char* target, bool verbose);
int tolvi_emul_default_parse_arg(char* arg);

// Archive operations.
// Member and file descriptors live until the process ends, whatever chain
// they are unlinked from; this list is what owns them.
void hold_descriptor(obx* aobx);
// An archive that is only read (t, p, x) may be damaged part way: its
// member chain then ends at the damage, and report_inarch_damage, once the
// members before it are handled, reports it and exits with status 1. Any
// other run stops at once, before anything is written.
obx* open_inarch(const char* archive_filename, const char* file);
void report_inarch_damage(const char* archive_filename);
void map_over_members(obx* arch, void (*function)(obx*), char** files, int count);
const char* normalize(const char* file, obx* aobx);
obx** get_pos_obx(obx** contents, tolvi_pos default_pos, const char* default_posname);
void delete_members(obx* arch, char** files_to_delete);
void move_members(obx* arch, char** files_to_move);
void replace_members(obx* arch, char** files_to_move, bool quick);
void print_descr(obx* aobx);
void print_contents(obx* aobx);
void extract_file(obx* aobx);
int quixel_only(const char* archname);

// Writing and replacing the archive.
void write_archive(obx* iarch);
int smart_rename(const char* from, const char* to, bool preserve_dates);
int simple_copy(const char* from, const char* to);
void set_times(const char* destination, const struct stat* statbuf);
void remove_output();
// Files that a signal ending the run must not leave behind: the pending
// output, and the working copy of a librarian script. A null name forgets
// the slot's file.
enum pending_slot : int { pending_output = 0, pending_working_copy = 1 };
void note_pending_file(pending_slot slot, const char* name);
// SIGINT, SIGTERM, SIGHUP and SIGXFSZ remove the noted files and then end
// the run by the same signal; a signal ignored at start stays ignored.
void remove_pending_on_signals();

// Librarian scripts.
void mri_emul();
void maybequit();
