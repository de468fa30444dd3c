// The driver of korvo: options, the order in which the layers start, the
// output object file, one pass over the inputs, and the exit status.
//
// The output is created before any input is read and closed by a clean-up
// function at exit: written out when the run had no errors, otherwise only
// closed (and removed unless -Z). A fatal error anywhere ends the run
// through the same clean-up. Clean-up functions run once each, even when
// one of them ends in a fatal error, which calls xexit again.

#include "vemra/korvo.h"

#include <getopt.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <libiberty/libiberty.h>

#include "obx/core/format.h"
#include "obx/queries.h"
#include "obx/elf/elf-attrs.h"
#include "obx/elf/elf-data.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"
#include "vemra/cfi.h"
#include "vemra/cond.h"
#include "vemra/config/obj-elf.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/depend.h"
#include "vemra/dwarf2dbg.h"
#include "vemra/expr.h"
#include "vemra/frags.h"
#include "vemra/hash.h"
#include "vemra/input-scrub.h"
#include "vemra/listing.h"
#include "vemra/macro.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"
#include "vemra/write.h"

extern char** environ;

const char* myname;
long start_time;
const char* out_file_name;
obx* stdoutput;
bool output_file_created;
int keep_it;
defsym_entry* defsyms;
int listing;
const char* listing_filename;
debug_format debug_type = DEBUG_UNSPECIFIED;
int use_oxel_debug_info_extensions;
uint8_t flag_always_generate_output;
int flag_no_warnings;
int flag_fatal_warnings;
int flag_mri;
int flag_macro_alternate;
int flag_keep_locals;
uint8_t flag_no_comments;
uint8_t flag_readonly_data_in_text;
uint8_t flag_print_statistics;
int flag_strip_local_absolute;
int flag_traditional_format;
int flag_execstack;
int flag_noexecstack;
int flag_size_check;
int flag_compress_debug;
uint8_t flag_debug;
uint8_t flag_signed_overflow_ok;
int verbose;
obx_section* text_section;
obx_section* data_section;
obx_section* bss_section;
obx_section* reg_section;
obx_section* expr_section;
int need_pass_2;
bool reading_last_input;

const char* const vemra_version = "2.23.2";
const char* const target_alias = "ppc-amigaos";
const char* const target_canonical = "powerpc-unknown-amigaos";

