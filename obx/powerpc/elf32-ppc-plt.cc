// Synthetic "@plt" symbols of the PowerPC back ends.
//
// Only the non-PIC stubs of an executable can be named: each loads its own
// ".plt" word by absolute address, so they come one per PLT relocation and
// in relocation order. PIC stubs reach ".plt" through the GOT pointer, a
// shared object may have several per entry, and nothing ties a stub to its
// relocation; such files get no synthetic symbols.
//
// Every number that steers a read (G, the GOT address, the relocation count)
// comes from the file, so each read is checked against its section first:
// a layout that does not fit its sections is not recognised (0); only a
// read of bytes that should be there and are not, or an allocation, fails
// (-1).
#include "obx/powerpc/elf32-ppc-plt.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf.h"
#include "obx/queries.h"
#include "obx/target.h"

namespace {

// The tag of the GOT address; the GOT's second word holds G.
constexpr uint64_t DT_PPC_GOT = 0x70000000;

constexpr obx_vma glink_entry_size = 16;
constexpr uint64_t plt_reloc_size = sizeof(elf32_external_rela);
static_assert(plt_reloc_size == 12);

// A non-PIC call stub; the first two words carry the halves of the entry's
// ".plt" address.
constexpr uint32_t stub_high_mask = 0xffff0000;
constexpr uint32_t LIS_11 = 0x3d600000;     // lis r11,entry@ha
constexpr uint32_t LWZ_11_11 = 0x816b0000;  // lwz r11,entry@l(r11)
constexpr uint32_t MTCTR_11 = 0x7d6903a6;   // mtctr r11
constexpr uint32_t BCTR = 0x4e800420;       // bctr

constexpr uint32_t NOP = 0x60000000;  // ori r0,r0,0
// An I-form branch: primary opcode 18, a 24-bit word displacement, and the
// AA and LK bits.
constexpr uint32_t B = 0x48000000;
constexpr uint32_t branch_opcode_mask = 0xfc000000;
constexpr uint32_t branch_disp_mask = 0x03fffffc;
constexpr uint32_t branch_disp_sign = 0x02000000;

constexpr obx_vma address_mask = 0xffffffff;

enum class word_read { ok, outside, failed };

// Whether [off, off + count) lies inside the section.
bool fits(const obx_section* sec, obx_vma off, obx_size_type count) {
  return off <= sec->size && count <= sec->size - off;
}

// The 32-bit word at address vma of sec.
word_read read_word(obx* aobx, obx_section* sec, obx_vma vma, uint32_t* word) {
  if (vma < sec->vma || !fits(sec, vma - sec->vma, 4)) return word_read::outside;
  uint8_t buf[4];
  if (!obx_get_section_contents(aobx, sec, buf, static_cast<file_ptr>(vma - sec->vma), 4))
    return word_read::failed;
  *word = static_cast<uint32_t>(aobx->target->data_get32(buf));
  return word_read::ok;
}

// G as the GOT header gives it, or 0. False when a read fails.
bool glink_from_got(obx* aobx, obx_vma* glink_vma) {
  obx_section* dynamic = obx_get_section_by_name(aobx, ".dynamic");
  // Without contents every entry reads as DT_NULL.
  if (dynamic == nullptr || (dynamic->flags & SEC_HAS_CONTENTS) == 0 || dynamic->size == 0)
    return true;
  if (!_obx_elf_fits_in_file(aobx, dynamic->file_pos, dynamic->size)) {
    obx_set_error(obx_error_file_truncated);
    return false;
  }
  std::unique_ptr<uint8_t, decltype(&free)> contents(
      static_cast<uint8_t*>(obx_malloc(dynamic->size)), free);
  if (contents == nullptr ||
      !obx_get_section_contents(aobx, dynamic, contents.get(), 0, dynamic->size))
    return false;

  const elf_class_info* cls = elf_backend_of(aobx)->class_info;
  const obx_size_type entry_size = cls->dynamic_entry_size;
  for (obx_size_type pos = 0; fits(dynamic, pos, entry_size); pos += entry_size) {
    elf_internal_dynamic dyn;
    cls->swap_dyn_in(aobx, contents.get() + pos, &dyn);
    if (dyn.d_tag == DT_NULL) break;
    if (dyn.d_tag != DT_PPC_GOT) continue;
    obx_section* got = obx_get_section_by_name(aobx, ".got");
    uint32_t word = 0;
    if (got != nullptr) {
      const word_read r = read_word(aobx, got, dyn.d_ptr + 4, &word);
      if (r == word_read::failed) return false;
      if (r == word_read::ok) *glink_vma = word;
    }
    break;
  }
  return true;
}

bool covers(obx* aobx, obx_section* sec, void* addr) {
  return elf32_amigaos::section_covers_vma(aobx, sec, *static_cast<obx_vma*>(addr));
}

enum class resolver { found, none, failed };

// The lazy-binding resolver: the target of a branch at G, or the first
// word after the padding that starts at G.
resolver find_resolver(obx* aobx, obx_section* glink, obx_vma glink_vma, uint32_t insn,
                       obx_vma* resolv_vma) {
  if ((insn & branch_opcode_mask) == B) {
    const obx_vma disp = ((insn & branch_disp_mask) ^ branch_disp_sign) - obx_vma{branch_disp_sign};
    *resolv_vma = (glink_vma + disp) & address_mask;
    return resolver::found;
  }
  if (insn != NOP) return resolver::none;

  // Padding can be long; it is read in blocks.
  uint8_t buf[256];
  obx_vma off = glink_vma - glink->vma + 4;
  while (fits(glink, off, 4)) {
    obx_size_type chunk = glink->size - off < sizeof buf ? glink->size - off : sizeof buf;
    chunk &= ~obx_size_type{3};
    if (!obx_get_section_contents(aobx, glink, buf, static_cast<file_ptr>(off), chunk))
      return resolver::failed;
    for (obx_size_type i = 0; i < chunk; i += 4) {
      if (aobx->target->data_get32(buf + i) != NOP) {
        *resolv_vma = glink->vma + off + i;
        return resolver::found;
      }
    }
    off += chunk;
  }
  return resolver::none;
}

// "+0x" and the addend as obx_sprintf_vma writes it, when there is one.
struct addend_text {
  char text[32];
  addend_text(obx* aobx, const obx_reloc* rel) {
    text[0] = '\0';
    if (rel->addend == 0) return;
    memcpy(text, "+0x", 3);
    obx_sprintf_vma(aobx, text + 3, static_cast<obx_vma>(rel->addend));
  }
};

const char* name_of(const obx_symbol* sym) { return sym->name != nullptr ? sym->name : ""; }

constexpr char glink_name[] = "__glink";
constexpr char resolver_name[] = "__glink_PLTresolve";
constexpr char plt_suffix[] = "@plt";

// Copies text without its NUL; the end of the copy.
char* append(char* dst, const char* text) {
  const size_t len = strlen(text);
  memcpy(dst, text, len);
  return dst + len;
}

}  // namespace

