// The link side of the PowerPC ELF back ends: the link-wide table and the
// link symbols that all PowerPC link work hangs on, the linker-made
// sections (.got, .glink, .plt, the small-data pointer sections, .sbss),
// and the small hooks and helpers that relocation scanning, sizing and
// relocating share.
//
// Both back ends ("elf32-amigaos" and the generic PowerPC one) link through
// these records; where they differ (the .got and .plt flags) each has its
// own hook in its own namespace. Every hook first checks that the link's
// table is a PowerPC one and otherwise does the generic ELF thing, so that
// a vector whose record uses these hooks with a generic ELF table stays
// sound.
#pragma once

#include <cstdint>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/powerpc/elf32-ppc.h"

// Fixed sizes of the PowerPC link.
constexpr uint32_t GLINK_ENTRY_SIZE = 16;
constexpr uint32_t TLS_GET_ADDR_GLINK_SIZE = 48;
constexpr uint32_t GLINK_PLTRESOLVE = 16 * 4;
constexpr uint32_t PLT_NUM_SINGLE_ENTRIES = 8192;
constexpr uint32_t RELA_ENTRY_SIZE = 12;
constexpr uint64_t TP_OFFSET = 0x7000;
constexpr uint64_t DTP_OFFSET = 0x8000;

// The 16-bit halves of an address as instructions take them: the low
// half, the high half, and the high half adjusted for a signed low half.
constexpr uint32_t ppc_lo(uint64_t v) { return static_cast<uint32_t>(v & 0xffff); }
constexpr uint32_t ppc_hi(uint64_t v) { return static_cast<uint32_t>((v >> 16) & 0xffff); }
constexpr uint32_t ppc_ha(uint64_t v) {
  return static_cast<uint32_t>(((v + 0x8000) >> 16) & 0xffff);
}
static_assert(ppc_ha(0x18000) == 2 && ppc_ha(0x17ffc) == 1 && ppc_ha(0xffff8000) == 0);

enum ppc_plt_layout : uint32_t {
  PLT_LAYOUT_UNSET = 0,
  PLT_LAYOUT_BSS = 1,
  PLT_LAYOUT_SECURE = 2,
  PLT_LAYOUT_VXWORKS = 3,
};

// tls_mask bits; each local symbol has the same byte in its input's
// local-symbol block.
constexpr uint8_t TLS_MASK_GD = 1;
constexpr uint8_t TLS_MASK_LD = 2;
constexpr uint8_t TLS_MASK_TPREL = 4;
constexpr uint8_t TLS_MASK_DTPREL = 8;
constexpr uint8_t TLS_MASK_TLS = 16;
constexpr uint8_t TLS_MASK_TPRELGD = 32;
constexpr uint8_t TLS_MASK_IFUNC = 64;

// The PowerPC flags of an input section, in its backend_bits.
constexpr uint32_t PPC_SEC_HAS_TLS_RELOCS = 1u << 0;
constexpr uint32_t PPC_SEC_OLD_TLS_GET_ADDR_CALL = 1u << 1;

inline bool ppc_has_tls_relocs(const obx_section* sec) {
  return (sec->backend_bits & PPC_SEC_HAS_TLS_RELOCS) != 0;
}
inline void ppc_set_has_tls_relocs(obx_section* sec) {
  sec->backend_bits |= PPC_SEC_HAS_TLS_RELOCS;
}
inline bool ppc_old_tls_get_addr_call(const obx_section* sec) {
  return (sec->backend_bits & PPC_SEC_OLD_TLS_GET_ADDR_CALL) != 0;
}
inline void ppc_set_old_tls_get_addr_call(obx_section* sec) {
  sec->backend_bits |= PPC_SEC_OLD_TLS_GET_ADDR_CALL;
}

// One node per .got2 section and addend of a symbol's PLT calls.
struct ppc_plt_use {
  ppc_plt_use* next;
  // The r30 offset into .got2 of position-independent calls; 0 when the
  // call needs none.
  uint64_t addend;
  // The input's .got2, or null when addend is below 32768.
  obx_section* got2;
  // A reference count while scanning; after sizing the entry's offset in
  // .plt or .iplt (-1 none), bit 0 set once written.
  got_plt_value plt;
  // The call stub's offset in .glink, bit 0 set once written.
  uint64_t glink_offset;
};

// Dynamic relocations that one input section may need for a symbol.
struct dyn_reloc_count {
  dyn_reloc_count* next;
  obx_section* sec;
  uint64_t count;
  uint64_t pc_count;
};

struct small_data_area {
  // The linker-made pointer section; null until made.
  obx_section* section;
  const char* name;
  const char* bss_name;
  const char* sym_name;
  // The base symbol; null until made.
  elf_link_hash_symbol* sym;
};

// A 4-byte slot of a linker-made small-data pointer section.
struct small_data_pointer_slot {
  small_data_pointer_slot* next;
  // The slot's offset in the pointer section; bit 0 set once written.
  uint64_t offset;
  int64_t addend;
  small_data_area* area;
};

struct ppc_link_symbol {
  elf_link_hash_symbol elf;
  small_data_pointer_slot* small_data_pointers;
  dyn_reloc_count* dyn_relocs;
  uint8_t tls_mask;
  uint8_t small_data_referenced;
};

// The local ELF symbols of one input last read for a relocation.
struct ppc_local_symbol_cache {
  obx* owner;
  uint64_t indices[32];
  elf_internal_symbol symbols[32];
};

