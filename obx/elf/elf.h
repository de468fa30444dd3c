// ELF32 on disk and in memory: the constants of the format, the byte layouts
// of its records, the byte-order-free records the rest of the ELF layer
// works on, and the class table that bundles the record sizes with the
// class-specific operations.
//
// The memory side is wide enough for the 64-bit class so that the ELF layer
// is written once; only the converters and the class table know that every
// file this library handles is ELF32. Converters take the byte order from
// the descriptor's target vector and never ask the host which one it has.
//
// Section indices inside the library are 32 bits. The reserved 16-bit range
// 0xff00..0xffff of the file is kept as 0xffffff00..0xffffffff, so that a
// real index of 0xff00 or more (reachable only through the extended-index
// table) can never be mistaken for a reserved one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "obx/obx.h"

// Identification bytes.
constexpr unsigned EI_MAG0 = 0;
constexpr unsigned EI_MAG1 = 1;
constexpr unsigned EI_MAG2 = 2;
constexpr unsigned EI_MAG3 = 3;
constexpr unsigned EI_CLASS = 4;
constexpr unsigned EI_DATA = 5;
constexpr unsigned EI_VERSION = 6;
constexpr unsigned EI_OSABI = 7;
constexpr unsigned EI_ABIVERSION = 8;
constexpr unsigned EI_NIDENT = 16;

constexpr uint8_t ELFMAG0 = 0x7f;
constexpr uint8_t ELFMAG1 = 'E';
constexpr uint8_t ELFMAG2 = 'L';
constexpr uint8_t ELFMAG3 = 'F';

constexpr uint8_t ELFCLASSNONE = 0;
constexpr uint8_t ELFCLASS32 = 1;
constexpr uint8_t ELFCLASS64 = 2;

constexpr uint8_t ELFDATANONE = 0;
constexpr uint8_t ELFDATA2LSB = 1;
constexpr uint8_t ELFDATA2MSB = 2;

constexpr uint8_t EV_NONE = 0;
constexpr uint8_t EV_CURRENT = 1;

constexpr uint8_t ELFOSABI_NONE = 0;
constexpr uint8_t ELFOSABI_HPUX = 1;
constexpr uint8_t ELFOSABI_NETBSD = 2;
constexpr uint8_t ELFOSABI_GNU = 3;
constexpr uint8_t ELFOSABI_SOLARIS = 6;
constexpr uint8_t ELFOSABI_AIX = 7;
constexpr uint8_t ELFOSABI_IRIX = 8;
constexpr uint8_t ELFOSABI_FREEBSD = 9;
constexpr uint8_t ELFOSABI_OPENBSD = 12;
constexpr uint8_t ELFOSABI_STANDALONE = 255;

// Object file types.
constexpr uint16_t ET_NONE = 0;
constexpr uint16_t ET_REL = 1;
constexpr uint16_t ET_EXEC = 2;
constexpr uint16_t ET_DYN = 3;
constexpr uint16_t ET_CORE = 4;

// Machines.
constexpr uint16_t EM_NONE = 0;
constexpr uint16_t EM_SPARC = 2;
constexpr uint16_t EM_386 = 3;
constexpr uint16_t EM_486 = 6;
constexpr uint16_t EM_PPC_OLD = 17;
constexpr uint16_t EM_SPARC32PLUS = 18;
constexpr uint16_t EM_PPC = 20;
constexpr uint16_t EM_PPC64 = 21;
constexpr uint16_t EM_SPARCV9 = 43;
constexpr uint16_t EM_X86_64 = 62;
constexpr uint16_t EM_PPC_ALT = 0x9025;

