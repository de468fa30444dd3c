// Synthetic "@plt" symbols for PowerPC executables and shared objects.
//
// A program calls a shared-library function through a stub, and a symbol
// listing wants a name at every stub. With the old PLT layout the loader
// writes the branch code into an executable ".plt" itself; each PLT
// relocation's address is then its entry, and the generic ELF answer holds.
// With the newer layout ".plt" holds only addresses, and the code sits in a
// stub area of a code section: one 16-byte non-PIC stub per PLT relocation,
// in relocation order, ending at an address G where the lazy-binding code
// begins (a branch to the resolver, or padding in front of it). The GOT
// header or the first word of ".plt" tells where G is.
//
// Both PowerPC back ends share these stateless functions.
#pragma once

#include <cstdint>

#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"

namespace elf32_amigaos {

// The address of a PLT relocation's entry: the relocation's own address.
obx_vma ppc_elf_plt_sym_val(uint64_t index, const obx_section* plt, const obx_reloc* rel);

// Makes "sym@plt" for each PLT relocation, then "__glink" and, when the
// resolver is found, "__glink_PLTresolve". *ret is one host block that the
// caller frees with free(). The count of symbols made; 0 when the layout is
// not recognised, -1 when a read or an allocation fails.
int64_t ppc_elf_get_synthetic_symtab(obx* aobx, int64_t symcount, obx_symbol** syms,
                                     int64_t dynsymcount, obx_symbol** dynsyms, obx_symbol** ret);

// Whether the 16 bytes at offset off of glink are a non-PIC call stub:
// lis r11; lwz r11,..(r11); mtctr r11; bctr.
bool is_nonpic_glink_stub(obx* aobx, obx_section* glink, obx_vma off);

// Whether section is loaded and its address range holds addr.
bool section_covers_vma(obx* aobx, obx_section* section, obx_vma addr);

}  // namespace elf32_amigaos

namespace elf32_ppc {

using elf32_amigaos::is_nonpic_glink_stub;
using elf32_amigaos::ppc_elf_get_synthetic_symtab;
using elf32_amigaos::ppc_elf_plt_sym_val;
using elf32_amigaos::section_covers_vma;

}  // namespace elf32_ppc
