// What the ELF flavour hangs on the library's generic objects: the per-file
// data on a descriptor, the per-section data on a section and the ELF form
// of a canonical symbol; with the small services the whole ELF layer leans
// on: making the per-file data, string-table lookups, bulk symbol reading,
// symbol names, the symbol-versioning records, the two symbol hashes and
// the reading of section groups.
//
// All three records are zero-filled arena memory that goes with the
// descriptor. A back end may make a larger per-file or per-section record
// that begins with the generic one; object_id says which.
#pragma once

#include <cstddef>
#include <cstdint>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"

// The source name that internal checks of the ELF files report.
inline constexpr const char* elf_source_name = "/amiga/Morlane/tarvik/repo/obx/elf";

struct obx_flag_info;
struct elf_link_hash_symbol;
struct elf_strtab_hash;
struct elf_function_cache;
struct elf_sdt_note;
struct elf_internal_verdef;
struct elf_internal_verneed;

// Object attributes, kept per file: vendor 0 is the processor's, vendor 1
// the "gnu" one.
constexpr int OBJ_ATTR_PROC = 0;
constexpr int OBJ_ATTR_GNU = 1;
constexpr int OBJ_ATTR_FIRST = OBJ_ATTR_PROC;
constexpr int OBJ_ATTR_LAST = OBJ_ATTR_GNU;
constexpr int NUM_KNOWN_OBJ_ATTRIBUTES = 71;

struct obj_attribute {
  // 1 integer, 2 string, 4 written even when it holds the default.
  int32_t type;
  uint32_t int_value;
  char* string_value;
};

// Attributes whose tags lie beyond the fixed slots, in ascending tag order.
struct obj_attribute_node {
  obj_attribute_node* next;
  int32_t tag;
  obj_attribute attribute;
};

// The REL or RELA section of a section.
struct elf_reloc_header_record {
  elf_internal_section_header* header;
  uint32_t count;
  uint32_t index;
  elf_link_hash_symbol** link_symbols;
};

struct elf_section_info {
  elf_internal_section_header header;
  obx_flag_info* input_flag_info;
  elf_reloc_header_record rel;
  elf_reloc_header_record rela;
  int32_t elf_index;
  int32_t dynamic_index;
  // Named by sh_link of an SHF_LINK_ORDER section.
  obx_section* linked_to;
  elf_internal_reloc* relocs;
  void* local_dynrel;
  obx_section* dynamic_reloc_section;
  // A member knows its group by its signature; the group section itself by
  // its signature symbol once the writer numbers the symbols.
  union {
    const char* group_name;
    obx_symbol* group_signature_symbol;
  };
  // For a member, the SHT_GROUP section.
  obx_section* group_section;
  // The members of a group form a circle; null outside groups.
  obx_section* next_in_group;
  void* fde_list;
  // Per-kind data of a rewritten section (merged strings, stabs, .eh_frame).
  void* sec_info;
};

// Marks that a copier leaves in st_shndx of a symbol whose section is one
// of the tables that have no section of their own; the symbol writer turns
// them into the output's indices of those tables.
constexpr uint32_t mark_symtab = 0xffffff40;
constexpr uint32_t mark_dynsymtab = 0xffffff41;
constexpr uint32_t mark_strtab = 0xffffff42;
constexpr uint32_t mark_shstrtab = 0xffffff43;
constexpr uint32_t mark_symtab_shndx = 0xffffff44;

// One planned segment of an executable, shared object or core file.
struct elf_segment_plan {
  elf_segment_plan* next;
  uint64_t p_type;
  uint64_t p_flags;
  uint64_t p_paddr;
  // How far the segment starts before its first section.
  uint64_t vaddr_offset;
  uint64_t p_align;
  uint64_t memory_size;
  uint64_t headers_size;
  unsigned flags_valid : 1;
  unsigned paddr_valid : 1;
  unsigned align_valid : 1;
  unsigned size_valid : 1;
  unsigned holds_file_header : 1;
  unsigned holds_program_headers : 1;
  uint32_t count;
  // count entries, in address order; the record is allocated to fit them.
  obx_section* sections[1];
};

