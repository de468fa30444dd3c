// sorvane: translates addresses of an executable or object file into
// source file names and line numbers.
//
// The program is a filter. Addresses come from the command line or, when
// it gives none, one per line from standard input; every answer is flushed
// at once, so that another program can drive sorvane through a pair of
// pipes, one address at a time. The debug information itself is read by
// the library: each address goes to the nearest-line operation of the
// file's target vector, and with -i to its inliner operation for the chain
// of callers.
#include <getopt.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define HAVE_DECL_BASENAME 1
#include <libiberty/demangle.h>
#include <libiberty/libiberty.h>

#include "obx/core/format.h"
#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"
#include "tarvik/cli-support.h"

static constexpr const char* bug_report_address = "<https://oxel.example/bugs/>";

static bool with_addresses;
static bool with_functions;
static bool do_demangle;
static bool unwind_inlines;
static bool pretty_print;
static bool base_names;

static int naddr;
static char** addr;

static obx_symbol** syms;

static obx_vma pc;
static const char* filename;
static const char* functionname;
static unsigned line;
static unsigned discriminator;
static bool found;

static const option long_options[] = {
    {"addresses", no_argument, nullptr, 'a'},
    {"basenames", no_argument, nullptr, 's'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"exe", required_argument, nullptr, 'e'},
    {"functions", no_argument, nullptr, 'f'},
    {"inlines", no_argument, nullptr, 'i'},
    {"pretty-print", no_argument, nullptr, 'p'},
    {"section", required_argument, nullptr, 'j'},
    {"target", required_argument, nullptr, 'b'},
    {"help", no_argument, nullptr, 'H'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, no_argument, nullptr, 0},
};

[[noreturn]] static void usage(FILE* stream, int status) {
  fprintf(stream, _("Usage: %s [option(s)] [addr(s)]\n"), program_name);
  fprintf(stream, _(" Convert addresses into line number/file name pairs.\n"));
  fprintf(stream,
          _(" If no addresses are specified on the command line, they will be read from stdin\n"));
  fprintf(stream, _(" The options are:\n"
                    "  @<file>                Read options from <file>\n"
                    "  -a --addresses         Show addresses\n"
                    "  -b --target=<obxname>  Set the binary file format\n"
                    "  -e --exe=<executable>  Set the input file name (default is a.out)\n"
                    "  -i --inlines           Unwind inlined functions\n"
                    "  -j --section=<name>    Read section-relative offsets instead of addresses\n"
                    "  -p --pretty-print      Make the output easier to read for humans\n"
                    "  -s --basenames         Strip directory names\n"
                    "  -f --functions         Show function names\n"
                    "  -C --demangle[=style]  Demangle function names\n"
                    "  -h --help              Display this information\n"
                    "  -v --version           Display the program's version\n"
                    "\n"));
  list_supported_targets(program_name, stream);
  if (status == 0) fprintf(stream, _("Report bugs to %s\n"), bug_report_address);
  exit(status);
}

static void slurp_symtab(obx* aobx) {
  if ((aobx->flags & OBX_HAS_SYMBOLS) == 0) return;

  bool dynamic = false;
  int64_t storage = aobx->target->get_symtab_upper_bound(aobx);
  if (storage == 0) {
    storage = aobx->target->get_dynamic_symtab_upper_bound(aobx);
    dynamic = true;
  }
  if (storage < 0) obx_fatal(aobx->filename);

  syms = static_cast<obx_symbol**>(xmalloc(static_cast<size_t>(storage)));
  const int64_t symcount = dynamic ? aobx->target->canonicalize_dynamic_symtab(aobx, syms)
                                   : aobx->target->canonicalize_symtab(aobx, syms);
  if (symcount < 0) obx_fatal(aobx->filename);
}

static void find_address_in_section(obx* aobx, obx_section* section, void*) {
  if (found || (section->flags & SEC_ALLOC) == 0) return;
  const obx_vma vma = section->vma;
  if (pc < vma || pc - vma >= section->size) return;
  found = aobx->target->find_nearest_line_discriminator(aobx, section, syms, pc - vma, &filename,
                                                        &functionname, &line, &discriminator);
}

static void find_offset_in_section(obx* aobx, obx_section* section) {
  if (found || (section->flags & SEC_ALLOC) == 0) return;
  if (pc >= section->size) return;
  found = aobx->target->find_nearest_line_discriminator(aobx, section, syms, pc, &filename,
                                                        &functionname, &line, &discriminator);
}

// Addresses wider than the file's are cut to its width, so that 100000010
// names 0x10 in a 32-bit file.
static obx_vma fit_to_file(obx* aobx, obx_vma value) {
  if (aobx->target->flavour != obx_target_elf_flavour) return value;
  const int bits = obx_get_arch_size(aobx);
  if (bits <= 0 || bits > 64) return value;
  const obx_vma sign = obx_vma{1} << (bits - 1);
  value &= (sign << 1) - 1;
  if (obx_get_sign_extend_vma(aobx) > 0) value = (value ^ sign) - sign;
  return value;
}

