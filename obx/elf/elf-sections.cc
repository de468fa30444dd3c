// ELF special sections, the new-section hook and the section helpers.
//
// The generic rows are split by the character after the leading '.', so a
// lookup only walks the few names that can match. Within a letter the rows
// are tried in order and the first match wins: ".note.GNU-stack" stands
// before the general ".note" row, ".rela" before ".rel".
#include "obx/elf/elf-sections.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf.h"
#include "obx/core/hash.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"

namespace {

// The length of a string literal, for the prefix_length column.
template <size_t N>
constexpr int32_t len(const char (&)[N]) {
  // N includes the terminating zero of the literal, so ".bss" has N = 5 and length 4.
  return static_cast<int32_t>(N - 1);
}

// The third column says what may follow the prefix: 0 nothing, -1 anything, -2 nothing or a part
// that starts with '.'. A positive number is the length of a required ending.
#define ROW(prefix, suffix, type, flags) {prefix, len(prefix), suffix, type, flags}
// For rows with a required ending, one literal holds both pieces. ".stabstr" with 5 and 3 means
// the prefix ".stab" and the ending "str", so ".stab.indexstr" matches.
#define ROW_N(prefix, prefix_length, suffix, type, flags) \
  { prefix, prefix_length, suffix, type, flags }
// The null prefix is what stops the loops over a table, so each table must end with this row.
constexpr elf_special_section end_of_table = {nullptr, 0, 0, 0, 0};

constexpr uint64_t AW = SHF_ALLOC + SHF_WRITE;
constexpr uint64_t AX = SHF_ALLOC + SHF_EXECINSTR;

constexpr elf_special_section special_sections_b[] = {
    ROW(".bss", -2, SHT_NOBITS, AW),
    end_of_table,
};

constexpr elf_special_section special_sections_c[] = {
    ROW(".comment", 0, SHT_PROGBITS, 0),
    end_of_table,
};

// ".data1" is not caught by the row before it, because -2 demands a '.' after ".data", so it
// reaches its own row. The debug names must match whole.
constexpr elf_special_section special_sections_d[] = {
    ROW(".data", -2, SHT_PROGBITS, AW),
    ROW(".data1", 0, SHT_PROGBITS, AW),
    ROW(".debug", 0, SHT_PROGBITS, 0),
    ROW(".debug_line", 0, SHT_PROGBITS, 0),
    ROW(".debug_info", 0, SHT_PROGBITS, 0),
    ROW(".debug_abbrev", 0, SHT_PROGBITS, 0),
    ROW(".debug_aranges", 0, SHT_PROGBITS, 0),
    ROW(".dynamic", 0, SHT_DYNAMIC, SHF_ALLOC),
    ROW(".dynstr", 0, SHT_STRTAB, SHF_ALLOC),
    ROW(".dynsym", 0, SHT_DYNSYM, SHF_ALLOC),
    end_of_table,
};

constexpr elf_special_section special_sections_f[] = {
    ROW(".fini", 0, SHT_PROGBITS, AX),
    ROW(".fini_array", 0, SHT_FINI_ARRAY, AW),
    end_of_table,
};

// ".gnu.version" must match whole, or it would also claim ".gnu.version_d" and ".gnu.version_r",
// which stand after it and have types of their own.
constexpr elf_special_section special_sections_g[] = {
    ROW(".gnu.linkonce.b", -2, SHT_NOBITS, AW),
    ROW(".gnu.lto_", -1, SHT_PROGBITS, SHF_EXCLUDE),
    ROW(".got", 0, SHT_PROGBITS, AW),
    ROW(".gnu.version", 0, SHT_GNU_versym, 0),
    ROW(".gnu.version_d", 0, SHT_GNU_verdef, 0),
    ROW(".gnu.version_r", 0, SHT_GNU_verneed, 0),
    ROW(".gnu.liblist", 0, SHT_GNU_LIBLIST, SHF_ALLOC),
    ROW(".gnu.conflict", 0, SHT_RELA, SHF_ALLOC),
    ROW(".gnu.hash", 0, SHT_GNU_HASH, SHF_ALLOC),
    end_of_table,
};

constexpr elf_special_section special_sections_h[] = {
    ROW(".hash", 0, SHT_HASH, SHF_ALLOC),
    end_of_table,
};

constexpr elf_special_section special_sections_i[] = {
    ROW(".init", 0, SHT_PROGBITS, AX),
    ROW(".init_array", 0, SHT_INIT_ARRAY, AW),
    ROW(".interp", 0, SHT_PROGBITS, 0),
    end_of_table,
};

constexpr elf_special_section special_sections_l[] = {
    ROW(".line", 0, SHT_PROGBITS, 0),
    end_of_table,
};

constexpr elf_special_section special_sections_n[] = {
    ROW(".note.GNU-stack", 0, SHT_PROGBITS, 0),
    ROW(".note", -1, SHT_NOTE, 0),
    end_of_table,
};

constexpr elf_special_section special_sections_p[] = {
    ROW(".preinit_array", 0, SHT_PREINIT_ARRAY, AW),
    ROW(".plt", 0, SHT_PROGBITS, AX),
    end_of_table,
};

// ".rela.text" also begins with ".rel", and on a target without use_rela the ".rel" row accepts
// any tail. Tried first, it would give that section the wrong type.
constexpr elf_special_section special_sections_r[] = {
    ROW(".rodata", -2, SHT_PROGBITS, SHF_ALLOC),
    ROW(".rodata1", 0, SHT_PROGBITS, SHF_ALLOC),
    ROW(".rela", -1, SHT_RELA, 0),
    ROW(".rel", -1, SHT_REL, 0),
    end_of_table,
};

constexpr elf_special_section special_sections_s[] = {
    ROW(".shstrtab", 0, SHT_STRTAB, 0),
    ROW(".strtab", 0, SHT_STRTAB, 0),
    ROW(".symtab", 0, SHT_SYMTAB, 0),
    // Every ".stab...str" is a stabs string table.
    ROW_N(".stabstr", 5, 3, SHT_STRTAB, 0),
    end_of_table,
};

constexpr elf_special_section special_sections_t[] = {
    ROW(".text", -2, SHT_PROGBITS, AX),
    ROW(".tbss", -2, SHT_NOBITS, AW + SHF_TLS),
    ROW(".tdata", -2, SHT_PROGBITS, AW + SHF_TLS),
    end_of_table,
};

constexpr elf_special_section special_sections_z[] = {
    ROW(".zdebug_line", 0, SHT_PROGBITS, 0),
    ROW(".zdebug_info", 0, SHT_PROGBITS, 0),
    ROW(".zdebug_abbrev", 0, SHT_PROGBITS, 0),
    ROW(".zdebug_aranges", 0, SHT_PROGBITS, 0),
    end_of_table,
};

#undef ROW
#undef ROW_N

// Indexed by the letter after the '.', from 'b' to 'z'.
constexpr const elf_special_section* special_sections[] = {
    special_sections_b,  // b
    special_sections_c,  // c
    special_sections_d,  // d
    nullptr,             // e
    special_sections_f,  // f
    special_sections_g,  // g
    special_sections_h,  // h
    special_sections_i,  // i
    nullptr,             // j
    nullptr,             // k
    special_sections_l,  // l
    nullptr,             // m
    special_sections_n,  // n
    nullptr,             // o
    special_sections_p,  // p
    nullptr,             // q
    special_sections_r,  // r
    special_sections_s,  // s
    special_sections_t,  // t
    nullptr,             // u
    nullptr,             // v
    nullptr,             // w
    nullptr,             // x
    nullptr,             // y
    special_sections_z,  // z
};
// The lookup subtracts 'b' from the letter and indexes without a further check, so a slot left out
// would shift the letters after it or let 'z' read past the end.
static_assert(std::size(special_sections) == 'z' - 'b' + 1);

constexpr size_t rows(const elf_special_section* table) {
  size_t n = 0;
  while (table[n].prefix != nullptr) ++n;
  return n;
}
constexpr size_t generic_row_count() {
  size_t n = 0;
  for (const elf_special_section* table : special_sections)
    if (table != nullptr) n += rows(table);
  return n;
}
// Changes whenever a row is added or removed, and so catches a row lost by accident during an
// edit.
static_assert(generic_row_count() == 47);

}  // namespace