namespace {

constexpr const char* target_cpu = "powerpc";
constexpr const char* bug_report_address = "<https://oxel.example/bugs/>";
constexpr const char* locale_dir = "/usr/local/amiga/share/locale";

// The value of ".vemraversion.": the version, 2.23.2, as a number.
constexpr uint64_t vemra_version_number = 22302;

constexpr const char std_shortopts[] = "-JLMRWZa::Dfg::I:o:vwX";

enum : int {
  OPTION_HELP = 150,
  OPTION_NOCPP,
  OPTION_STATISTICS,
  OPTION_VERSION,
  OPTION_DUMPCONFIG,
  OPTION_VERBOSE,
  OPTION_EMULATION,
  OPTION_DEBUG_PREFIX_MAP,
  OPTION_DEFSYM,
  OPTION_LISTING_LHS_WIDTH,
  OPTION_LISTING_LHS_WIDTH2,
  OPTION_LISTING_RHS_WIDTH,
  OPTION_LISTING_CONT_LINES,
  OPTION_DEPFILE,
  OPTION_GSTABS,
  OPTION_GSTABS_PLUS,
  OPTION_GDWARF2,
  OPTION_STRIP_LOCAL_ABSOLUTE,
  OPTION_TRADITIONAL_FORMAT,
  OPTION_WARN,
  OPTION_TARGET_HELP,
  OPTION_EXECSTACK,
  OPTION_NOEXECSTACK,
  OPTION_SIZE_CHECK,
  OPTION_ALTERNATE,
  OPTION_AL,
  OPTION_HASH_TABLE_SIZE,
  OPTION_REDUCE_MEMORY_OVERHEADS,
  OPTION_WARN_FATAL,
  OPTION_COMPRESS_DEBUG,
  OPTION_NOCOMPRESS_DEBUG,
};
static_assert(OPTION_NOCOMPRESS_DEBUG == 180);

constexpr option std_longopts[] = {
    {"alternate", no_argument, nullptr, OPTION_ALTERNATE},
    {"a", optional_argument, nullptr, 'a'},
    {"al", optional_argument, nullptr, OPTION_AL},
    {"compress-debug-sections", no_argument, nullptr, OPTION_COMPRESS_DEBUG},
    {"nocompress-debug-sections", no_argument, nullptr, OPTION_NOCOMPRESS_DEBUG},
    {"debug-prefix-map", required_argument, nullptr, OPTION_DEBUG_PREFIX_MAP},
    {"defsym", required_argument, nullptr, OPTION_DEFSYM},
    {"dump-config", no_argument, nullptr, OPTION_DUMPCONFIG},
    {"emulation", required_argument, nullptr, OPTION_EMULATION},
    {"execstack", no_argument, nullptr, OPTION_EXECSTACK},
    {"noexecstack", no_argument, nullptr, OPTION_NOEXECSTACK},
    {"size-check", required_argument, nullptr, OPTION_SIZE_CHECK},
    {"fatal-warnings", no_argument, nullptr, OPTION_WARN_FATAL},
    {"gdwarf-2", no_argument, nullptr, OPTION_GDWARF2},
    {"gdwarf2", no_argument, nullptr, OPTION_GDWARF2},
    {"gen-debug", no_argument, nullptr, 'g'},
    {"gstabs", no_argument, nullptr, OPTION_GSTABS},
    {"gstabs+", no_argument, nullptr, OPTION_GSTABS_PLUS},
    {"hash-size", required_argument, nullptr, OPTION_HASH_TABLE_SIZE},
    {"help", no_argument, nullptr, OPTION_HELP},
    {"keep-locals", no_argument, nullptr, 'L'},
    {"keep-locals", no_argument, nullptr, 'L'},
    {"listing-lhs-width", required_argument, nullptr, OPTION_LISTING_LHS_WIDTH},
    {"listing-lhs-width2", required_argument, nullptr, OPTION_LISTING_LHS_WIDTH2},
    {"listing-rhs-width", required_argument, nullptr, OPTION_LISTING_RHS_WIDTH},
    {"listing-cont-lines", required_argument, nullptr, OPTION_LISTING_CONT_LINES},
    {"MD", required_argument, nullptr, OPTION_DEPFILE},
    {"mri", no_argument, nullptr, 'M'},
    {"nocpp", no_argument, nullptr, OPTION_NOCPP},
    {"no-warn", no_argument, nullptr, 'W'},
    {"reduce-memory-overheads", no_argument, nullptr, OPTION_REDUCE_MEMORY_OVERHEADS},
    {"statistics", no_argument, nullptr, OPTION_STATISTICS},
    {"strip-local-absolute", no_argument, nullptr, OPTION_STRIP_LOCAL_ABSOLUTE},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {"verbose", no_argument, nullptr, OPTION_VERBOSE},
    {"target-help", no_argument, nullptr, OPTION_TARGET_HELP},
    {"traditional-format", no_argument, nullptr, OPTION_TRADITIONAL_FORMAT},
    {"warn", no_argument, nullptr, OPTION_WARN},
};
static_assert(sizeof std_longopts / sizeof std_longopts[0] == 38);

void set_listing_filename(const char* name) {
  static char* owned_name;
  free(owned_name);
  listing_filename = owned_name = xstrdup(name);
}

// The a:: sub-option letters and the listing bit each sets.
void parse_listing_letters(const char* arg) {
  for (const char* p = arg; *p != '\0'; p++) {
    switch (*p) {
      case 'c':
        listing |= LISTING_NOCOND;
        break;
      case 'd':
        listing |= LISTING_NODEBUG;
        break;
      case 'g':
        listing |= LISTING_GENERAL;
        break;
      case 'h':
        listing |= LISTING_HLL;
        break;
      case 'l':
        listing |= LISTING_LISTING;
        break;
      case 'm':
        listing |= LISTING_MACEXP;
        break;
      case 'n':
        listing |= LISTING_NOFORM;
        break;
      case 's':
        listing |= LISTING_SYMBOLS;
        break;
      case '=':
        set_listing_filename(p + 1);
        return;
      default:
        korvo_fatal(_("invalid listing option `%c'"), *p);
    }
  }
}

void parse_defsym(char* arg) {
  char* s = strchr(arg, '=');
  if (s == nullptr) korvo_fatal(_("bad defsym; format is --defsym name=value"));
  *s++ = '\0';
  auto* n = static_cast<defsym_entry*>(xmalloc(sizeof(defsym_entry)));
  n->next = defsyms;
  n->name = arg;
  n->value = obx_scan_vma(s, nullptr, 0);
  defsyms = n;
}

// The summary error of --fatal-warnings: warnings and no error so far.
void check_fatal_warnings() {
  if (flag_fatal_warnings && had_warnings() > 0 && had_errors() == 0)
    korvo_bad(_("%d warnings, treating warnings as errors"), had_warnings());
}

bool statistics_done;
bool close_done;

// The macro layer's expression callback: one expression of text at index,
// read with the shared cursor, which is given back afterwards.
size_t macro_expr(const char* message, size_t index, sb* text, int64_t* value) {
  sb_terminate(text);
  char* hold = input_line_pointer;
  input_line_pointer = text->data + index;
  asm_expr ex;
  expr(0, &ex, EXPR_MODE_EVALUATE);
  index = static_cast<size_t>(input_line_pointer - text->data);
  input_line_pointer = hold;
  if (ex.op != OP_CONSTANT) korvo_bad("%s", message);
  *value = ex.add_number;
  return index;
}

}  // namespace