// Bytes of a plan holding count sections.
constexpr size_t elf_segment_plan_size(uint32_t count) {
  return offsetof(elf_segment_plan, sections) + (count != 0 ? count : 1) * sizeof(obx_section*);
}

struct elf_file_data {
  elf_internal_header header;
  // By ELF index; entries may point at the embedded copies below.
  elf_internal_section_header** section_headers;
  elf_internal_program_header* program_headers;
  elf_segment_plan* segment_map;
  elf_strtab_hash* shstrtab_builder;
  uint32_t local_symbol_count;
  uint32_t global_symbol_count;
  uint32_t section_count;
  uint32_t section_symbol_count;
  obx_symbol** section_symbols;
  // An all-zero copy means the file has no such section.
  elf_internal_section_header symtab_header;
  elf_internal_section_header shstrtab_header;
  elf_internal_section_header strtab_header;
  elf_internal_section_header dynsymtab_header;
  elf_internal_section_header dynstrtab_header;
  elf_internal_section_header dynversym_header;
  elf_internal_section_header dynverref_header;
  elf_internal_section_header dynverdef_header;
  elf_internal_section_header symtab_shndx_header;
  uint32_t symtab_index;
  uint32_t shstrtab_index;
  uint32_t strtab_index;
  uint32_t dynsymtab_index;
  uint32_t symtab_shndx_index;
  uint32_t dynversym_index;
  uint32_t dynverdef_index;
  uint32_t dynverref_index;
  file_ptr next_file_position;
  obx_vma gp_value;
  uint32_t gp_size;
  int32_t core_signal;
  int32_t core_pid;
  int32_t core_lwpid;
  char* core_program;
  char* core_command;
  // The link symbols of the file's global symbols.
  elf_link_hash_symbol** symbol_hashes;
  union {
    int64_t* refcounts;
    obx_vma* offsets;
  } local_got;
  const char* dt_name;
  const char* dt_audit;
  // All ones until computed.
  obx_size_type program_header_size;
  void* stabs_line_state;
  void* unused_1;
  void* dwarf1_state;
  void* dwarf2_state;
  elf_function_cache* function_cache;
  void* unused_2[2];
  obx_section* eh_frame_hdr_section;
  // The usable SHT_GROUP headers, in index order.
  elf_internal_section_header** group_headers;
  // 0 until examined, -1 when there are no usable groups.
  int32_t group_count;
  uint32_t version_definition_count;
  uint32_t version_reference_count;
  uint32_t stack_flags;
  // Indexed by version number minus 1.
  elf_internal_verdef* version_definitions;
  elf_internal_verneed* version_references;
  void* unused_3[4];
  obx_section* eh_frame_section;
  uint32_t link_class;
  bool linker_output;
  bool bad_symtab;
  bool flags_set;
  // A link output's attributes are its first input's, merged with the rest.
  bool obj_attrs_initialised;
  void* symbol_buffer;
  obj_attribute known_attributes[2][NUM_KNOWN_OBJ_ATTRIBUTES];
  obj_attribute_node* other_attributes[2];
  bool (*after_write)(obx* aobx);
  void* after_write_arg;
  obx_size_type build_id_size;
  uint8_t* build_id;
  elf_sdt_note* sdt_notes;
  // IFUNC or unique symbols make the OS ABI byte ELFOSABI_GNU.
  bool uses_os_extensions;
  uint32_t object_id;
};

// The ELF form of a canonical symbol; a pointer to one is a pointer to the
// other.
struct elf_symbol_record {
  obx_symbol symbol;
  elf_internal_symbol internal;
  void* back_end_data;
  // Its .gnu.version entry: bit 15 hidden, bits 0..14 the version index.
  uint16_t version_entry;
};
static_assert(offsetof(elf_symbol_record, symbol) == 0);