// Returns the first row that fits the name, or null. The name must not be null, and the table must
// end with a null prefix. Order matters where two rows can fit the same name.
const elf_special_section* _obx_elf_get_special_section(const char* name,
                                                        const elf_special_section* table,
                                                        bool use_rela) {
  const size_t name_length = std::strlen(name);
  for (const elf_special_section* row = table; row->prefix != nullptr; ++row) {
    const auto prefix_length = static_cast<size_t>(row->prefix_length);
    // A name shorter than the prefix fails here at its terminating zero. After this test
    // name[prefix_length] is therefore inside the string, at worst the zero itself.
    if (std::strncmp(name, row->prefix, prefix_length) != 0) continue;

    if (row->suffix_length <= 0) {
      const char next = name[prefix_length];
      if (next != '\0') {
        if (row->suffix_length == 0) continue;
        // Where relocations carry addends by default, a ".rel" row also needs a '.' next.
        // ".rel.text" still matches it, but ".relocs" is then an ordinary name.
        if (next != '.' &&
            (row->suffix_length == -2 || (use_rela && row->section_type == SHT_REL)))
          continue;
      }
    } else {
      const auto suffix_length = static_cast<size_t>(row->suffix_length);
      // Keeps the prefix and the ending from overlapping, and keeps the subtraction below from
      // wrapping. ".stabstr" itself, with 8 characters for 5 + 3, is the shortest name that
      // passes.
      if (name_length < prefix_length + suffix_length) continue;
      if (std::memcmp(name + name_length - suffix_length, row->prefix + prefix_length,
                      suffix_length) != 0)
        continue;
    }
    return row;
  }
  return nullptr;
}