void print_version_id() {
  static bool printed = false;
  if (printed) return;
  printed = true;
  fprintf(stderr, _("Oxel assembler version %s (%s) using OBX version %s\n"), vemra_version,
          target_alias, obx_version_text);
}

void show_usage(FILE* stream) {
  fprintf(stream, _("Usage: %s [option...] [asmfile...]\n"), myname);
  fprintf(stream, _("\
Options:\n\
  -a[sub-option...]\t  turn on listings\n\
                      \t  Sub-options [default hls]:\n\
                      \t  c      omit false conditionals\n\
                      \t  d      omit debugging directives\n\
                      \t  g      include general info\n\
                      \t  h      include high-level source\n\
                      \t  l      include assembly\n\
                      \t  m      include macro expansions\n\
                      \t  n      omit forms processing\n\
                      \t  s      include symbols\n\
                      \t  =FILE  list to FILE (must be last sub-option)\n"));
  fprintf(stream, _("\
  --alternate             start with the alternate macro syntax\n\
  -D                      assembler debugging messages (no effect)\n\
  --debug-prefix-map OLD=NEW\n\
                          write NEW for a leading OLD in debug file names\n\
  --defsym SYM=VAL        define the symbol SYM with the value VAL\n\
  --execstack             mark the object as needing an executable stack\n\
  --noexecstack           mark the object as not needing an executable stack\n\
  --size-check=[error|warning]\n\
                          ELF .size directive check (default --size-check=error)\n\
  -f                      do not remove comments and white space first\n\
  -g --gen-debug          generate debugging information\n\
  --gstabs                generate stabs debugging information\n\
  --gstabs+               generate stabs debug info with Oxel extensions\n\
  --gdwarf-2              generate DWARF 2 debugging information\n\
  --hash-size=<value>     make hash tables of about <value> buckets\n\
  --help                  print this help and exit\n\
  --target-help           print the target's options and exit\n\
  -I DIR                  search DIR for .include and .incbin files\n\
  -J                      no warnings about signed overflow\n\
  -K                      warn when differences are altered for long displacements\n\
  -L,--keep-locals        keep local symbols (those starting with `.L')\n\
  -M,--mri                assemble in MRI compatibility mode\n\
  --MD FILE               write the dependencies of the object to FILE\n\
  -nocpp                  ignored\n\
  -o OBJFILE              write the object to OBJFILE (default a.out)\n\
  -R                      put the data section into the text section\n\
  --reduce-memory-overheads\n\
                          smaller hash tables: less memory, slower assembly\n\
  --statistics            print the time and memory the run took\n\
  --strip-local-absolute  leave local absolute symbols out of the object\n\
  --traditional-format    keep to the traditional output format\n\
  --version               print the version and exit\n\
  -W  --no-warn           suppress warnings\n\
  --warn                  do not suppress warnings\n\
  --fatal-warnings        count warnings as errors\n\
  -w                      ignored\n\
  -X                      ignored\n\
  -Z                      generate object file even after errors\n\
  --listing-lhs-width     words of data on the first row of a listed line\n\
  --listing-lhs-width2    words of data on each continuation row (ignored\n\
                          when smaller than the first row's)\n\
  --listing-rhs-width     characters of a source line kept in the listing\n\
  --listing-cont-lines    most continuation rows for the data of one line\n\
  @FILE                   read options from FILE\n"));
  md_show_usage(stream);
  fputc('\n', stream);
  if (stream == stdout) fprintf(stream, _("Report bugs to %s\n"), bug_report_address);
}