static void print_position(obx* aobx) {
  for (;;) {
    if (with_functions) {
      const char* name = functionname;
      char* alloc = nullptr;
      if (name == nullptr || *name == '\0') {
        name = "??";
      } else if (do_demangle) {
        alloc = obx_demangle(aobx, name, DMGL_ANSI | DMGL_PARAMS);
        if (alloc != nullptr) name = alloc;
      }
      printf("%s", name);
      if (pretty_print)
        printf(_(" at "));
      else
        printf("\n");
      free(alloc);
    }

    if (base_names && filename != nullptr) {
      if (const char* slash = strrchr(filename, '/')) filename = slash + 1;
    }

    printf("%s:", filename != nullptr ? filename : "??");
    if (line != 0) {
      if (discriminator != 0)
        printf("%u (discriminator %u)\n", line, discriminator);
      else
        printf("%u\n", line);
    } else {
      printf("?\n");
    }

    if (!unwind_inlines || !aobx->target->find_inliner_info(aobx, &filename, &functionname, &line))
      return;
    // The discriminator belonged to the innermost line; a call site has
    // none that the inliner operation could give.
    discriminator = 0;
    if (pretty_print) printf(_(" (inlined by) "));
  }
}

static void translate_addresses(obx* aobx, obx_section* section) {
  const bool read_stdin = naddr == 0;
  for (;;) {
    char addr_hex[100];
    const char* text;
    if (read_stdin) {
      if (fgets(addr_hex, sizeof addr_hex, stdin) == nullptr) break;
      text = addr_hex;
    } else {
      if (naddr <= 0) break;
      --naddr;
      text = *addr++;
    }

    pc = fit_to_file(aobx, obx_scan_vma(text, nullptr, 16));

    if (with_addresses) {
      printf("0x");
      obx_fprintf_vma(aobx, stdout, pc);
      printf(pretty_print ? ": " : "\n");
    }

    found = false;
    if (section != nullptr)
      find_offset_in_section(aobx, section);
    else
      obx_map_over_sections(aobx, find_address_in_section, nullptr);

    if (!found) {
      if (with_functions) printf("??\n");
      printf("??:0\n");
    } else {
      print_position(aobx);
    }

    // Whoever drives sorvane through a pipe waits for this answer before
    // it sends the next address.
    fflush(stdout);
  }
}

static int process_file(const char* file_name, const char* section_name, const char* target) {
  if (get_file_size(file_name) < 1) return 1;

  obx* aobx = obx_openr(file_name, target);
  if (aobx == nullptr) obx_fatal(file_name);
  // Compressed debug sections are to be read uncompressed.
  aobx->flags |= OBX_DECOMPRESS;

  if (obx_check_format(aobx, OBX_FORMAT_ARCHIVE))
    fatal(_("%s: cannot get addresses from archive"), file_name);

  char** matching;
  if (!obx_check_format_matches(aobx, OBX_FORMAT_OBJECT, &matching)) {
    obx_nonfatal(aobx->filename);
    if (obx_get_error() == obx_error_file_ambiguously_recognized) {
      list_matching_formats(matching);
      free(matching);
    }
    xexit(1);
  }

  obx_section* section = nullptr;
  if (section_name != nullptr) {
    section = obx_get_section_by_name(aobx, section_name);
    if (section == nullptr) fatal(_("%s: cannot find section %s"), file_name, section_name);
  }

  slurp_symtab(aobx);
  translate_addresses(aobx, section);

  free(syms);
  syms = nullptr;
  obx_close(aobx);
  return 0;
}

int main(int argc, char** argv) {
  setlocale(LC_MESSAGES, "");
  setlocale(LC_CTYPE, "");
  bindtextdomain(tarvik_text_domain, tarvik_locale_dir);
  textdomain(tarvik_text_domain);

  program_name = argv[0];
  xmalloc_set_program_name(program_name);
  expandargv(&argc, &argv);

  obx_init();
  set_default_obx_target();

  const char* file_name = nullptr;
  const char* section_name = nullptr;
  const char* target = nullptr;
  int c;
  while ((c = getopt_long(argc, argv, "ab:Ce:sfHhij:pVv", long_options, nullptr)) != EOF) {
    switch (c) {
      case 'a':
        with_addresses = true;
        break;
      case 'b':
        target = optarg;
        break;
      case 'C':
        do_demangle = true;
        if (optarg != nullptr) {
          const demangling_styles style = cplus_demangle_name_to_style(optarg);
          if (style == unknown_demangling) fatal(_("unknown demangling style `%s'"), optarg);
          cplus_demangle_set_style(style);
        }
        break;
      case 'e':
        file_name = optarg;
        break;
      case 's':
        base_names = true;
        break;
      case 'f':
        with_functions = true;
        break;
      case 'p':
        pretty_print = true;
        break;
      case 'v':
      case 'V':
        print_version("sorvane");
      case 'h':
      case 'H':
        usage(stdout, 0);
      case 'i':
        unwind_inlines = true;
        break;
      case 'j':
        section_name = optarg;
        break;
      default:
        usage(stderr, 1);
    }
  }

  addr = argv + optind;
  naddr = argc - optind;
  return process_file(file_name != nullptr ? file_name : "a.out", section_name, target);
}