// Section types.
constexpr uint32_t SHT_NULL = 0;
constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_STRTAB = 3;
constexpr uint32_t SHT_RELA = 4;
constexpr uint32_t SHT_HASH = 5;
constexpr uint32_t SHT_DYNAMIC = 6;
constexpr uint32_t SHT_NOTE = 7;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHT_REL = 9;
constexpr uint32_t SHT_SHLIB = 10;
constexpr uint32_t SHT_DYNSYM = 11;
constexpr uint32_t SHT_INIT_ARRAY = 14;
constexpr uint32_t SHT_FINI_ARRAY = 15;
constexpr uint32_t SHT_PREINIT_ARRAY = 16;
constexpr uint32_t SHT_GROUP = 17;
constexpr uint32_t SHT_SYMTAB_SHNDX = 18;
constexpr uint32_t SHT_LOOS = 0x60000000;
constexpr uint32_t SHT_GNU_ATTRIBUTES = 0x6ffffff5;
constexpr uint32_t SHT_GNU_HASH = 0x6ffffff6;
constexpr uint32_t SHT_GNU_LIBLIST = 0x6ffffff7;
constexpr uint32_t SHT_GNU_verdef = 0x6ffffffd;
constexpr uint32_t SHT_GNU_verneed = 0x6ffffffe;
constexpr uint32_t SHT_GNU_versym = 0x6fffffff;
constexpr uint32_t SHT_HIOS = 0x6fffffff;
constexpr uint32_t SHT_LOPROC = 0x70000000;
constexpr uint32_t SHT_HIPROC = 0x7fffffff;
constexpr uint32_t SHT_LOUSER = 0x80000000;
constexpr uint32_t SHT_HIUSER = 0xffffffff;

// Section flags.
constexpr uint64_t SHF_WRITE = 0x1;
constexpr uint64_t SHF_ALLOC = 0x2;
constexpr uint64_t SHF_EXECINSTR = 0x4;
constexpr uint64_t SHF_MERGE = 0x10;
constexpr uint64_t SHF_STRINGS = 0x20;
constexpr uint64_t SHF_INFO_LINK = 0x40;
constexpr uint64_t SHF_LINK_ORDER = 0x80;
constexpr uint64_t SHF_OS_NONCONFORMING = 0x100;
constexpr uint64_t SHF_GROUP = 0x200;
constexpr uint64_t SHF_TLS = 0x400;
constexpr uint64_t SHF_MASKOS = 0x0ff00000;
constexpr uint64_t SHF_MASKPROC = 0xf0000000;
constexpr uint64_t SHF_EXCLUDE = 0x80000000;

// First word of an SHT_GROUP section.
constexpr uint32_t GRP_COMDAT = 0x1;

// Section indices as the library keeps them (see the file comment).
constexpr uint32_t SHN_UNDEF = 0;
constexpr uint32_t SHN_LORESERVE = 0xffffff00;
constexpr uint32_t SHN_ABS = 0xfffffff1;
constexpr uint32_t SHN_COMMON = 0xfffffff2;
constexpr uint32_t SHN_XINDEX = 0xffffffff;
constexpr uint32_t SHN_HIRESERVE = 0xffffffff;
// A section that has no ELF index.
constexpr uint32_t SHN_BAD = 0xfffffeff;

// The same indices as 16-bit file fields.
constexpr uint32_t SHN_LORESERVE_FILE = 0xff00;
constexpr uint32_t SHN_ABS_FILE = 0xfff1;
constexpr uint32_t SHN_COMMON_FILE = 0xfff2;
constexpr uint32_t SHN_XINDEX_FILE = 0xffff;

// A 16-bit file index in the library's form.
constexpr uint32_t elf_shndx_from_file(uint32_t field) {
  return field >= SHN_LORESERVE_FILE ? field - 0x10000u : field;
}
// The 16-bit file field of a library index. A real index that does not fit
// beside the reserved range is escaped: the field says SHN_XINDEX and the
// index itself goes to the extended-index table.
constexpr uint32_t elf_shndx_to_file(uint32_t index) {
  if (index >= SHN_LORESERVE_FILE && index < SHN_LORESERVE) return SHN_XINDEX_FILE;
  return index & 0xffff;
}

// Program header count that escapes to section header 0's sh_info.
constexpr uint32_t PN_XNUM = 0xffff;