void parse_args(int* pargc, char*** pargv) {
  const int old_argc = *pargc;
  char** const old_argv = *pargv;

  char* shortopts = concat(std_shortopts, md_shortopts, nullptr);
  std::vector<option> longopts(std::begin(std_longopts), std::end(std_longopts));
  const size_t md_count = md_longopts_size / sizeof(option);
  longopts.insert(longopts.end(), md_longopts, md_longopts + md_count);
  if (longopts.back().name != nullptr) longopts.push_back(option{});

  auto** new_argv = static_cast<char**>(xmalloc((static_cast<size_t>(old_argc) + 1) * sizeof(char*)));
  int new_argc = 1;
  new_argv[0] = old_argv[0];
  new_argv[1] = nullptr;

  // 0 restarts the option parser, so that each call scans its own vector.
  optind = 0;
  int optc;
  int longind;
  while ((optc = getopt_long_only(old_argc, old_argv, shortopts, longopts.data(), &longind)) != -1) {
    switch (optc) {
      case 1:
        // Every word that is not an option is an input, in order; "-" is
        // standard input.
        new_argv[new_argc++] = strcmp(optarg, "-") == 0 ? const_cast<char*>("") : optarg;
        new_argv[new_argc] = nullptr;
        break;
      case '?':
        xexit(EXIT_FAILURE);
      case 'J':
        flag_signed_overflow_ok = 1;
        break;
      case 'L':
        flag_keep_locals = 1;
        break;
      case 'M':
        flag_mri = 1;
        break;
      case 'R':
        flag_readonly_data_in_text = 1;
        break;
      case 'W':
        flag_no_warnings = 1;
        break;
      case 'Z':
        flag_always_generate_output = 1;
        break;
      case 'D':
        flag_debug = 1;
        break;
      case 'f':
        flag_no_comments = 1;
        break;
      case 'I':
        add_include_dir(xstrdup(optarg));
        break;
      case 'o': {
        // A later -o replaces an earlier one.
        static char* owned_name;
        free(owned_name);
        out_file_name = owned_name = xstrdup(optarg);
        break;
      }
      case 'v':
      case OPTION_VERBOSE:
        print_version_id();
        verbose = 1;
        break;
      case 'w':
      case 'X':
      case OPTION_NOCPP:
        break;
      case 'g':
        if (strncmp(old_argv[optind - 1], "-g", 2) == 0 && md_parse_option('g', optarg)) break;
        debug_type = DEBUG_DWARF2;
        break;
      case OPTION_GDWARF2:
        debug_type = DEBUG_DWARF2;
        break;
      case OPTION_GSTABS_PLUS:
        use_oxel_debug_info_extensions = 1;
        debug_type = DEBUG_STABS;
        break;
      case OPTION_GSTABS:
        debug_type = DEBUG_STABS;
        break;
      case OPTION_HELP:
        show_usage(stdout);
        xexit(EXIT_SUCCESS);
      case OPTION_TARGET_HELP:
        md_show_usage(stdout);
        xexit(EXIT_SUCCESS);
      case OPTION_VERSION:
        printf(_("Oxel assembler %s\n"), obx_version_text);
        printf(_("This assembler was configured for a target of `%s'.\n"), target_alias);
        xexit(EXIT_SUCCESS);
      case OPTION_DUMPCONFIG:
        fprintf(stderr, _("alias = %s\n"), target_alias);
        fprintf(stderr, _("canonical = %s\n"), target_canonical);
        fprintf(stderr, _("cpu-type = %s\n"), target_cpu);
        fprintf(stderr, _("obx-target = %s\n"), ppc_target_format());
        xexit(EXIT_SUCCESS);
      case OPTION_STATISTICS:
        flag_print_statistics = 1;
        break;
      case OPTION_STRIP_LOCAL_ABSOLUTE:
        flag_strip_local_absolute = 1;
        break;
      case OPTION_TRADITIONAL_FORMAT:
        flag_traditional_format = 1;
        break;
      case OPTION_EMULATION:
        korvo_fatal(_("emulations not handled in this configuration"));
      case OPTION_DEBUG_PREFIX_MAP:
        add_debug_prefix_map(optarg);
        break;
      case OPTION_DEFSYM:
        parse_defsym(optarg);
        break;
      case OPTION_COMPRESS_DEBUG:
        korvo_warn(_("cannot compress debug sections (zlib not installed)"));
        break;
      case OPTION_NOCOMPRESS_DEBUG:
        flag_compress_debug = 0;
        break;
      case OPTION_EXECSTACK:
        flag_execstack = 1;
        flag_noexecstack = 0;
        break;
      case OPTION_NOEXECSTACK:
        flag_noexecstack = 1;
        flag_execstack = 0;
        break;
      case OPTION_SIZE_CHECK:
        if (strcasecmp(optarg, "error") == 0)
          flag_size_check = 0;
        else if (strcasecmp(optarg, "warning") == 0)
          flag_size_check = 1;
        else
          korvo_fatal(_("Invalid --size-check= option: `%s'"), optarg);
        break;
      case OPTION_WARN_FATAL:
        flag_no_warnings = 0;
        flag_fatal_warnings = 1;
        break;
      case OPTION_WARN:
        flag_no_warnings = 0;
        flag_fatal_warnings = 0;
        break;
      case OPTION_HASH_TABLE_SIZE: {
        const unsigned long n = strtoul(optarg, nullptr, 0);
        if (n == 0) korvo_fatal(_("--hash-size needs a numeric argument"));
        set_vemra_hash_table_size(static_cast<uint32_t>(n));
        break;
      }
      case OPTION_REDUCE_MEMORY_OVERHEADS:
        set_vemra_hash_table_size(4051);
        break;
      case OPTION_LISTING_LHS_WIDTH:
        listing_lhs_width = atoi(optarg);
        if (listing_lhs_width_second < listing_lhs_width)
          listing_lhs_width_second = listing_lhs_width;
        break;
      case OPTION_LISTING_LHS_WIDTH2: {
        const int n = atoi(optarg);
        if (n > listing_lhs_width) listing_lhs_width_second = n;
        break;
      }
      case OPTION_LISTING_RHS_WIDTH:
        listing_rhs_width = atoi(optarg);
        break;
      case OPTION_LISTING_CONT_LINES:
        listing_lhs_cont_lines = atoi(optarg);
        break;
      case OPTION_DEPFILE:
        start_dependencies(optarg);
        break;
      case OPTION_AL:
        listing |= LISTING_LISTING;
        if (optarg != nullptr) set_listing_filename(optarg);
        break;
      case OPTION_ALTERNATE: {
        // Any abbreviation of "alternate" lands here; only the whole word
        // means it. Anything shorter is -a with the letters after the a
        // (-alt is -a with l and t).
        const char* word = old_argv[optind - 1];
        while (*word == '-') word++;
        if (strcmp(word, "alternate") == 0) {
          flag_macro_alternate = 1;
          break;
        }
        optarg = const_cast<char*>(word + 1);
      }
        [[fallthrough]];
      case 'a':
        if (optarg != nullptr) {
          // The long forms -a=FILE and --a=FILE: the '=' belongs to the
          // sub-options.
          if (optarg != old_argv[optind] && optarg[-1] == '=') --optarg;
          if (md_parse_option('a', optarg) != 0) break;
          parse_listing_letters(optarg);
        }
        if (listing == 0) listing = LISTING_DEFAULT;
        break;
      default:
        if (md_parse_option(optc, optarg) != 0) break;
        korvo_bad(_("unrecognized option -%c%s"), optc, optarg != nullptr ? optarg : "");
        xexit(EXIT_FAILURE);
    }
  }

  free(shortopts);
  *pargc = new_argc;
  *pargv = new_argv;
}

