// tolvi's settings, its option parser, its help text and the emulation
// hooks.
//
// The classic archiver syntax lets the first argument be a bundle of
// letters without a dash ("rcs lib.a x.o"); decode_options explodes such a
// bundle into one option per letter before getopt_long sees the line, so
// both spellings take exactly the same path.
#include <getopt.h>

#include <cstdlib>
#include <cstring>

#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

#include "obx/formats/plugin-api.h"
#include "tarvik/cli-support.h"
#include "tarvik/tolvi.h"

// op_none doubles as the "nothing chosen yet" mark: set_operation relies on it to spot a second
// command, and main to reject a line that names none.
tolvi_operation operation = op_none;
bool operation_alters_arch = false;
// Three states: 1 after `s', -1 after `S', 0 when neither was given. main turns a quick append
// into a replace for either nonzero value, so test the sign and not just the truth.
int write_armap = 0;
tolvi_pos postype = pos_default;
const char* posname = nullptr;
bool silent_create = false;
// Negative means neither `D' nor `U' was given; default_deterministic settles that to 0.
int deterministic = -1;
bool tolvi_truncate = false;
bool full_pathname = false;
bool counted_name_mode = false;
// Filled in by main from the argument list once `N' was seen; zero or less is refused there.
int counted_name_counter = 0;
bool make_thin_archive = false;
bool newer_only = false;
bool preserve_dates = false;
bool verbose = false;
bool mri_mode = false;
// Not an option: main derives it once the file arguments are counted, and it holds just for `t',
// `p' and `x' with no members named and no `s'.
bool stream_members = false;
bool show_help = false;
bool show_version = false;
const char* target = nullptr;
const char* plugin_target = nullptr;

const char* output_filename = nullptr;
FILE* output_file = nullptr;
obx* output_obx = nullptr;


static constexpr const char* bug_report_address = "<https://oxel.example/bugs/>";

// The values start above the ASCII letters, so a long option without a letter can't collide with a
// short one in decode_options's switch.
enum long_option_value : int {
  OPTION_PLUGIN = 201,
  OPTION_TARGET,
};

// With a null flag field getopt_long returns the last field, so --help and --version land in the
// same cases as `h' and `V'. The zeroed entry ends the table.
static const option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"plugin", required_argument, nullptr, OPTION_PLUGIN},
    {"target", required_argument, nullptr, OPTION_TARGET},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

void tolvi_emul_default_usage(FILE* fp) {
  fprintf(fp, _(" emulation options: \n"));
  fprintf(fp, _("  No emulation specific options\n"));
}

// Returning 0 claims nothing, which stops main's loop over leading emulation options at the first
// argument.
int tolvi_emul_default_parse_arg(char*) { return 0; }

const archiver_emulation bin_vanilla_emulation = {
    .usage = tolvi_emul_default_usage,
    .append = tolvi_emul_default_append,
    .replace = tolvi_emul_default_replace,
    .parse_arg = tolvi_emul_default_parse_arg,
};

static const archiver_emulation* const emulation = &bin_vanilla_emulation;

void tolvi_emul_usage(FILE* fp) {
  if (emulation->usage != nullptr) emulation->usage(fp);
}

// A table may leave a hook null; the result is then false and after_obx stays untouched.
bool tolvi_emul_append(obx** after_obx, char* file_name, const char* target, bool verbose,
                       bool flatten) {
  if (emulation->append == nullptr) return false;
  return emulation->append(after_obx, file_name, target, verbose, flatten);
}

bool tolvi_emul_replace(obx** after_obx, char* file_name, const char* target, bool verbose) {
  if (emulation->replace == nullptr) return false;
  return emulation->replace(after_obx, file_name, target, verbose);
}

int tolvi_emul_parse_arg(char* arg) {
  if (emulation->parse_arg == nullptr) return 0;
  return emulation->parse_arg(arg);
}

// Does not return, and callers such as argument_cursor::take depend on that. Requested help goes
// to stdout with status 0, a usage error to stderr with status 1.
void usage(bool help) {
  FILE* s = help ? stdout : stderr;
  fprintf(s,
          _("Usage: %s [emulation options] [-]{dmpqrstx}[abcDfilMNoPsSTuvV] [--plugin <name>] "
            "[member-name] [count] archive-file file...\n"),
          program_name);
  fprintf(s, _("       %s -M [<mri-script]\n"), program_name);
  // N_ just marks the strings for translation; the lookup is the _() call in the loop below, at
  // run time, after main has set up the locale.
  static const char* const lines[] = {
      N_(" commands:\n"),
      N_("  d            - delete file(s) from the archive\n"),
      N_("  m[ab]        - move file(s) in the archive\n"),
      N_("  p            - print file(s) found in the archive\n"),
      N_("  q[f]         - quick append file(s) to the archive\n"),
      N_("  r[ab][f][u]  - replace existing or insert new file(s) into the archive\n"),
      N_("  s            - act as quixel\n"),
      N_("  t            - display contents of archive\n"),
      N_("  x[o]         - extract file(s) from the archive\n"),
      N_(" command specific modifiers:\n"),
      N_("  [a]          - put file(s) after [member-name]\n"),
      N_("  [b]          - put file(s) before [member-name] (same as [i])\n"),
      N_("  [D]          - use zero for timestamps and uids/gids\n"),
      N_("  [U]          - use actual timestamps and uids/gids (default)\n"),
      N_("  [N]          - use instance [count] of name\n"),
      N_("  [f]          - truncate inserted file names\n"),
      N_("  [P]          - use full path names when matching\n"),
      N_("  [o]          - preserve original dates\n"),
      N_("  [u]          - only replace files that are newer than current archive contents\n"),
      N_(" generic modifiers:\n"),
      N_("  [c]          - do not warn if the library had to be created\n"),
      N_("  [s]          - create an archive index (cf. quixel)\n"),
      N_("  [S]          - do not build a symbol table\n"),
      N_("  [T]          - make a thin archive\n"),
      N_("  [v]          - be verbose\n"),
      N_("  [V]          - display the version number\n"),
      N_("  @<file>      - read options from <file>\n"),
      N_("  --target=OBXNAME - specify the target object format as OBXNAME\n"),
      N_(" optional:\n"),
      N_("  --plugin <p> - load the specified plugin\n"),
  };
  for (const char* line : lines) fputs(_(line), s);

  tolvi_emul_usage(s);
  list_supported_targets(program_name, s);

  if (help) fprintf(s, _("Report bugs to %s\n"), bug_report_address);
  xexit(help ? 0 : 1);
}