// Asks the back end's own table first, so a target can override a generic row, and falls back to
// the table for the name's letter. Null means that the name has no special meaning.
const elf_special_section* _obx_elf_get_sec_type_attr(obx* aobx, obx_section* sec) {
  const char* name = sec->name;
  if (name == nullptr) return nullptr;

  const elf_backend_record* bed = elf_backend_of(aobx);
  if (bed != nullptr && bed->special_section_table != nullptr) {
    if (const elf_special_section* row =
            _obx_elf_get_special_section(name, bed->special_section_table, sec->use_rela))
      return row;
  }

  // Testing the characters in this order also handles an empty name and a lone ".": the first
  // fails at name[0], the second because its terminating zero is below 'b'.
  if (name[0] != '.' || name[1] < 'b' || name[1] > 'z') return nullptr;
  const elf_special_section* table = special_sections[name[1] - 'b'];
  if (table == nullptr) return nullptr;
  return _obx_elf_get_special_section(name, table, sec->use_rela);
}

// Sets up a new section in three steps: attach the ELF record, settle use_rela, then derive type
// and flags from the name. It returns false when memory runs out, and otherwise what the generic
// hook returns.
bool _obx_elf_new_section_hook(obx* aobx, obx_section* sec) {
  // A back end may have attached a larger record that begins with ours.
  auto* sdata = static_cast<elf_section_info*>(sec->format_data);
  if (sdata == nullptr) {
    sdata = static_cast<elf_section_info*>(obx_zalloc(aobx, sizeof(elf_section_info)));
    if (sdata == nullptr) return false;
    sec->format_data = sdata;
  }

  const elf_backend_record* bed = elf_backend_of(aobx);
  // Must come before the lookup below, which reads sec->use_rela to decide how strictly ".rel"
  // names are matched.
  sec->use_rela = bed != nullptr && bed->feature_bits.rela_by_default;

  // Sections being read take type and flags from their headers instead;
  // sections created with flags of their own get them from the writer,
  // except the array sections, whose type only the name tells.
  if (aobx->direction != OBX_DIR_READ || (sec->flags & SEC_LINKER_CREATED) != 0) {
    const elf_special_section* row = bed != nullptr && bed->get_sec_type_attr != nullptr
                                         ? bed->get_sec_type_attr(aobx, sec)
                                         : _obx_elf_get_sec_type_attr(aobx, sec);
    // So a section made with SEC_ALLOC already set and named ".data" keeps its zeroed header here,
    // while ".init_array" with the same flags still gets its type and attributes.
    if (row != nullptr &&
        (sec->flags == 0 || (sec->flags & SEC_LINKER_CREATED) != 0 ||
         row->section_type == SHT_INIT_ARRAY || row->section_type == SHT_FINI_ARRAY)) {
      sdata->header.sh_type = row->section_type;
      sdata->header.sh_flags = row->attributes;
    }
  }

  return _obx_generic_new_section_hook(aobx, sec);
}

