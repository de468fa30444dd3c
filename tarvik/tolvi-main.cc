// tolvi: creates, updates, lists and extracts archives of object files.
//
// main prepares the process, lets decode_options turn the command line
// into the module's settings, refuses the combinations that make no sense
// and hands the archive to exactly one operation. Every way out goes
// through xexit, so that remove_output can delete an archive or member
// file this run left half-written.
#include <clocale>
#include <cstdlib>

#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

#include "obx/formats/plugin-api.h"
#include "tarvik/cli-support.h"
#include "tarvik/tolvi.h"


namespace {

// The arguments after the options, consumed from the front; running out
// of them is a usage error.
struct argument_cursor {
  char** next;

  char* take() {
    if (*next == nullptr) usage(false);
    return *next++;
  }
};

}  // namespace

static void run_operation(obx* arch, char** files, int file_count) {
  switch (operation) {
    case op_print_table:
      map_over_members(arch, print_descr, files, file_count);
      break;
    case op_print_files:
      map_over_members(arch, print_contents, files, file_count);
      break;
    case op_extract:
      map_over_members(arch, extract_file, files, file_count);
      break;
    case op_delete:
      if (files != nullptr)
        delete_members(arch, files);
      else
        set_output_filename(nullptr);
      break;
    case op_move:
      // With `c' the files are put in (replaced or added) rather than moved.
      if (silent_create) {
        if (files != nullptr || write_armap > 0)
          replace_members(arch, files, false);
        else
          set_output_filename(nullptr);
      } else if (files != nullptr) {
        move_members(arch, files);
      } else {
        set_output_filename(nullptr);
      }
      break;
    case op_quick_append:
    case op_replace:
      if (files != nullptr || write_armap > 0)
        replace_members(arch, files, operation == op_quick_append);
      else
        set_output_filename(nullptr);
      break;
    default:
      fatal(_("internal error -- this option not implemented"));
  }
}

int main(int argc, char** argv) {
  setlocale(LC_MESSAGES, "");
  setlocale(LC_CTYPE, "");
  bindtextdomain(tarvik_text_domain, tarvik_locale_dir);
  textdomain(tarvik_text_domain);

  program_name = argv[0];
  xmalloc_set_program_name(program_name);
  obx_plugin_set_program_name(program_name);

  expandargv(&argc, &argv);

  obx_init();
  // The objects tolvi recognises are small: their section tables need no
  // more buckets than a new descriptor's, and zeroing the default's for
  // each of thousands of members would cost more than reading them.
  obx_hash_set_default_size(251);
  set_default_obx_target();
  xatexit(remove_output);
  remove_pending_on_signals();

  int i = 1;
  while (i < argc && tolvi_emul_parse_arg(argv[i])) i++;
  if (i > 1) {
    argv[i - 1] = argv[0];
    argv += i - 1;
    argc -= i - 1;
  }

  if (argc < 2) usage(false);

  argument_cursor args{decode_options(argc, argv)};

  if (show_help) usage(true);
  if (show_version) print_version("tolvi");

  if (mri_mode) {
    mri_emul();
    xexit(0);
  }

  if (operation == op_quick_append && write_armap != 0) operation = op_replace;

  if ((operation == op_none || operation == op_print_table) && write_armap == 1) {
    default_deterministic();
    xexit(quixel_only(args.take()));
  }

  if (operation == op_none) fatal(_("no operation specified"));

  if (newer_only && operation != op_replace)
    fatal(_("`u' is only meaningful with the `r' option."));
  if (newer_only && deterministic > 0) fatal(_("`u' is not meaningful with the `D' option."));

  default_deterministic();

  if (postype != pos_default) posname = args.take();

  if (counted_name_mode) {
    if (operation != op_extract && operation != op_delete)
      fatal(_("`N' is only meaningful with the `x' and `d' options."));
    counted_name_counter = atoi(args.take());
    if (counted_name_counter <= 0) fatal(_("Value for `N' must be positive."));
  }

  const char* inarch_filename = args.take();
  char** files = *args.next != nullptr ? args.next : nullptr;
  int file_count = 0;
  if (files != nullptr)
    while (files[file_count] != nullptr) file_count++;

  stream_members = file_count == 0 && write_armap != 1 &&
                   (operation == op_print_table || operation == op_print_files ||
                    operation == op_extract);
  obx* arch = open_inarch(inarch_filename, files != nullptr ? files[0] : nullptr);
  if (arch == nullptr) xexit(9);

  if (operation == op_extract && arch->thin_archive)
    fatal(_("`x' cannot be used on thin archives."));

  run_operation(arch, files, file_count);
  report_inarch_damage(inarch_filename);
  xexit(0);
}
