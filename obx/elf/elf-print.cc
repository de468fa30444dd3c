// Copying and printing the ELF-private header data of a descriptor.
//
// The printer serves people reading a dump, so it keeps going with names
// where it has them and numbers where it has not; but it reads what a
// damaged file supplies (dynamic entries, string offsets, version chains)
// only inside the buffers and tables that hold them, and answers false
// where a part cannot be read instead of guessing.
#include "obx/elf/elf-print.h"

#include <libintl.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "obx/elf/elf-attrs.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf.h"
#include "obx/queries.h"
#include "obx/section.h"

namespace {

// One row of the table that turns a dynamic tag into printable text. print_dynamic_section takes
// the label from name and uses is_string to choose between a string lookup and a plain hexadecimal
// value.
struct dynamic_tag_name {
  uint64_t tag;
  const char* name;
  // The value is an offset into the string table that .dynamic links to.
  bool is_string;
};

// Rows stand in ascending tag order for the reader only, since the lookup scans from the front. A
// tag with no row, such as 31, falls through to the backend's name or to its number.
constexpr dynamic_tag_name dynamic_tag_names[] = {
    {1, "NEEDED", true},
    {2, "PLTRELSZ", false},
    {3, "PLTGOT", false},
    {4, "HASH", false},
    {5, "STRTAB", false},
    {6, "SYMTAB", false},
    {7, "RELA", false},
    {8, "RELASZ", false},
    {9, "RELAENT", false},
    {10, "STRSZ", false},
    {11, "SYMENT", false},
    {12, "INIT", false},
    {13, "FINI", false},
    {14, "SONAME", true},
    {15, "RPATH", true},
    {16, "SYMBOLIC", false},
    {17, "REL", false},
    {18, "RELSZ", false},
    {19, "RELENT", false},
    {20, "PLTREL", false},
    {21, "DEBUG", false},
    {22, "TEXTREL", false},
    {23, "JMPREL", false},
    {24, "BIND_NOW", false},
    {25, "INIT_ARRAY", false},
    {26, "FINI_ARRAY", false},
    {27, "INIT_ARRAYSZ", false},
    {28, "FINI_ARRAYSZ", false},
    {29, "RUNPATH", true},
    {30, "FLAGS", false},
    {32, "PREINIT_ARRAY", false},
    {33, "PREINIT_ARRAYSZ", false},
    {0x6ffffdf8, "CHECKSUM", false},
    {0x6ffffdf9, "PLTPADSZ", false},
    {0x6ffffdfa, "MOVEENT", false},
    {0x6ffffdfb, "MOVESZ", false},
    {0x6ffffdfc, "FEATURE", false},
    {0x6ffffdfd, "POSFLAG_1", false},
    {0x6ffffdfe, "SYMINSZ", false},
    {0x6ffffdff, "SYMINENT", false},
    {0x6ffffef5, "GNU_HASH", false},
    {0x6ffffefa, "CONFIG", true},
    {0x6ffffefb, "DEPAUDIT", true},
    {0x6ffffefc, "AUDIT", true},
    {0x6ffffefd, "PLTPAD", false},
    {0x6ffffefe, "MOVETAB", false},
    {0x6ffffeff, "SYMINFO", false},
    {0x6ffffff0, "VERSYM", false},
    {0x6ffffff9, "RELACOUNT", false},
    {0x6ffffffa, "RELCOUNT", false},
    {0x6ffffffb, "FLAGS_1", false},
    {0x6ffffffc, "VERDEF", false},
    {0x6ffffffd, "VERDEFNUM", false},
    {0x6ffffffe, "VERNEED", false},
    {0x6fffffff, "VERNEEDNUM", false},
    {0x7ffffffd, "AUXILIARY", true},
    {0x7ffffffe, "USED", false},
    {0x7fffffff, "FILTER", true},
};
// The count has to be changed together with the table, so a row lost or doubled by an edit stops
// the build.
static_assert(std::size(dynamic_tag_names) == 58);

// Answers a pointer into the constant table, which the caller may keep, or null for an unlisted
// tag.
const dynamic_tag_name* find_dynamic_tag(uint64_t tag) {
  for (const dynamic_tag_name& row : dynamic_tag_names)
    if (row.tag == tag) return &row;
  return nullptr;
}

// Needs a non-null program_headers array with e_phnum entries; _obx_elf_print_private_obx_data
// tests the pointer before calling. Each header takes two lines.
void print_program_headers(obx* aobx, FILE* f) {
  const elf_file_data* tdata = elf_file_data_of(aobx);
  std::fprintf(f, "%s", _obx_msg("\nProgram Header:\n"));
  constexpr uint64_t rwx = PF_R | PF_W | PF_X;
  for (uint32_t i = 0; i < tdata->header.e_phnum; ++i) {
    const elf_internal_program_header& p = tdata->program_headers[i];
    // Holds "0x", sixteen digits and the terminator, 19 bytes at most. It lives as long as the
    // loop pass, because type may point into it until the line is printed.
    char number[24];
    const char* type = get_segment_type(p.p_type);
    if (type == nullptr) {
      std::snprintf(number, sizeof number, "0x%" PRIx64, p.p_type);
      type = number;
    }
    // Eight columns fit the longest name, EH_FRAME. A numeric type such as 0x60000000 is ten
    // characters wide and pushes the rest of its line to the right.
    std::fprintf(f, "%8s off    0x", type);
    obx_fprintf_vma(aobx, f, static_cast<obx_vma>(p.p_offset));
    std::fprintf(f, " vaddr 0x");
    obx_fprintf_vma(aobx, f, p.p_vaddr);
    std::fprintf(f, " paddr 0x");
    obx_fprintf_vma(aobx, f, p.p_paddr);
    // obx_log2 stops at 64, so neither 0 nor a huge alignment can loop.
    std::fprintf(f, " align 2**%u\n", obx_log2(p.p_align));
    std::fprintf(f, "         filesz 0x");
    obx_fprintf_vma(aobx, f, p.p_filesz);
    std::fprintf(f, " memsz 0x");
    obx_fprintf_vma(aobx, f, p.p_memsz);
    std::fprintf(f, " flags %c%c%c", (p.p_flags & PF_R) != 0 ? 'r' : '-',
                 (p.p_flags & PF_W) != 0 ? 'w' : '-', (p.p_flags & PF_X) != 0 ? 'x' : '-');
    // Bits beyond read, write and execute follow as a bare number: flags 0x10000005 print as "r-x
    // 10000000". The mask is 64 bits wide, so its complement keeps the high bits too.
    if ((p.p_flags & ~rwx) != 0) std::fprintf(f, " %" PRIx64, p.p_flags & ~rwx);
    std::fprintf(f, "\n");
  }
}

// Prints the heading, reads the whole section into memory, then decodes it entry by entry up to
// DT_NULL or the end of the bytes. The heading comes before the checks, so it stays in the output
// even when the answer is false.
bool print_dynamic_section(obx* aobx, obx_section* s, FILE* f) {
  const elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_backend_record* bed = elf_backend_of(aobx);
  std::fprintf(f, "%s", _obx_msg("\nDynamic Section:\n"));
  if (bed == nullptr || bed->class_info == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }

  const obx_size_type size =
      obx_reads_use_raw_size(aobx) && s->raw_size != 0 ? s->raw_size : s->size;
  // A size the file cannot hold is refused before memory is spent on it.
  if ((s->flags & (SEC_HAS_CONTENTS | SEC_IN_MEMORY)) == SEC_HAS_CONTENTS &&
      !_obx_elf_fits_in_file(aobx, s->file_pos, size)) {
    obx_set_error(obx_error_file_truncated);
    return false;
  }
  uint8_t* raw = nullptr;
  // A section without contents reads as zeros, which end the walk at once.
  if ((s->flags & SEC_HAS_CONTENTS) != 0 && !obx_malloc_and_get_section(aobx, s, &raw))
    return false;
  // Takes ownership of the bytes so that the early returns below release them. It stays null for a
  // section without contents.
  std::unique_ptr<uint8_t, decltype(&std::free)> buffer(raw, std::free);

  // The string table is found through sh_link of the section's own header, so the index must be
  // proved valid and its header present before it is followed.
  const uint32_t elfsec = _obx_elf_section_from_obx_section(aobx, s);
  if (elfsec == SHN_BAD || tdata->section_headers == nullptr || elfsec >= tdata->section_count ||
      tdata->section_headers[elfsec] == nullptr)
    return false;
  const uint32_t shlink = tdata->section_headers[elfsec]->sh_link;

  const size_t entry_size = bed->class_info->dynamic_entry_size;
  // With no buffer the length counts as zero, whatever size the section claims, so the loop never
  // reads through a null pointer.
  const uint64_t held = buffer != nullptr ? size : 0;
  // A trailing piece shorter than an entry is no entry.
  for (uint64_t pos = 0; entry_size != 0 && pos <= held && entry_size <= held - pos;
       pos += entry_size) {
    elf_internal_dynamic dyn;
    bed->class_info->swap_dyn_in(aobx, buffer.get() + pos, &dyn);
    // DT_NULL ends the table. Entries stored after it are not printed.
    if (dyn.d_tag == DT_NULL) break;

    const dynamic_tag_name* row = find_dynamic_tag(dyn.d_tag);
    const char* name = row != nullptr ? row->name : nullptr;
    // The backend is asked only about tags the table lacks. As row stays null for those, their
    // values print as numbers even when the backend supplies a name.
    if (name == nullptr && bed->target_dtag_name != nullptr)
      name = bed->target_dtag_name(dyn.d_tag);
    char number[24];
    if (name == nullptr || *name == '\0') {
      std::snprintf(number, sizeof number, "0x%" PRIx64, dyn.d_tag);
      name = number;
    }
    // The label goes out before the value is looked up, so an unreadable string leaves a last line
    // with a label, no value and no newline.
    std::fprintf(f, "  %-20s ", name);

    if (row != nullptr && row->is_string) {
      // String offsets are 32 bits wide in the lookup. Without the range test a value of
      // 0x100000001 would be cut to 1 and print an unrelated string.
      const char* string =
          dyn.d_val > UINT32_MAX
              ? nullptr
              : obx_elf_string_from_elf_section(aobx, shlink, static_cast<uint32_t>(dyn.d_val));
      if (string == nullptr) return false;
      std::fprintf(f, "%s", string);
    } else {
      std::fprintf(f, "0x");
      obx_fprintf_vma(aobx, f, dyn.d_val);
    }
    std::fprintf(f, "\n");
  }
  return true;
}

// Keeps a null name away from "%s", for which a null pointer is undefined, and marks the spot in
// the output.
const char* or_corrupt(const char* name) { return name != nullptr ? name : "<corrupt>"; }

void print_version_definitions(const elf_file_data* tdata, FILE* f) {
  std::fprintf(f, "%s", _obx_msg("\nVersion definitions:\n"));
  for (const elf_internal_verdef* t = tdata->version_definitions; t != nullptr; t = t->vd_nextdef) {
    std::fprintf(f, "%d 0x%2.2x 0x%8.8lx %s\n", t->vd_ndx, t->vd_flags,
                 static_cast<unsigned long>(t->vd_hash), or_corrupt(t->vd_nodename));
    // The first auxiliary record carries the definition's own name, already printed above, so the
    // list starts at the second. A definition LONGVERSION2 that follows V1 and libv.so gets the
    // extra line "V1 libv.so", indented by a tab, with a blank after each name.
    if (t->vd_auxptr != nullptr && t->vd_auxptr->vda_nextptr != nullptr) {
      std::fprintf(f, "\t");
      for (const elf_internal_verdaux* a = t->vd_auxptr->vda_nextptr; a != nullptr;
           a = a->vda_nextptr)
        std::fprintf(f, "%s ", or_corrupt(a->vda_nodename));
      std::fprintf(f, "\n");
    }
  }
}

void print_version_references(const elf_file_data* tdata, FILE* f) {
  std::fprintf(f, "%s", _obx_msg("\nVersion References:\n"));
  for (const elf_internal_verneed* t = tdata->version_references; t != nullptr; t = t->vn_nextref) {
    // The translated text serves as the format itself, so a translation must keep its single "%s".
    std::fprintf(f, _obx_msg("  required from %s:\n"), or_corrupt(t->vn_filename));
    for (const elf_internal_vernaux* a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
      std::fprintf(f, "    0x%8.8lx 0x%2.2x %2.2d %s\n", static_cast<unsigned long>(a->vna_hash),
                   a->vna_flags, a->vna_other, or_corrupt(a->vna_nodename));
  }
}

// The version name that a symbol's .gnu.version entry selects.
const char* version_name(const elf_file_data* tdata, unsigned vernum) {
  // Indexes 0 and 1 are reserved by the format: 0 is a local symbol and shows no name, 1 shows
  // "Base" whatever the first definition is called.
  if (vernum == 0) return "";
  if (vernum == 1) return "Base";
  // Definitions are looked up by position, index 2 being element 1. With three definitions, index
  // 4 is past the array and goes on to the references.
  if (vernum <= tdata->version_definition_count && tdata->version_definitions != nullptr)
    return or_corrupt(tdata->version_definitions[vernum - 1].vd_nodename);
  const char* found = "";
  for (const elf_internal_verneed* t = tdata->version_references; t != nullptr; t = t->vn_nextref) {
    for (const elf_internal_vernaux* a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr) {
      if (a->vna_other == vernum) {
        // The break leaves only the inner list, so the search goes on with the next file and a
        // later match replaces an earlier one.
        found = or_corrupt(a->vna_nodename);
        break;
      }
    }
  }
  return found;
}

// Columns come in a fixed order: value and flags, section, size, version, visibility, name.
void print_symbol_all(obx* aobx, FILE* file, obx_symbol* symbol) {
  const elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_backend_record* bed = elf_backend_of(aobx);
  // Only a symbol an ELF descriptor made carries the ELF fields; the
  // library's shared section symbols do not.
  static const elf_symbol_record no_elf_fields{};
  const elf_symbol_record* elf_sym =
      is_elf_descriptor(symbol->owner) ? elf_symbol_of(symbol) : &no_elf_fields;
  const char* section_name = symbol->section != nullptr ? symbol->section->name : "(*none*)";

  const char* name = nullptr;
  // A hook that returns a name replaces the value and flags column as well; only a null answer
  // brings the common printing below.
  if (bed != nullptr && bed->print_symbol_hook != nullptr)
    name = bed->print_symbol_hook(aobx, file, symbol);
  if (name == nullptr) {
    name = symbol->name;
    obx_print_symbol_vandf(aobx, file, symbol);
  }

  std::fprintf(file, " %s\t", section_name);
  // A common symbol keeps its alignment where others keep their value.
  const bool common = symbol->section != nullptr && obx_is_com_section(symbol->section);
  obx_fprintf_vma(aobx, file, common ? elf_sym->internal.st_value : elf_sym->internal.st_size);

  // Without a version symbol table, or with neither definitions nor references to name, the whole
  // column is left out.
  if (tdata != nullptr && tdata->dynversym_index != 0 &&
      (tdata->dynverdef_index != 0 || tdata->dynverref_index != 0)) {
    // The top bit of the entry marks a hidden version and the rest is the index, so 0x8003 looks
    // up 3 and prints in parentheses.
    const char* version = version_name(tdata, elf_sym->version_entry & VERSYM_VERSION);
    if ((elf_sym->version_entry & VERSYM_HIDDEN) == 0) {
      std::fprintf(file, "  %-11s", version);
    } else {
      std::fprintf(file, " (%s)", version);
      // Padding to ten makes this form thirteen columns wide like the one above: " (V1)" is five
      // and gets eight blanks. Longer names simply run over.
      for (size_t i = std::strlen(version); i < 10; ++i) std::putc(' ', file);
    }
  }

  // The whole byte is compared, not just the visibility bits, so any additional bit sends the
  // value to the numeric form, 0x10 for instance.
  switch (const uint8_t st_other = elf_sym->internal.st_other) {
    case STV_DEFAULT: break;
    case STV_INTERNAL: std::fprintf(file, " .internal"); break;
    case STV_HIDDEN: std::fprintf(file, " .hidden"); break;
    case STV_PROTECTED: std::fprintf(file, " .protected"); break;
    default: std::fprintf(file, " 0x%02x", static_cast<unsigned>(st_other)); break;
  }
  std::fprintf(file, " %s", name != nullptr ? name : "");
}

}  // namespace

// The position is the section type's number, so the order must not change, and a caller has to
// check its type against the count before indexing.
const char* const obx_elf_section_type_names[obx_elf_section_type_name_count] = {
    "SHT_NULL",    "SHT_PROGBITS", "SHT_SYMTAB", "SHT_STRTAB", "SHT_RELA",  "SHT_HASH",
    "SHT_DYNAMIC", "SHT_NOTE",     "SHT_NOBITS", "SHT_REL",    "SHT_SHLIB", "SHT_DYNSYM",
};

// The comparison uses all 64 bits, so 0x100000001 is not mistaken for PT_LOAD. The results are
// literals that nobody frees.
const char* get_segment_type(uint64_t p_type) {
  switch (p_type) {
    case PT_NULL: return "NULL";
    case PT_LOAD: return "LOAD";
    case PT_DYNAMIC: return "DYNAMIC";
    case PT_INTERP: return "INTERP";
    case PT_NOTE: return "NOTE";
    case PT_SHLIB: return "SHLIB";
    case PT_PHDR: return "PHDR";
    case PT_TLS: return "TLS";
    case PT_GNU_EH_FRAME: return "EH_FRAME";
    case PT_GNU_STACK: return "STACK";
    case PT_GNU_RELRO: return "RELRO";
    default: return nullptr;
  }
}

// Copying to or from another flavour has nothing to carry and counts as success.
bool _obx_elf_copy_private_obx_data(obx* iobx, obx* oobx) {
  if (!is_elf_descriptor(iobx) || !is_elf_descriptor(oobx)) return true;
  const elf_file_data* in = elf_file_data_of(iobx);
  elf_file_data* out = elf_file_data_of(oobx);
  // Must come before the assignments, which would make the two values equal. A first copy passes
  // because flags_set is still false.
  OBX_ASSERT(!out->flags_set || out->header.e_flags == in->header.e_flags);
  out->gp_value = in->gp_value;
  out->header.e_flags = in->header.e_flags;
  out->flags_set = true;
  _obx_elf_copy_obj_attributes(iobx, oobx);
  return true;
}

// Each part is printed only if the file has it, and a failure in the dynamic section returns
// before the versions are looked at.
bool _obx_elf_print_private_obx_data(obx* aobx, void* farg) {
  auto* f = static_cast<FILE*>(farg);
  if (!is_elf_descriptor(aobx)) return true;
  elf_file_data* tdata = elf_file_data_of(aobx);

  if (tdata->program_headers != nullptr) print_program_headers(aobx, f);

  if (obx_section* s = obx_get_section_by_name(aobx, ".dynamic"); s != nullptr)
    if (!print_dynamic_section(aobx, s, f)) return false;

  // A section index without a loaded table means the records have not been read yet, so they are
  // read here on demand.
  if (((tdata->dynverdef_index != 0 && tdata->version_definitions == nullptr) ||
       (tdata->dynverref_index != 0 && tdata->version_references == nullptr)) &&
      !_obx_elf_slurp_version_tables(aobx, false))
    return false;

  if (tdata->version_definitions != nullptr && tdata->version_definition_count != 0)
    print_version_definitions(tdata, f);
  if (tdata->version_references != nullptr && tdata->version_reference_count != 0)
    print_version_references(tdata, f);
  return true;
}

void obx_elf_print_symbol(obx* aobx, void* filep, obx_symbol* symbol, obx_print_symbol_type how) {
  auto* file = static_cast<FILE*>(filep);
  // There is no default case, so an unknown style writes nothing.
  switch (how) {
    case obx_print_symbol_name:
      std::fprintf(file, "%s", symbol->name != nullptr ? symbol->name : "");
      break;
    case obx_print_symbol_more:
      std::fprintf(file, "elf ");
      // This is the symbol's own value, relative to its section: a symbol at 0x2004 in a section
      // at 0x2000 shows 00000004 here but 00002004 in the full style.
      obx_fprintf_vma(aobx, file, symbol->value);
      std::fprintf(file, " %lx", static_cast<unsigned long>(symbol->flags));
      break;
    case obx_print_symbol_all:
      print_symbol_all(aobx, file, symbol);
      break;
  }
}