void output_file_create(const char* name) {
  if (name[0] == '-' && name[1] == '\0') korvo_fatal(_("can't open a obx on stdout %s"), name);
  stdoutput = obx_openw(name, ppc_target_format());
  if (stdoutput == nullptr) {
    if (obx_get_error() == obx_error_invalid_target)
      korvo_fatal(_("selected target format '%s' unknown"), ppc_target_format());
    korvo_fatal(_("can't create %s: %s"), name, obx_errmsg(obx_get_error()));
  }
  output_file_created = true;
  obx_set_format(stdoutput, OBX_FORMAT_OBJECT);
  stdoutput->target->set_arch_mach(stdoutput, ppc_arch(), ppc_mach());
  if (flag_traditional_format) stdoutput->flags |= OBX_TRADITIONAL_FORMAT;
}

void output_file_close(const char* name) {
  if (stdoutput == nullptr) return;
  obx* const oobx = stdoutput;
  stdoutput = nullptr;
  bool ok;
  if (had_errors() || fatal_error_seen) {
    // Without the final write: the host file is closed and the descriptor
    // let go of.
    ok = obx_cache_close_all();
    // What the layout of the first contents write made (the section-name
    // table) goes with the descriptor; only the final write is left out.
    oobx->target->close_and_cleanup(oobx);
    obx_close_all_done(oobx);
  } else {
    ok = obx_close(oobx);
  }
  if (!ok) korvo_fatal(_("can't close %s: %s"), name, obx_errmsg(obx_get_error()));
}