// Symbol bindings, types and visibilities.
constexpr uint8_t STB_LOCAL = 0;
constexpr uint8_t STB_GLOBAL = 1;
constexpr uint8_t STB_WEAK = 2;
constexpr uint8_t STB_GNU_UNIQUE = 10;
constexpr uint8_t STB_LOOS = 10;
constexpr uint8_t STB_HIOS = 12;
constexpr uint8_t STB_LOPROC = 13;
constexpr uint8_t STB_HIPROC = 15;

constexpr uint8_t STT_NOTYPE = 0;
constexpr uint8_t STT_OBJECT = 1;
constexpr uint8_t STT_FUNC = 2;
constexpr uint8_t STT_SECTION = 3;
constexpr uint8_t STT_FILE = 4;
constexpr uint8_t STT_COMMON = 5;
constexpr uint8_t STT_TLS = 6;
constexpr uint8_t STT_RELC = 8;
constexpr uint8_t STT_SRELC = 9;
constexpr uint8_t STT_GNU_IFUNC = 10;
constexpr uint8_t STT_LOOS = 10;
constexpr uint8_t STT_HIOS = 12;
constexpr uint8_t STT_LOPROC = 13;
constexpr uint8_t STT_HIPROC = 15;

constexpr uint8_t STV_DEFAULT = 0;
constexpr uint8_t STV_INTERNAL = 1;
constexpr uint8_t STV_HIDDEN = 2;
constexpr uint8_t STV_PROTECTED = 3;

constexpr uint32_t STN_UNDEF = 0;

constexpr uint8_t elf_st_bind(uint8_t info) { return info >> 4; }
constexpr uint8_t elf_st_type(uint8_t info) { return info & 0xf; }
constexpr uint8_t elf_st_info(uint8_t bind, uint8_t type) {
  return static_cast<uint8_t>((bind << 4) | (type & 0xf));
}
constexpr uint8_t elf_st_visibility(uint8_t other) { return other & 0x3; }

// Program header types and flags.
constexpr uint32_t PT_NULL = 0;
constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t PT_DYNAMIC = 2;
constexpr uint32_t PT_INTERP = 3;
constexpr uint32_t PT_NOTE = 4;
constexpr uint32_t PT_SHLIB = 5;
constexpr uint32_t PT_PHDR = 6;
constexpr uint32_t PT_TLS = 7;
constexpr uint32_t PT_LOOS = 0x60000000;
constexpr uint32_t PT_GNU_EH_FRAME = 0x6474e550;
constexpr uint32_t PT_GNU_STACK = 0x6474e551;
constexpr uint32_t PT_GNU_RELRO = 0x6474e552;
constexpr uint32_t PT_HIOS = 0x6fffffff;
constexpr uint32_t PT_LOPROC = 0x70000000;
constexpr uint32_t PT_HIPROC = 0x7fffffff;

constexpr uint32_t PF_X = 0x1;
constexpr uint32_t PF_W = 0x2;
constexpr uint32_t PF_R = 0x4;