// Memory without contents or loading, as in .bss, needs no file space. Everything else gets the
// ordinary type, including a section with no flags at all.
uint32_t obx_elf_get_default_section_type(uint32_t flags) {
  if ((flags & SEC_ALLOC) != 0 && (flags & (SEC_LOAD | SEC_HAS_CONTENTS)) == 0)
    return SHT_NOBITS;
  return SHT_PROGBITS;
}

// For callers that expect relocations of one kind. Having both headers trips the assertion, and
// having neither gives null, which the caller must be ready for.
elf_internal_section_header* _obx_elf_single_rel_hdr(obx_section* sec) {
  const elf_section_info* sdata = elf_section_info_of(sec);
  if (sdata->rel.header != nullptr) {
    if (sdata->rela.header != nullptr) obx_assert(elf_source_name, __LINE__);
    return sdata->rel.header;
  }
  return sdata->rela.header;
}

// Creates the header of the relocation section that goes with sec and enters its name in the
// section name table. The table builder must already exist, and reldata must not have a header
// yet.
bool _obx_elf_init_reloc_shdr(obx* aobx, elf_reloc_header_record* reldata, obx_section* sec,
                              bool use_rela) {
  if (reldata->header != nullptr) obx_assert(elf_source_name, __LINE__);
  elf_file_data* tdata = elf_file_data_of(aobx);
  if (tdata == nullptr || tdata->shstrtab_builder == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }

  auto* rel_hdr = static_cast<elf_internal_section_header*>(
      obx_zalloc(aobx, sizeof(elf_internal_section_header)));
  if (rel_hdr == nullptr) return false;
  reldata->header = rel_hdr;

  // The builder keeps the pointer, so the name lives in the descriptor's
  // arena, which outlasts it.
  const char* prefix = use_rela ? ".rela" : ".rel";
  // The 1 is for the terminating zero: ".rela" and ".text" need 11 bytes.
  const size_t size = std::strlen(prefix) + std::strlen(sec->name) + 1;
  auto* name = static_cast<char*>(obx_alloc(aobx, size));
  if (name == nullptr) return false;
  std::snprintf(name, size, "%s%s", prefix, sec->name);

  const uint64_t index = _obx_elf_strtab_add(tdata->shstrtab_builder, name, false);
  // The failure value must be tested at full width, before the cast to 32 bits below.
  if (index == elf_strtab_failed) return false;
  rel_hdr->sh_name = static_cast<uint32_t>(index);

  // Without a back end or its class data the 32-bit sizes are used, so the entry size and
  // alignment are set in either case.
  const elf_backend_record* bed = elf_backend_of(aobx);
  const elf_class_info* cls =
      bed != nullptr && bed->class_info != nullptr ? bed->class_info : &_obx_elf32_size_info;
  rel_hdr->sh_type = use_rela ? SHT_RELA : SHT_REL;
  rel_hdr->sh_entsize = use_rela ? cls->rela_size : cls->rel_size;
  rel_hdr->sh_addralign = uint64_t{1} << cls->file_align_log2;
  rel_hdr->sh_flags = 0;
  rel_hdr->sh_addr = 0;
  rel_hdr->sh_offset = 0;
  rel_hdr->sh_size = 0;
  return true;
}