namespace elf32_amigaos {

obx_vma ppc_elf_plt_sym_val(uint64_t, const obx_section*, const obx_reloc* rel) {
  return rel->address;
}

bool section_covers_vma(obx*, obx_section* section, obx_vma addr) {
  return (section->flags & SEC_ALLOC) != 0 && section->vma <= addr &&
         addr - section->vma < section->size;
}

bool is_nonpic_glink_stub(obx* aobx, obx_section* glink, obx_vma off) {
  if (!fits(glink, off, glink_entry_size)) return false;
  uint8_t buf[glink_entry_size];
  if (!obx_get_section_contents(aobx, glink, buf, static_cast<file_ptr>(off), sizeof buf))
    return false;
  auto word = [&](unsigned i) { return static_cast<uint32_t>(aobx->target->data_get32(buf + i)); };
  return (word(0) & stub_high_mask) == LIS_11 && (word(4) & stub_high_mask) == LWZ_11_11 &&
         word(8) == MTCTR_11 && word(12) == BCTR;
}

int64_t ppc_elf_get_synthetic_symtab(obx* aobx, int64_t symcount, obx_symbol** syms,
                                     int64_t dynsymcount, obx_symbol** dynsyms, obx_symbol** ret) {
  *ret = nullptr;
  if ((aobx->flags & (OBX_EXECUTABLE | OBX_DYNAMIC)) == 0 || dynsymcount <= 0) return 0;
  obx_section* relplt = obx_get_section_by_name(aobx, ".rela.plt");
  obx_section* plt = obx_get_section_by_name(aobx, ".plt");
  if (relplt == nullptr || plt == nullptr) return 0;
  const elf_section_info* plt_info = elf_section_info_of(plt);
  if (plt_info != nullptr && (plt_info->header.sh_flags & SHF_EXECINSTR) != 0)
    return _obx_elf_get_synthetic_symtab(aobx, symcount, syms, dynsymcount, dynsyms, ret);

  obx_vma glink_vma = 0;
  if (!glink_from_got(aobx, &glink_vma)) return -1;
  if (glink_vma == 0) {
    uint32_t word = 0;
    switch (read_word(aobx, plt, plt->vma, &word)) {
      case word_read::ok: glink_vma = word; break;
      case word_read::outside: return 0;
      case word_read::failed: return -1;
    }
  }
  if (glink_vma == 0) return 0;

  obx_section* glink = obx_sections_find_if(aobx, covers, &glink_vma);
  if (glink == nullptr) return 0;
  uint32_t insn = 0;
  switch (read_word(aobx, glink, glink_vma, &insn)) {
    case word_read::ok: break;
    case word_read::outside: return 0;
    case word_read::failed: return -1;
  }
  obx_vma resolv_vma = 0;
  const resolver found = find_resolver(aobx, glink, glink_vma, insn, &resolv_vma);
  if (found == resolver::failed) return -1;
  const bool has_resolver = found == resolver::found;

  // The stubs end at G. A linker may keep them with the lazy-binding code
  // or end the text with them right before it; either way they must all
  // lie inside the one section that holds the last of them.
  if (glink_vma < glink_entry_size) return 0;
  obx_vma last_stub = glink_vma - glink_entry_size;
  obx_section* stubs = obx_sections_find_if(aobx, covers, &last_stub);
  if (stubs == nullptr) return 0;
  const obx_vma stubs_end = glink_vma - stubs->vma;
  const uint64_t count = relplt->size / plt_reloc_size;
  if (count > stubs_end / glink_entry_size) return 0;
  if (!is_nonpic_glink_stub(aobx, stubs, stubs_end - glink_entry_size)) return 0;
  const obx_vma stubs_off = stubs_end - count * glink_entry_size;

  if (!elf_backend_of(aobx)->class_info->slurp_reloc_table(aobx, relplt, dynsyms, true)) return -1;
  // A table whose entries are not of the Rela size holds other counts.
  const elf_internal_section_header& hdr = elf_section_info_of(relplt)->header;
  const uint64_t entries =
      relplt->relocs_in != nullptr && hdr.sh_entsize != 0 ? hdr.sh_size / hdr.sh_entsize : 0;
  const uint64_t nrel = entries < count ? entries : count;

  const uint64_t nsyms = nrel + 1 + (has_resolver ? 1 : 0);
  uint64_t size = nsyms * sizeof(obx_symbol) + sizeof glink_name;
  if (has_resolver) size += sizeof resolver_name;
  for (uint64_t i = 0; i < nrel; ++i) {
    const obx_reloc* p = &relplt->relocs_in[i];
    size += strlen(name_of(*p->sym_ptr)) + strlen(addend_text(aobx, p).text) + sizeof plt_suffix;
  }
  auto* block = static_cast<obx_symbol*>(obx_malloc(size));
  if (block == nullptr) return -1;
  char* names = reinterpret_cast<char*>(block + nsyms);

  for (uint64_t i = 0; i < nrel; ++i) {
    const obx_reloc* p = &relplt->relocs_in[i];
    obx_symbol* s = &block[i];
    *s = **p->sym_ptr;
    if ((s->flags & SYM_LOCAL) == 0) s->flags |= SYM_GLOBAL;
    s->flags |= SYM_SYNTHETIC;
    s->section = stubs;
    s->value = stubs_off + i * glink_entry_size;
    s->target_data.p = nullptr;
    s->name = names;
    names = append(names, name_of(*p->sym_ptr));
    names = append(names, addend_text(aobx, p).text);
    names = append(names, plt_suffix);
    *names++ = '\0';
  }

  auto add_marker = [&](obx_symbol* s, const char* name, obx_vma vma) {
    memset(s, 0, sizeof *s);
    s->owner = aobx;
    s->flags = SYM_GLOBAL | SYM_SYNTHETIC;
    s->section = glink;
    s->value = vma - glink->vma;
    s->name = names;
    names = append(names, name);
    *names++ = '\0';
  };
  add_marker(&block[nrel], glink_name, glink_vma);
  if (has_resolver) add_marker(&block[nrel + 1], resolver_name, resolv_vma);

  *ret = block;
  return static_cast<int64_t>(nsyms);
}

}  // namespace elf32_amigaos