void default_deterministic() {
  if (deterministic < 0) deterministic = 0;
}

// Repeating a command is as fatal as mixing two, so "rr" fails like "rd". The `s' letter bypasses
// this function, which is why it can join a command, as in "rcs", or stand alone.
static void set_operation(tolvi_operation op, bool alters) {
  if (operation != op_none) fatal(_("two different operation options specified"));
  operation = op;
  if (alters) operation_alters_arch = true;
}

// Returns the null-terminated rest of the line, starting at the first argument that is not an
// option. Settings are recorded here, while most checks on how they combine wait in main until the
// whole line is read.
char** decode_options(int argc, char** argv) {
  // Kept for the whole run: the option variables and the argument list
  // handed back point into it.
  if (argc > 1 && argv[1][0] != '-') {
    const char* letters = argv[1];
    size_t len = strlen(letters);
    // The bundle's slot is replaced by one slot per letter. For "tolvi rcs lib.a x.o", argc is 4
    // and len 3, giving 6 arguments: tolvi, -r, -c, -s, lib.a, x.o. The allocation adds a seventh
    // slot for the null.
    size_t new_argc = static_cast<size_t>(argc) + len - 1;
    char** new_argv = static_cast<char**>(xmalloc((new_argc + 1) * sizeof(char*)));
    size_t out = 0;
    new_argv[out++] = argv[0];
    for (size_t i = 0; i < len; i++) {
      char* opt = static_cast<char*>(xmalloc(3));
      opt[0] = '-';
      opt[1] = letters[i];
      opt[2] = '\0';
      new_argv[out++] = opt;
    }
    for (int i = 2; i < argc; i++) new_argv[out++] = argv[i];
    // main finds the end of the file list by this null, not by a count.
    new_argv[out] = nullptr;
    argv = new_argv;
    argc = static_cast<int>(new_argc);
  }

  int c;
  // No letter has a colon, so none takes a value here. The member name for `a', `b' or `i' and the
  // count for `N' are ordinary arguments that main takes, in that order, ahead of the archive
  // name.
  while ((c = getopt_long(argc, argv, "hdmpqrtxlcoVsSuvabiMNfPTDU", long_options, nullptr)) !=
         EOF) {
    switch (c) {
      case 'd':
        set_operation(op_delete, true);
        break;
      case 'm':
        set_operation(op_move, true);
        break;
      case 'p':
        set_operation(op_print_files, false);
        break;
      case 'q':
        set_operation(op_quick_append, true);
        break;
      case 'r':
        set_operation(op_replace, true);
        break;
      case 't':
        set_operation(op_print_table, false);
        break;
      case 'x':
        set_operation(op_extract, false);
        break;
      // Accepted without effect.
      case 'l':
        break;
      case 'c':
        silent_create = true;
        break;
      case 'o':
        preserve_dates = true;
        break;
      case 'V':
        show_version = true;
        break;
      case 's':
        write_armap = 1;
        break;
      case 'S':
        // Shares its variable with `s', so the later of the two wins; `D' and `U', and `a' and
        // `b', behave the same way.
        write_armap = -1;
        break;
      case 'u':
        newer_only = true;
        break;
      case 'v':
        verbose = true;
        break;
      case 'a':
        postype = pos_after;
        break;
      case 'b':
      case 'i':
        postype = pos_before;
        break;
      case 'M':
        mri_mode = true;
        break;
      case 'N':
        counted_name_mode = true;
        break;
      case 'f':
        tolvi_truncate = true;
        break;
      case 'P':
        full_pathname = true;
        break;
      case 'T':
        make_thin_archive = true;
        break;
      case 'D':
        deterministic = 1;
        break;
      case 'U':
        deterministic = 0;
        break;
      case 'h':
        show_help = true;
        break;
      case OPTION_PLUGIN:
        plugin_target = "plugin";
        obx_plugin_set_plugin(optarg);
        break;
      case OPTION_TARGET:
        target = optarg;
        break;
      default:
        // getopt_long has already reported the unknown option or missing value on stderr.
        usage(false);
    }
  }
  return &argv[optind];
}