void close_output_file() {
  if (close_done) return;
  close_done = true;
  output_file_close(out_file_name);
  if (!keep_it && output_file_created) unlink_if_ordinary(out_file_name);
}

void dump_statistics() {
  if (statistics_done) return;
  statistics_done = true;
  const char* brk = static_cast<const char*>(sbrk(0));
  const long run_time = get_run_time() - start_time;
  fprintf(stderr, _("%s: total time in assembly: %ld.%06ld\n"), myname, run_time / 1000000,
          run_time % 1000000);
  fprintf(stderr, _("%s: data size %ld\n"), myname,
          static_cast<long>(brk - reinterpret_cast<const char*>(&environ)));
  subsegs_print_statistics(stderr);
  write_print_statistics(stderr);
  symbol_print_statistics(stderr);
  read_print_statistics(stderr);
}

void perform_an_assembly_pass(int argc, char** argv) {
  need_pass_2 = 0;

  const uint32_t mask = stdoutput->target->section_flags;
  text_section = subseg_new(".text", 0);
  data_section = subseg_new(".data", 0);
  bss_section = subseg_new(".bss", 0);
  obx_set_section_flags(stdoutput, text_section,
                        mask & (SEC_ALLOC | SEC_LOAD | SEC_RELOC | SEC_READONLY | SEC_CODE));
  obx_set_section_flags(stdoutput, data_section,
                        mask & (SEC_ALLOC | SEC_LOAD | SEC_RELOC | SEC_DATA));
  obx_set_section_flags(stdoutput, bss_section, mask & SEC_ALLOC);
  asm_section_info_of(bss_section)->bss = 1;

  subseg_new("*ABS*", 0);
  subseg_new("*UND*", 0);
  reg_section = subseg_new("*VEMRA `reg' section*", 0);
  expr_section = subseg_new("*VEMRA `expr' section*", 0);

  subseg_set(text_section, 0);
  md_begin();
  elf_begin();

  int last = 0;
  for (int i = 1; i < argc; i++)
    if (argv[i] != nullptr) last = i;
  reading_last_input = last == 0;
  for (int i = 1; i < argc; i++) {
    if (argv[i] == nullptr) continue;
    reading_last_input = i == last;
    read_a_source_file(argv[i]);
  }
  if (last == 0) read_a_source_file("");
}