// Dynamic tags.
constexpr uint64_t DT_NULL = 0;
constexpr uint64_t DT_NEEDED = 1;
constexpr uint64_t DT_PLTRELSZ = 2;
constexpr uint64_t DT_PLTGOT = 3;
constexpr uint64_t DT_HASH = 4;
constexpr uint64_t DT_STRTAB = 5;
constexpr uint64_t DT_SYMTAB = 6;
constexpr uint64_t DT_RELA = 7;
constexpr uint64_t DT_RELASZ = 8;
constexpr uint64_t DT_RELAENT = 9;
constexpr uint64_t DT_STRSZ = 10;
constexpr uint64_t DT_SYMENT = 11;
constexpr uint64_t DT_INIT = 12;
constexpr uint64_t DT_FINI = 13;
constexpr uint64_t DT_SONAME = 14;
constexpr uint64_t DT_RPATH = 15;
constexpr uint64_t DT_SYMBOLIC = 16;
constexpr uint64_t DT_REL = 17;
constexpr uint64_t DT_RELSZ = 18;
constexpr uint64_t DT_RELENT = 19;
constexpr uint64_t DT_PLTREL = 20;
constexpr uint64_t DT_DEBUG = 21;
constexpr uint64_t DT_TEXTREL = 22;
constexpr uint64_t DT_JMPREL = 23;
constexpr uint64_t DT_BIND_NOW = 24;
constexpr uint64_t DT_INIT_ARRAY = 25;
constexpr uint64_t DT_FINI_ARRAY = 26;
constexpr uint64_t DT_INIT_ARRAYSZ = 27;
constexpr uint64_t DT_FINI_ARRAYSZ = 28;
constexpr uint64_t DT_RUNPATH = 29;
constexpr uint64_t DT_FLAGS = 30;
constexpr uint64_t DT_PREINIT_ARRAY = 32;
constexpr uint64_t DT_PREINIT_ARRAYSZ = 33;
constexpr uint64_t DT_LOOS = 0x6000000d;
constexpr uint64_t DT_HIOS = 0x6ffff000;
constexpr uint64_t DT_GNU_HASH = 0x6ffffef5;
constexpr uint64_t DT_DEPAUDIT = 0x6ffffefb;
constexpr uint64_t DT_AUDIT = 0x6ffffefc;
constexpr uint64_t DT_VERSYM = 0x6ffffff0;
constexpr uint64_t DT_RELACOUNT = 0x6ffffff9;
constexpr uint64_t DT_RELCOUNT = 0x6ffffffa;
constexpr uint64_t DT_FLAGS_1 = 0x6ffffffb;
constexpr uint64_t DT_VERDEF = 0x6ffffffc;
constexpr uint64_t DT_VERDEFNUM = 0x6ffffffd;
constexpr uint64_t DT_VERNEED = 0x6ffffffe;
constexpr uint64_t DT_VERNEEDNUM = 0x6fffffff;
constexpr uint64_t DT_LOPROC = 0x70000000;
constexpr uint64_t DT_HIPROC = 0x7fffffff;
constexpr uint64_t DT_AUXILIARY = 0x7ffffffd;
constexpr uint64_t DT_FILTER = 0x7fffffff;

// Byte layouts of the ELF32 records, in the target's header byte order.

struct elf32_external_ehdr {
  uint8_t e_ident[EI_NIDENT];
  uint8_t e_type[2];
  uint8_t e_machine[2];
  uint8_t e_version[4];
  uint8_t e_entry[4];
  uint8_t e_phoff[4];
  uint8_t e_shoff[4];
  uint8_t e_flags[4];
  uint8_t e_ehsize[2];
  uint8_t e_phentsize[2];
  uint8_t e_phnum[2];
  uint8_t e_shentsize[2];
  uint8_t e_shnum[2];
  uint8_t e_shstrndx[2];
};

struct elf32_external_shdr {
  uint8_t sh_name[4];
  uint8_t sh_type[4];
  uint8_t sh_flags[4];
  uint8_t sh_addr[4];
  uint8_t sh_offset[4];
  uint8_t sh_size[4];
  uint8_t sh_link[4];
  uint8_t sh_info[4];
  uint8_t sh_addralign[4];
  uint8_t sh_entsize[4];
};

struct elf32_external_phdr {
  uint8_t p_type[4];
  uint8_t p_offset[4];
  uint8_t p_vaddr[4];
  uint8_t p_paddr[4];
  uint8_t p_filesz[4];
  uint8_t p_memsz[4];
  uint8_t p_flags[4];
  uint8_t p_align[4];
};

struct elf32_external_sym {
  uint8_t st_name[4];
  uint8_t st_value[4];
  uint8_t st_size[4];
  uint8_t st_info[1];
  uint8_t st_other[1];
  uint8_t st_shndx[2];
};

// One word per symbol of the SHT_SYMTAB_SHNDX table.
struct elf_external_sym_shndx {
  uint8_t est_shndx[4];
};

struct elf32_external_rel {
  uint8_t r_offset[4];
  uint8_t r_info[4];
};

struct elf32_external_rela {
  uint8_t r_offset[4];
  uint8_t r_info[4];
  uint8_t r_addend[4];
};

struct elf32_external_dyn {
  uint8_t d_tag[4];
  uint8_t d_val[4];
};