struct ppc_link_symbol_table {
  elf_link_hash_table elf;
  obx_section* got;
  obx_section* relgot;
  obx_section* glink;
  obx_section* plt;
  obx_section* relplt;
  obx_section* iplt;
  obx_section* reliplt;
  obx_section* dynbss;
  obx_section* relbss;
  obx_section* dynsbss;
  obx_section* relsbss;
  small_data_area sdata[2];
  obx_section* sbss;
  obx_section* glink_eh_frame;
  obx_section* relplt_unloaded;
  obx_section* gotplt;
  elf_link_hash_symbol* tls_get_addr;
  obx* old_plt_input;
  got_plt_value tls_ld_got;
  uint64_t glink_branch_table;
  uint32_t got_header_size;
  uint32_t got_gap;
  ppc_plt_layout plt_type;
  uint32_t emit_stub_symbols : 1;
  uint32_t no_tls_get_addr_opt : 1;
  uint32_t vxworks : 1;
  int32_t plt_entry_size;
  int32_t plt_slot_size;
  int32_t plt_initial_entry_size;
  ppc_local_symbol_cache local_symbol_cache;
};

// The link's PowerPC table, or null when the link's table is of another
// kind.
inline ppc_link_symbol_table* ppc_hash_table(const obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr || htab->target_id != ppc32_elf_id) return nullptr;
  return reinterpret_cast<ppc_link_symbol_table*>(htab);
}

inline ppc_link_symbol* ppc_symbol(elf_link_hash_symbol* h) {
  return reinterpret_cast<ppc_link_symbol*>(h);
}

// The per-input local-symbol block: GOT counts, indirect-function PLT
// lists and TLS masks, one entry per local symbol; null until made.
int64_t* ppc_local_got_refcounts(obx* input);
ppc_plt_use** ppc_local_plt(obx* input);
uint8_t* ppc_local_tls_masks(obx* input);

// The table and its symbols.
obx_hash_entry* ppc_elf_link_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                          const char* name);
obx_link_hash_table* ppc_elf_link_hash_table_create(obx* output);

// Linker-made sections and symbols.
bool ppc_elf_create_glink(obx* dynobj, obx_link_info* info);
bool create_sdata_sym(obx_link_info* info, small_data_area* area);
bool ppc_elf_create_linker_section(obx* input, obx_link_info* info, uint32_t extra_flags,
                                   small_data_area* area);
small_data_pointer_slot* elf_find_pointer_linker_section(small_data_pointer_slot* list,
                                                         int64_t addend, small_data_area* area);
bool elf_create_pointer_linker_section(obx* input, small_data_area* area,
                                       elf_link_hash_symbol* h, const elf_internal_reloc* rel);

// Helpers of relocation scanning and sizing.
ppc_plt_use** update_local_sym_info(obx* input, const elf_internal_section_header* symtab_header,
                                    uint64_t symbol_index, uint8_t tls_type);
bool update_plt_info(obx* input, ppc_plt_use** list_head, obx_section* got2, uint64_t addend);
ppc_plt_use* find_plt_ent(ppc_plt_use** list_head, obx_section* got2, uint64_t addend);
bool is_branch_reloc(uint32_t type);
bool must_be_dyn_reloc(const obx_link_info* info, uint32_t type);
bool is_static_defined(const elf_link_hash_symbol* h);

// Record hooks shared by both back ends.
void ppc_elf_copy_indirect_symbol(obx_link_info* info, elf_link_hash_symbol* dir,
                                  elf_link_hash_symbol* ind);
bool ppc_elf_add_symbol_hook(obx* input, obx_link_info* info, elf_internal_symbol* sym,
                             const char** name, uint32_t* flags, obx_section** sec,
                             obx_vma* value);
bool ppc_elf_hash_symbol(elf_link_hash_symbol* h);
elf_reloc_type_class ppc_elf_reloc_type_class(const obx_link_info* info,
                                              const obx_section* rel_sec,
                                              const elf_internal_reloc* rela);
uint32_t ppc_elf_action_discarded(obx_section* sec);

// The hooks in which the two back ends differ: the .got and .plt flags.
namespace elf32_amigaos {
bool ppc_elf_create_got(obx* dynobj, obx_link_info* info);
bool ppc_elf_create_dynamic_sections(obx* dynobj, obx_link_info* info);
}  // namespace elf32_amigaos

namespace elf32_ppc {
bool ppc_elf_create_got(obx* dynobj, obx_link_info* info);
bool ppc_elf_create_dynamic_sections(obx* dynobj, obx_link_info* info);
}  // namespace elf32_ppc

// The VxWorks link: its table selects the VxWorks PLT layout; its dynamic
// sections add the loader's unloaded PLT relocations (not for shared
// outputs), stored through unloaded_out, and export the GOT and PLT
// symbols.
obx_link_hash_table* ppc_elf_vxworks_link_hash_table_create(obx* output);
bool elf_vxworks_create_dynamic_sections(obx* dynobj, obx_link_info* info,
                                         obx_section** unloaded_out);

// The VxWorks GOTT symbols "__GOTT_BASE__" and "__GOTT_INDEX__", after the
// vector's leading character when it has one.
bool elf_vxworks_gott_symbol_p(obx* aobx, const char* name);
// A GOTT symbol of a shared output or a shared input is weak while linking
// (0x80 is the weak flag); always true.
bool elf_vxworks_add_symbol_hook(obx* input, obx_link_info* info, elf_internal_symbol* sym,
                                 const char** name, uint32_t* flags);
bool ppc_elf_vxworks_add_symbol_hook(obx* input, obx_link_info* info, elf_internal_symbol* sym,
                                     const char** name, uint32_t* flags, obx_section** sec,
                                     obx_vma* value);
// The VxWorks TLS tags: added with value 0, filled from .tls_data and
// .tls_vars when finishing (false for every other tag).
bool elf_vxworks_add_dynamic_entries(obx* output, obx_link_info* info);
bool elf_vxworks_finish_dynamic_entry(obx* output, elf_internal_dynamic* entry);