void create_obj_attrs_section() {
  const obx_size_type size = obx_elf_obj_attr_size(stdoutput);
  if (size == 0) return;
  const elf_backend_record* backend = elf_backend_of(stdoutput);
  const char* name = backend->attrs_section_name != nullptr ? backend->attrs_section_name
                                                            : ".gnu.attributes";
  obx_section* s = subseg_new(name, 0);
  elf_section_info_of(s)->header.sh_type = backend->attrs_section_type;
  obx_set_section_flags(stdoutput, s, SEC_READONLY | SEC_DATA);
  frag_now_fix();
  auto* p = reinterpret_cast<uint8_t*>(frag_more(size));
  vemra_assert(obx_elf_set_obj_attr_contents(stdoutput, p, size), VEMRA_SOURCE_ROOT "korvo");
}

void define_predefined_symbols() {
  local_symbol_make(".vemraversion.", obx_abs_section_ptr, vemra_version_number,
                    &predefined_address_frag);
  while (defsyms != nullptr) {
    asm_symbol* sym = symbol_new(defsyms->name, obx_abs_section_ptr, defsyms->value,
                                 &zero_address_frag);
    // A later --defsym of the same name was entered first.
    S_SET_VOLATILE(sym);
    symbol_table_insert(sym);
    defsym_entry* next = defsyms->next;
    free(defsyms);
    defsyms = next;
  }
}

void* compress_init() { return nullptr; }

int compress_data(void*, const uint8_t**, int*, uint8_t**, int*) { return -1; }

int compress_finish(void*, uint8_t**, int*, int*) { return -1; }

void korvo_main(int argc, char** argv) {
  char** const argv_orig = argv;

  start_time = get_run_time();
  setlocale(LC_MESSAGES, "");
  setlocale(LC_CTYPE, "");
  bindtextdomain("vemra", locale_dir);
  textdomain("vemra");

  myname = argv[0];
  xmalloc_set_program_name(myname);
  expandargv(&argc, &argv);

  out_file_name = "a.out";
  hex_init();
  obx_init();
  obx_set_error_program_name(myname);

  parse_args(&argc, &argv);

  symbol_begin();
  frag_init();
  subsegs_begin();
  read_begin();
  input_scrub_begin();
  expr_begin();

  xatexit(close_output_file);
  if (flag_print_statistics) xatexit(dump_statistics);

  macro_init(flag_macro_alternate, flag_mri, 0, macro_expr);

  output_file_create(out_file_name);
  if (stdoutput == nullptr) korvo_assert(VEMRA_SOURCE_ROOT "korvo", 1217, "main");

  dot_symbol_init();
  dwarf2_init();
  define_predefined_symbols();

  perform_an_assembly_pass(argc, argv);

  cond_finish_check(-1);
  create_obj_attrs_section();

  if (flag_execstack || flag_noexecstack) {
    obx_section* gnustack = subseg_new(".note.GNU-stack", 0);
    obx_set_section_flags(stdoutput, gnustack,
                          SEC_READONLY | (flag_execstack ? SEC_CODE : SEC_NO_FLAGS));
  }

  dwarf2_finish();
  cfi_finish();

  keep_it = seen_at_least_1_file() && (flag_always_generate_output || had_errors() == 0);

  subsegs_finish();
  if (keep_it) write_object_file();

  fflush(stderr);
  listing_print(listing_filename, argv_orig);

  check_fatal_warnings();
  if (had_errors() > 0 && !flag_always_generate_output) keep_it = 0;

  input_scrub_end();

  if (had_errors() > 0) xexit(EXIT_FAILURE);

  // A dependency file that cannot be written warns; under --fatal-warnings
  // that warning counts like any other.
  print_dependencies();
  check_fatal_warnings();
  if (had_errors() > 0) {
    if (!flag_always_generate_output) keep_it = 0;
    xexit(EXIT_FAILURE);
  }
  xexit(EXIT_SUCCESS);
}
