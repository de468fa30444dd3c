// The driver of the assembler korvo: the option settings every layer reads,
// the output descriptor, the standard sections, and the steps of a run.
//
// State is module-level, as in the rest of the assembler: one process is
// one assembly. Integers are 32-bit unless said; "byte" flags are uint8_t.
#pragma once

#include <cstdint>
#include <cstdio>

struct obx;
struct obx_section;

// Program name (argv[0]); prefix of the statistics lines and library messages.
extern const char* myname;
// The assembler's version and the target it was configured for, as the
// version line, the listing and the DWARF producer print them.
extern const char* const vemra_version;
extern const char* const target_alias;
extern const char* const target_canonical;
extern long start_time;
extern const char* out_file_name;
// The output object; null before output_file_create and after it is closed.
extern obx* stdoutput;
// Set once output_file_create of this run made the file: only then may a
// fatal error or the clean-up remove out_file_name.
extern bool output_file_created;
extern int keep_it;

struct defsym_entry {
  defsym_entry* next;
  char* name;  // points into the argument word, cut at the '='
  uint64_t value;
};
// Newest first.
extern defsym_entry* defsyms;

// Listing bits of -a (listing.h has the layout settings).
constexpr int LISTING_LISTING = 0x01;
constexpr int LISTING_SYMBOLS = 0x02;
constexpr int LISTING_NOFORM = 0x04;
constexpr int LISTING_HLL = 0x08;
constexpr int LISTING_NODEBUG = 0x10;
constexpr int LISTING_NOCOND = 0x20;
constexpr int LISTING_MACEXP = 0x40;
constexpr int LISTING_GENERAL = 0x80;
constexpr int LISTING_DEFAULT = LISTING_LISTING | LISTING_HLL | LISTING_SYMBOLS;
extern int listing;
extern const char* listing_filename;

enum debug_format : int {
  DEBUG_UNSPECIFIED = 0,
  DEBUG_NONE = 1,
  DEBUG_STABS = 2,
  DEBUG_ECOFF = 3,
  DEBUG_DWARF2 = 5,
};
extern debug_format debug_type;
extern int use_oxel_debug_info_extensions;

extern uint8_t flag_always_generate_output;
extern int flag_no_warnings;
extern int flag_fatal_warnings;
extern int flag_mri;
extern int flag_macro_alternate;
extern int flag_keep_locals;
extern uint8_t flag_no_comments;
extern uint8_t flag_readonly_data_in_text;
extern uint8_t flag_print_statistics;
extern int flag_strip_local_absolute;
extern int flag_traditional_format;
extern int flag_execstack;
extern int flag_noexecstack;
// 0: a bad ELF .size is an error; 1: a warning.
extern int flag_size_check;
extern int flag_compress_debug;
extern uint8_t flag_debug;
extern uint8_t flag_signed_overflow_ok;
extern int verbose;

extern obx_section* text_section;
extern obx_section* data_section;
extern obx_section* bss_section;
extern obx_section* reg_section;
extern obx_section* expr_section;
extern int need_pass_2;
// While the last input file is read (the target writes what collects over
// all inputs at its end).
extern bool reading_last_input;

// The whole run; ends through xexit.
[[noreturn]] void korvo_main(int argc, char** argv);

// Replaces argc/argv by argv[0] and the input names in command-line order
// ("-" becomes ""), followed by a null pointer.
void parse_args(int* pargc, char*** pargv);
void perform_an_assembly_pass(int argc, char** argv);
void create_obj_attrs_section();
void output_file_create(const char* name);
void output_file_close(const char* name);
void close_output_file();
void dump_statistics();
void print_version_id();
void show_usage(FILE* stream);
// Steps 10 and 11 of a run: ".vemraversion." and the --defsym symbols.
void define_predefined_symbols();

// The debug-section compression hooks of the object writer; this system
// has no compressor.
void* compress_init();
int compress_data(void* stream, const uint8_t** next_in, int* avail_in, uint8_t** next_out,
                  int* avail_out);
int compress_finish(void* stream, uint8_t** next_out, int* avail_out, int* out_size);