// Keeps recently read symbols in a small table with one slot per remainder, so two indices that
// differ by a multiple of elf_symbol_cache_slots replace each other. The pointer returned leads
// into the cache and holds its symbol only until that slot is filled again. Null means that the
// read failed.
elf_internal_symbol* obx_sym_from_r_symndx(elf_symbol_cache* cache, obx* aobx,
                                           uint64_t r_symndx) {
  const unsigned slot = static_cast<unsigned>(r_symndx % elf_symbol_cache_slots);
  // Both tests are needed, as the same index in another file is a different symbol.
  if (cache->cache_owner == aobx && cache->cached_indices[slot] == r_symndx)
    return &cache->cached_symbols[slot];

  // Read aside first: a failed read leaves the cache as it was.
  elf_internal_symbol sym;
  elf32_external_sym esym;
  elf_external_sym_shndx eshndx;
  if (obx_elf_get_elf_syms(aobx, &elf_file_data_of(aobx)->symtab_header, 1, r_symndx, &sym,
                           &esym, &eshndx) == nullptr)
    return nullptr;

  // The cache serves one file at a time. On a change of owner every slot is marked with an index
  // of all ones, or entries of the previous file would pass as hits for the new one.
  if (cache->cache_owner != aobx) {
    for (uint64_t& index : cache->cached_indices) index = ~uint64_t{0};
    cache->cache_owner = aobx;
  }
  cache->cached_symbols[slot] = sym;
  cache->cached_indices[slot] = r_symndx;
  return &cache->cached_symbols[slot];
}

// Decides whether a relocation can be finished by adjusting its address alone. A null output means
// that this is not a relocatable link, and the caller is told to continue with the normal work.
obx_reloc_result obx_elf_generic_reloc(obx*, obx_reloc* reloc_entry, obx_symbol* symbol, void*,
                                       obx_section* input_section, obx* output, char**) {
  // A relocatable link only moves the relocation with its section; section
  // symbols and REL addends still need the generic treatment.
  if (output != nullptr && (symbol->flags & SYM_SECTION_SYM) == 0 &&
      (!reloc_entry->howto->partial_in_place || reloc_entry->addend == 0)) {
    // A section placed 0x40 into its output section moves a relocation at 0x10 to 0x50.
    reloc_entry->address += input_section->output_offset;
    return obx_reloc_ok;
  }
  return obx_reloc_continue;
}

// Makes a string table that begins with the empty string, so that offset 0 means "no name", as ELF
// requires. The caller gets a complete table or null.
obx_stringtab* _obx_elf_stringtab_init() {
  obx_stringtab* ret = _obx_stringtab_init();
  if (ret == nullptr) return nullptr;
  const uint64_t loc = _obx_stringtab_add(ret, "", true, false);
  // A failed addition is left out of the assertion because running out of memory is an ordinary
  // error, handled just below. The assertion covers an empty string that landed anywhere but at 0.
  if (loc != 0 && loc != ~uint64_t{0}) obx_assert(elf_source_name, __LINE__);
  if (loc == ~uint64_t{0}) {
    _obx_stringtab_free(ret);
    return nullptr;
  }
  return ret;
}
