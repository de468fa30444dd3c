// The three steps a linker client runs between adding the inputs and
// sizing the dynamic sections of a PowerPC link: choosing the PLT layout,
// finding "__tls_get_addr" (and whether its optimised stub takes over), and
// deciding which thread-local accesses of an executable become cheaper
// forms.
//
// The PLT layout cannot be read from any one input: an input whose calls
// go through the PLT without ever computing its own GOT pointer (no
// R_PPC_REL16) needs the old layout in which the loader writes the code of
// ".plt" itself, and one such input decides for the whole output.
//
// The TLS step only decides: it rewrites the tls_mask bytes and takes back
// the GOT and PLT counts that the cheaper forms no longer need. The code is
// rewritten instruction by instruction when the sections are relocated.
// Old-style code calls "__tls_get_addr" without a marker relocation; when
// such a call cannot be paired with its argument set-up, no access of the
// link is optimised at all, because one half-rewritten sequence would be
// wrong code.
//
// Both back ends run the same code under their own names.
#pragma once

#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/powerpc/elf32-ppc-link.h"

// 1 for the secure layout, 0 for another, -1 when the section flags could
// not be set (or the link has no PowerPC table). plt_style is the client's
// wish: PLT_LAYOUT_UNSET, PLT_LAYOUT_BSS or PLT_LAYOUT_SECURE.
int ppc_elf_amigaos_select_plt_layout(obx* output, obx_link_info* info, ppc_plt_layout plt_style,
                                      bool emit_stub_symbols);
// The link's first thread-local output section; null when there is none
// or on failure.
obx_section* ppc_elf_amigaos_tls_setup(obx* output, obx_link_info* info, bool no_tls_get_addr_opt);
bool ppc_elf_amigaos_tls_optimize(obx* output, obx_link_info* info);

int ppc_elf_select_plt_layout(obx* output, obx_link_info* info, ppc_plt_layout plt_style,
                              bool emit_stub_symbols);
obx_section* ppc_elf_tls_setup(obx* output, obx_link_info* info, bool no_tls_get_addr_opt);
bool ppc_elf_tls_optimize(obx* output, obx_link_info* info);

// The link symbol that a relocation of section names, followed through
// indirect and warning links; null for a local symbol. An input that has
// no link symbol for a global index (adding skipped the symbol) is
// reported, the error is 16 and the result false.
bool ppc_reloc_link_symbol(obx* input, obx_section* section, const elf_internal_reloc* rel,
                           elf_link_hash_symbol** symbol_out);

// Whether the relocation is a branch to the global symbol (compared after
// following links). section is the relocated section, for the report of a
// missing link symbol, after which the answer is false with error 16.
bool branch_reloc_hash_match(obx* input, obx_section* section, const elf_internal_reloc* rel,
                             elf_link_hash_symbol* symbol);

// The input's local ELF symbols: the cached ones, or read now (and cached
// in the symbol-table header when the link keeps input data); null, with
// the error set, when they cannot be read.
elf_internal_symbol* ppc_read_local_symbols(obx* input, obx_link_info* info);
// Frees symbols that ppc_read_local_symbols read and did not cache.
void ppc_release_local_symbols(obx* input, elf_internal_symbol* syms);