inline elf_file_data* elf_file_data_of(const obx* aobx) {
  return static_cast<elf_file_data*>(aobx->private_data);
}
// Whether the descriptor is of an ELF vector and has its per-file data.
inline bool is_elf_descriptor(const obx* aobx) {
  return aobx != nullptr && aobx->target != nullptr &&
         aobx->target->flavour == obx_target_elf_flavour && aobx->private_data != nullptr;
}
inline elf_section_info* elf_section_info_of(const obx_section* sec) {
  return static_cast<elf_section_info*>(sec->format_data);
}
inline elf_symbol_record* elf_symbol_of(obx_symbol* sym) {
  return reinterpret_cast<elf_symbol_record*>(sym);
}

// Symbol versioning: the file forms, in the header byte order, and the
// records in memory.

constexpr uint16_t VER_DEF_CURRENT = 1;
constexpr uint16_t VER_NEED_CURRENT = 1;
constexpr uint16_t VER_FLG_BASE = 0x1;
constexpr uint16_t VER_FLG_WEAK = 0x2;
constexpr uint16_t VER_NDX_LOCAL = 0;
constexpr uint16_t VER_NDX_GLOBAL = 1;
constexpr uint16_t VERSYM_HIDDEN = 0x8000;
constexpr uint16_t VERSYM_VERSION = 0x7fff;

struct elf_external_verdef {
  uint8_t vd_version[2];
  uint8_t vd_flags[2];
  uint8_t vd_ndx[2];
  uint8_t vd_cnt[2];
  uint8_t vd_hash[4];
  uint8_t vd_aux[4];
  uint8_t vd_next[4];
};

struct elf_external_verdaux {
  uint8_t vda_name[4];
  uint8_t vda_next[4];
};

struct elf_external_verneed {
  uint8_t vn_version[2];
  uint8_t vn_cnt[2];
  uint8_t vn_file[4];
  uint8_t vn_aux[4];
  uint8_t vn_next[4];
};

struct elf_external_vernaux {
  uint8_t vna_hash[4];
  uint8_t vna_flags[2];
  uint8_t vna_other[2];
  uint8_t vna_name[4];
  uint8_t vna_next[4];
};

struct elf_external_versym {
  uint8_t vs_vers[2];
};

static_assert(sizeof(elf_external_verdef) == 20);
static_assert(sizeof(elf_external_verdaux) == 8);
static_assert(sizeof(elf_external_verneed) == 16);
static_assert(sizeof(elf_external_vernaux) == 16);
static_assert(sizeof(elf_external_versym) == 2);

struct elf_internal_verdaux {
  uint64_t vda_name;
  uint64_t vda_next;
  const char* vda_nodename;
  elf_internal_verdaux* vda_nextptr;
};

struct elf_internal_verdef {
  uint16_t vd_version;
  uint16_t vd_flags;
  uint16_t vd_ndx;
  uint16_t vd_cnt;
  uint64_t vd_hash;
  uint64_t vd_aux;
  uint64_t vd_next;
  obx* vd_owner;
  const char* vd_nodename;
  elf_internal_verdef* vd_nextdef;
  elf_internal_verdaux* vd_auxptr;
  // Used by the link layer only.
  uint32_t vd_exp_refno;
};

struct elf_internal_vernaux {
  uint64_t vna_hash;
  uint16_t vna_flags;
  uint16_t vna_other;
  uint64_t vna_name;
  uint64_t vna_next;
  const char* vna_nodename;
  elf_internal_vernaux* vna_nextptr;
};

struct elf_internal_verneed {
  uint16_t vn_version;
  uint16_t vn_cnt;
  uint64_t vn_file;
  uint64_t vn_aux;
  uint64_t vn_next;
  obx* vn_owner;
  const char* vn_filename;
  elf_internal_vernaux* vn_auxptr;
  elf_internal_verneed* vn_nextref;
};

