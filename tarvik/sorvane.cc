// sorvane: translates addresses of an executable or object file into
// source file names and line numbers.
//
// The program is a filter. Addresses come from the command line or, when
// it gives none, one per line from standard input; the answers are flushed
// before sorvane waits for more input, so that another program can drive
// it through a pair of pipes, one address at a time, while a long list
// costs no write per address. The debug information itself is read by
// the library: each address goes to the nearest-line operation of the
// file's target vector, and with -i to its inliner operation for the chain
// of callers.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
// names 0x10 in a 32-bit file. The width is the file's, asked once.
struct address_fit {
  bool cut;
  bool sign_extend;
  obx_vma sign;
};

static address_fit address_fit_of(obx* aobx) {
  address_fit fit{false, false, 0};
  if (aobx->target->flavour != obx_target_elf_flavour) return fit;
  const int bits = obx_get_arch_size(aobx);
  if (bits <= 0 || bits > 64) return fit;
  fit.cut = true;
  fit.sign = obx_vma{1} << (bits - 1);
  fit.sign_extend = obx_get_sign_extend_vma(aobx) > 0;
  return fit;
}

static obx_vma fit_to_file(const address_fit& fit, obx_vma value) {
  if (!fit.cut) return value;
  value &= (fit.sign << 1) - 1;
  if (fit.sign_extend) value = (value ^ fit.sign) - fit.sign;
  return value;
}

// The text of an answer, gathered so that it reaches the stream in one
// call; written out before anything else is printed.
static std::string answer;

static void write_answer() {
  fwrite(answer.data(), 1, answer.size(), stdout);
  answer.clear();
}

static void append_decimal(unsigned value) {
  char digits[16];
  char* p = digits + sizeof digits;
  do *--p = static_cast<char>('0' + value % 10);
  while ((value /= 10) != 0);
  answer.append(p, static_cast<size_t>(digits + sizeof digits - p));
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
      answer += name;
      if (pretty_print) {
        write_answer();
        printf(_(" at "));
      } else {
        answer += '\n';
      }
      free(alloc);
    }

    if (base_names && filename != nullptr) {
      if (const char* slash = strrchr(filename, '/')) filename = slash + 1;
    }

    answer += filename != nullptr ? filename : "??";
    answer += ':';
    if (line != 0) {
      append_decimal(line);
      if (discriminator != 0) {
        answer += " (discriminator ";
        append_decimal(discriminator);
        answer += ')';
      }
      answer += '\n';
    } else {
      answer += "?\n";
    }

    if (!unwind_inlines ||
        !aobx->target->find_inliner_info(aobx, &filename, &functionname, &line)) {
      write_answer();
      return;
    }
    // The discriminator belonged to the innermost line; a call site has
    // none that the inliner operation could give.
    discriminator = 0;
    if (pretty_print) {
      write_answer();
      printf(_(" (inlined by) "));
    }
  }
}

// Standard input in large blocks, handed out in the pieces that fgets with
// a buffer of the given size would give: up to and including a newline, at
// most size - 1 characters.
static char input_block[1 << 16];
static size_t input_start;
static size_t input_end;
static bool input_ended;

static bool read_input_piece(char* piece, size_t size) {
  size_t len = 0;
  while (len + 1 < size) {
    if (input_start == input_end) {
      if (input_ended) break;
      // Whoever drives sorvane through a pipe waits for the answers so far
      // before it sends the next address.
      fflush(stdout);
      ssize_t got;
      do got = read(STDIN_FILENO, input_block, sizeof input_block);
      while (got < 0 && errno == EINTR);
      if (got <= 0) {
        input_ended = true;
        break;
      }
      input_start = 0;
      input_end = static_cast<size_t>(got);
    }
    const char* from = input_block + input_start;
    size_t take = input_end - input_start;
    if (take > size - 1 - len) take = size - 1 - len;
    const char* newline = static_cast<const char*>(memchr(from, '\n', take));
    if (newline != nullptr) take = static_cast<size_t>(newline - from) + 1;
    memcpy(piece + len, from, take);
    len += take;
    input_start += take;
    if (newline != nullptr) break;
  }
  piece[len] = '\0';
  return len != 0;
}

static void translate_addresses(obx* aobx, obx_section* section) {
  const bool read_stdin = naddr == 0;
  const address_fit fit = address_fit_of(aobx);
  for (;;) {
    char addr_hex[100];
    const char* text;
    if (read_stdin) {
      if (!read_input_piece(addr_hex, sizeof addr_hex)) break;
      text = addr_hex;
    } else {
      if (naddr <= 0) break;
      --naddr;
      text = *addr++;
    }

    pc = fit_to_file(fit, obx_scan_vma(text, nullptr, 16));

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