static_assert(sizeof(elf32_external_ehdr) == 52);
static_assert(offsetof(elf32_external_ehdr, e_type) == 16);
static_assert(offsetof(elf32_external_ehdr, e_flags) == 36);
static_assert(offsetof(elf32_external_ehdr, e_shstrndx) == 50);
static_assert(sizeof(elf32_external_shdr) == 40);
static_assert(offsetof(elf32_external_shdr, sh_entsize) == 36);
static_assert(sizeof(elf32_external_phdr) == 32);
static_assert(offsetof(elf32_external_phdr, p_flags) == 24);
static_assert(sizeof(elf32_external_sym) == 16);
static_assert(offsetof(elf32_external_sym, st_shndx) == 14);
static_assert(sizeof(elf_external_sym_shndx) == 4);
static_assert(sizeof(elf32_external_rel) == 8);
static_assert(sizeof(elf32_external_rela) == 12);
static_assert(sizeof(elf32_external_dyn) == 8);

// The records in memory.

struct elf_internal_header {
  uint8_t e_ident[EI_NIDENT];
  obx_vma e_entry;
  file_ptr e_phoff;
  file_ptr e_shoff;
  uint64_t e_version;
  uint64_t e_flags;
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_ehsize;
  uint32_t e_phentsize;
  // The three counts hold the real values; the escapes that let them
  // exceed their 16-bit fields exist only in the file.
  uint32_t e_phnum;
  uint32_t e_shentsize;
  uint32_t e_shnum;
  uint32_t e_shstrndx;
};

struct elf_internal_section_header {
  uint32_t sh_name;
  uint32_t sh_type;
  uint64_t sh_flags;
  obx_vma sh_addr;
  file_ptr sh_offset;
  uint64_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint64_t sh_addralign;
  uint64_t sh_entsize;
  // Never in the file: the section made from this header, and the bytes of
  // the section when they are held in memory.
  obx_section* section;
  uint8_t* contents;
};

struct elf_internal_program_header {
  uint64_t p_type;
  uint64_t p_flags;
  file_ptr p_offset;
  obx_vma p_vaddr;
  obx_vma p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
};

struct elf_internal_symbol {
  obx_vma st_value;
  uint64_t st_size;
  uint64_t st_name;
  uint8_t st_info;
  uint8_t st_other;
  // A back end's private mark; 0 when read.
  uint8_t target_internal;
  uint32_t st_shndx;
};

struct elf_internal_reloc {
  obx_vma r_offset;
  uint64_t r_info;
  int64_t r_addend;
};

struct elf_internal_dynamic {
  uint64_t d_tag;
  union {
    uint64_t d_val;
    obx_vma d_ptr;
  };
};

constexpr uint64_t elf32_r_info(uint64_t symbol_index, uint64_t type) {
  return (symbol_index << 8) + (type & 0xff);
}
constexpr uint64_t elf32_r_sym(uint64_t info) { return info >> 8; }

// The class table: sizes and operations that depend on the ELF class.
struct elf_class_info {
  uint8_t header_size;
  uint8_t program_header_size;
  uint8_t section_header_size;
  uint8_t rel_size;
  uint8_t rela_size;
  uint8_t symbol_size;
  uint8_t dynamic_entry_size;
  // Three 32-bit words and one name byte.
  uint8_t note_header_size;
  uint8_t hash_entry_size;
  uint8_t relocs_per_external_reloc;
  uint8_t address_bits;
  uint8_t file_align_log2;
  uint8_t class_code;
  uint8_t version_code;