struct elf_internal_versym {
  uint16_t vs_vers;
};

// The in-memory extra fields are neither read nor written.
void _obx_elf_swap_verdef_in(obx* aobx, const elf_external_verdef* src, elf_internal_verdef* dst);
void _obx_elf_swap_verdef_out(obx* aobx, const elf_internal_verdef* src, elf_external_verdef* dst);
void _obx_elf_swap_verdaux_in(obx* aobx, const elf_external_verdaux* src,
                              elf_internal_verdaux* dst);
void _obx_elf_swap_verdaux_out(obx* aobx, const elf_internal_verdaux* src,
                               elf_external_verdaux* dst);
void _obx_elf_swap_verneed_in(obx* aobx, const elf_external_verneed* src,
                              elf_internal_verneed* dst);
void _obx_elf_swap_verneed_out(obx* aobx, const elf_internal_verneed* src,
                               elf_external_verneed* dst);
void _obx_elf_swap_vernaux_in(obx* aobx, const elf_external_vernaux* src,
                              elf_internal_vernaux* dst);
void _obx_elf_swap_vernaux_out(obx* aobx, const elf_internal_vernaux* src,
                               elf_external_vernaux* dst);
void _obx_elf_swap_versym_in(obx* aobx, const elf_external_versym* src, elf_internal_versym* dst);
void _obx_elf_swap_versym_out(obx* aobx, const elf_internal_versym* src, elf_external_versym* dst);

// Section groups in memory: the contents of a usable SHT_GROUP header are
// replaced by one entry per 4-byte word of the section. Entry 0 holds the
// flags word, every other entry the header of a member.
union elf_group_entry {
  uint32_t flags;
  elf_internal_section_header* shdr;
  uint64_t width;
};
static_assert(sizeof(elf_group_entry) == 8);

// Per-file data.
bool obx_elf_allocate_object(obx* aobx, size_t size, uint32_t object_id);
bool obx_elf_make_object(obx* aobx);
bool obx_elf_mkcorefile(obx* aobx);

// String tables. The contents are loaded on first use and stay NUL-ended.
char* obx_elf_get_str_section(obx* aobx, uint32_t shindex);
// "" for offset 0; null when the table cannot be read or the offset lies
// outside it (reported).
const char* obx_elf_string_from_elf_section(obx* aobx, uint32_t shindex, uint32_t strindex);

// Reads count symbols from index symoffset on. Buffers the caller passes
// are used and never freed; without an internal buffer the result is a new
// host array that the caller frees.
elf_internal_symbol* obx_elf_get_elf_syms(obx* iobx, elf_internal_section_header* symtab_hdr,
                                          size_t symcount, size_t symoffset,
                                          elf_internal_symbol* intsym_buf, void* extsym_buf,
                                          elf_external_sym_shndx* extshndx_buf);
const char* obx_elf_sym_name(obx* aobx, const elf_internal_section_header* symtab_hdr,
                             const elf_internal_symbol* isym, const obx_section* sym_sec);

bool obx_elf_is_group_section(obx* aobx, const obx_section* sec);

// Symbol hashes: the System V ".hash" one and the ".gnu.hash" one.
uint32_t obx_elf_hash(const char* name);
uint32_t obx_elf_gnu_hash(const char* name);

// File bounds for the readers of ELF files.
// The bytes the descriptor can supply (an archive member's own size); 0
// when that is unknown, in which case nothing is refused ahead of a read.
ufile_ptr _obx_elf_readable_size(obx* aobx);
// Whether [offset, offset + size) can lie inside the file.
bool _obx_elf_fits_in_file(obx* aobx, file_ptr offset, uint64_t size);
// Seeks and reads exactly size bytes.
bool _obx_elf_read_at(obx* aobx, file_ptr offset, void* buf, uint64_t size);