  int (*write_out_phdrs)(obx* aobx, const elf_internal_program_header* phdr, unsigned count);
  bool (*write_shdrs_and_ehdr)(obx* aobx);
  bool (*checksum_contents)(obx* aobx, void (*process)(const void* bytes, size_t length,
                                                       void* arg),
                            void* arg);
  // For obx_map_over_sections; data points to the shared failure flag.
  void (*write_out_relocs)(obx* aobx, obx_section* section, void* data);
  bool (*swap_symbol_in)(obx* aobx, const void* psym, const void* pshn,
                         elf_internal_symbol* dst);
  void (*swap_symbol_out)(obx* aobx, const elf_internal_symbol* src, void* psym, void* pshn);
  bool (*slurp_reloc_table)(obx* aobx, obx_section* section, obx_symbol** symbols,
                            bool dynamic);
  int64_t (*slurp_symbol_table)(obx* aobx, obx_symbol** symbols, bool dynamic);
  void (*swap_dyn_in)(obx* aobx, const void* src, elf_internal_dynamic* dst);
  void (*swap_dyn_out)(obx* aobx, const elf_internal_dynamic* src, void* dst);
  void (*swap_reloc_in)(obx* aobx, const void* src, elf_internal_reloc* dst);
  void (*swap_reloc_out)(obx* aobx, const elf_internal_reloc* src, void* dst);
  void (*swap_reloca_in)(obx* aobx, const void* src, elf_internal_reloc* dst);
  void (*swap_reloca_out)(obx* aobx, const elf_internal_reloc* src, void* dst);
};

static_assert(offsetof(elf_class_info, swap_reloca_out) - offsetof(elf_class_info, write_out_phdrs) ==
                  13 * sizeof(void*),
              "the class table has fourteen operations");

// Every back-end record of the library points here.
extern const elf_class_info _obx_elf32_size_info;

// Converters. The descriptor's target vector supplies the byte order and,
// through its back-end record, whether addresses are sign-extended.
void elf_swap_ehdr_in(obx* aobx, const elf32_external_ehdr* src, elf_internal_header* dst);
void elf_swap_ehdr_out(obx* aobx, const elf_internal_header* src, elf32_external_ehdr* dst);
void elf_swap_shdr_in(obx* aobx, const elf32_external_shdr* src,
                      elf_internal_section_header* dst);
void elf_swap_shdr_out(obx* aobx, const elf_internal_section_header* src,
                       elf32_external_shdr* dst);
void obx_elf32_swap_phdr_in(obx* aobx, const elf32_external_phdr* src,
                            elf_internal_program_header* dst);
void obx_elf32_swap_phdr_out(obx* aobx, const elf_internal_program_header* src,
                             elf32_external_phdr* dst);
// pshn is the symbol's word of the extended-index table, or null; false when
// the symbol escapes to that table and there is none.
bool obx_elf32_swap_symbol_in(obx* aobx, const void* psym, const void* pshn,
                              elf_internal_symbol* dst);
// pshn is written only when the index must escape; the caller prepares it
// otherwise.
void obx_elf32_swap_symbol_out(obx* aobx, const elf_internal_symbol* src, void* psym,
                               void* pshn);
void obx_elf32_swap_reloc_in(obx* aobx, const void* src, elf_internal_reloc* dst);
void obx_elf32_swap_reloc_out(obx* aobx, const elf_internal_reloc* src, void* dst);
void obx_elf32_swap_reloca_in(obx* aobx, const void* src, elf_internal_reloc* dst);
void obx_elf32_swap_reloca_out(obx* aobx, const elf_internal_reloc* src, void* dst);
void obx_elf32_swap_dyn_in(obx* aobx, const void* src, elf_internal_dynamic* dst);
void obx_elf32_swap_dyn_out(obx* aobx, const elf_internal_dynamic* src, void* dst);

// The first four bytes are the ELF magic.
bool elf_file_p(const elf32_external_ehdr* header);

// Replaces the escaped counts of a file header by the real ones that
// section header 0 carries. False when an escaped section count is not a
// usable count.
bool _obx_elf_undo_count_escapes(elf_internal_header* header,
                                 const elf_internal_section_header* shdr0);

// Writers of the class table.
int obx_elf32_write_out_phdrs(obx* aobx, const elf_internal_program_header* phdr,
                              unsigned count);
bool obx_elf32_write_shdrs_and_ehdr(obx* aobx);
void obx_elf32_write_relocs(obx* aobx, obx_section* section, void* data);
bool obx_elf32_checksum_contents(obx* aobx,
                                 void (*process)(const void* bytes, size_t length, void* arg),
                                 void* arg);
