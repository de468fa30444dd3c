// Relocation scanning and the garbage-collection hooks of the PowerPC
// links; see elf32-ppc-scan.h.
//
// Scanning only counts. A GOT use is a reference count on the symbol (or
// on the local-symbol block of the input) with the TLS access kind or'ed
// into its mask; a PLT call is a ppc_plt_use node per .got2 section and
// addend; a relocation that may have to be copied into the output is a
// dyn_reloc_count node per input section. Anything a symbol might still
// turn out to need (an executable's address of a function may become a PLT
// entry, a GOT entry may belong to an indirect function) is counted too:
// sizing throws away what is not needed, but cannot make up what was not
// counted.
//
// The sweep hook walks the same relocations and lowers exactly the counts
// the scan raised for them, never below zero, so that a link whose garbage
// collection removed a section sizes as if the section had never been
// there.
#include "obx/powerpc/elf32-ppc-scan.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-sections.h"
#include "obx/link/elf-gc.h"
#include "obx/link/elf-relocs.h"
#include "obx/link/reloc-cursors.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/section.h"

namespace {

// A DT_FLAGS bit: the output uses the static TLS model.
constexpr uint64_t DF_STATIC_TLS = 0x10;

// A type the relocation table has no method for.
constexpr uint32_t R_PPC_ADDR30 = 37;

// The relaxation pass's own trampoline relocations; no input may carry
// them.
constexpr uint32_t first_internal_type = 48;
constexpr uint32_t last_internal_type = 50;

// The table's local-symbol cache is the ELF single-symbol cache.
static_assert(sizeof(ppc_local_symbol_cache) == sizeof(elf_symbol_cache));
// local_symbol casts the address of one cache type to the other, so the size and both member
// offsets have to agree. A change to either struct stops the build here instead of corrupting
// lookups.
static_assert(offsetof(ppc_local_symbol_cache, indices) ==
              offsetof(elf_symbol_cache, cached_indices));
static_assert(offsetof(ppc_local_symbol_cache, symbols) ==
              offsetof(elf_symbol_cache, cached_symbols));

// What differs between the two back ends' scans.
struct scan_backend {
  void (*howto_init)();
  // Called only while the table's got is still null, by the first GOT use or the first mention of
  // _GLOBAL_OFFSET_TABLE_; a false result ends the scan.
  bool (*create_got)(obx* dynobj, obx_link_info* info);
  // Unknown types are reported on the standard error stream.
  bool report_unknown;
};

// The object_id tag has to match before private_data is cast, since another kind of ELF input
// keeps something else there. Null means the input has no PowerPC data.
ppc_file_data* ppc_data_of(obx* aobx) {
  if (!is_elf_descriptor(aobx) || elf_file_data_of(aobx)->object_id != PPC32_ELF_DATA)
    return nullptr;
  return static_cast<ppc_file_data*>(aobx->private_data);
}

// The count includes the null symbol at index 0. An external 32-bit symbol takes 16 bytes, so a
// table of 64 bytes gives 4 and the highest valid index is 3.
uint64_t symbol_count(const obx* input) {
  const elf_file_data* data = elf_file_data_of(input);
  return data->symtab_header.sh_size / sizeof(elf32_external_sym);
}

// The link symbol of a global symbol index, through indirect and warning
// links; null when the input has none for it (a symbol that adding
// skipped, or an index past the symbol table).
elf_link_hash_symbol* global_symbol(obx* input, uint64_t r_symndx) {
  const elf_file_data* data = elf_file_data_of(input);
  const uint64_t nlocal = data->symtab_header.sh_info;
  if (data->symbol_hashes == nullptr || r_symndx < nlocal || r_symndx >= symbol_count(input))
    return nullptr;
  // symbol_hashes starts at the first global, so the local count comes off first: with sh_info 1,
  // index 3 is slot 2. Following links here lets callers compare the result by pointer with
  // got_symbol and tls_get_addr_.
  return elf_follow_link_symbol(data->symbol_hashes[r_symndx - nlocal]);
}

void report_missing_global(obx* input, obx_section* sec, const elf_internal_reloc* rel) {
  // Sixteen hex digits and the terminator need 17 bytes. The section is passed ahead of this
  // string although the message names them the other way round.
  char info_text[24];
  std::snprintf(info_text, sizeof info_text, "%016" PRIx64, rel->r_info);
  _obx_error_handler(_obx_msg("error: %B contains a reloc (0x%s) for section %A that "
                              "references a non-existent global symbol"),
                     input, sec, info_text);
  obx_set_error(obx_error_bad_value);
}

// The generic symbol keeps its PLT list under a generic pointer type. Returning the address of the
// head lets update_plt_info add a first node to an empty list.
ppc_plt_use** plt_list(elf_link_hash_symbol* h) {
  return reinterpret_cast<ppc_plt_use**>(&h->plt.glist);
}

// Returns null when the symbol cannot be read, which callers treat as a failed scan. The cache
// lives in the link table, so repeated lookups share it across sections.
elf_internal_symbol* local_symbol(ppc_link_symbol_table* htab, obx* input, uint64_t r_symndx) {
  return obx_sym_from_r_symndx(reinterpret_cast<elf_symbol_cache*>(&htab->local_symbol_cache),
                               input, r_symndx);
}

// The input section a local symbol lies in, or null for none (reserved
// indices, sections the link knows nothing of).
obx_section* local_symbol_section(obx* input, const elf_internal_symbol* isym) {
  obx_section* s = obx_section_from_elf_index(input, isym->st_shndx);
  if (s == nullptr || s->owner != input || elf_section_info_of(s) == nullptr) return nullptr;
  return s;
}

// Fills the table before indexing it, because an error may need a name early. Types past the end
// and empty entries both give "(unknown)", so the result can go straight into a message.
const char* howto_name(uint32_t type) {
  elf32_amigaos::ppc_elf_howto_init();
  const obx_howto* howto =
      type < ppc_elf_howto_index_size ? elf32_amigaos::ppc_elf_howto_table[type] : nullptr;
  return howto != nullptr && howto->name != nullptr ? howto->name : "(unknown)";
}

// The first input that needs linker-made sections becomes their owner for the rest of the link;
// later callers get that same object whatever input they pass.
obx* dynamic_object_for(ppc_link_symbol_table* htab, obx* input) {
  if (htab->elf.dynamic_object == nullptr) htab->elf.dynamic_object = input;
  return htab->elf.dynamic_object;
}

// Only the first sign counts. Once a layout is set this does nothing, so old_plt_input keeps
// naming the input that forced the choice.
void force_bss_plt(ppc_link_symbol_table* htab, obx* input) {
  if (htab->plt_type != PLT_LAYOUT_UNSET) return;
  htab->plt_type = PLT_LAYOUT_BSS;
  htab->old_plt_input = input;
}

// Compares by number, so it relies on each GOT family being contiguous. The two ranges must cover
// the types that by_type hands to got_use, or the sweep would leave their counts raised.
bool is_got_type(uint32_t type) {
  return (type >= R_PPC_GOT16 && type <= R_PPC_GOT16_HA) ||
         (type >= R_PPC_GOT_TLSGD16 && type <= R_PPC_GOT_DTPREL16_HA);
}

// The scan of one section's relocations.
class reloc_scan {
 public:
  reloc_scan(const scan_backend& be, ppc_link_symbol_table* htab, obx* input, obx_link_info* info,
             obx_section* sec)
      : be_(be), htab_(htab), input_(input), info_(info), sec_(sec),
        ppc_(ppc_data_of(input)), symtab_(&elf_file_data_of(input)->symtab_header),
        got2_(obx_get_section_by_name(input, ".got2")) {
    // The lookup creates nothing, so the result is null when no input mentions the name; that is
    // why the later comparison also tests h_. It follows links as global_symbol does, which makes
    // pointer equality meaningful.
    tls_get_addr_ = reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(&htab->elf.root, "__tls_get_addr", false, false, true));
  }

  // Stops at the first relocation that fails and leaves the counts already made in place. Each
  // relocation is given its predecessor because a TLS call marker stands directly before its call.
  bool run(const elf_internal_reloc* relocs) {
    const elf_internal_reloc* end = relocs + sec_->reloc_count;
    for (const elf_internal_reloc* rel = relocs; rel < end; ++rel)
      if (!one(rel, rel != relocs ? rel - 1 : nullptr)) return false;
    return true;
  }

 private:
  bool one(const elf_internal_reloc* rel, const elf_internal_reloc* prev) {
    // The upper bits are the symbol index and the low byte is the type: 0x301 is symbol 3 with
    // type 1.
    r_symndx_ = rel->r_info >> 8;
    r_type_ = static_cast<uint32_t>(rel->r_info & 0xff);
    rel_ = rel;
    // These members carry over from one relocation to the next. Without the reset a local
    // relocation would be counted on the global seen before it.
    h_ = nullptr;

    // Refused before any symbol lookup or count, so such a relocation leaves nothing behind.
    if (r_type_ >= first_internal_type && r_type_ <= last_internal_type) {
      _obx_error_handler(_obx_msg("%B: unsupported relocation type %d"), input_,
                         static_cast<int>(r_type_));
      obx_set_error(obx_error_bad_value);
      return false;
    }

    if (r_symndx_ >= symtab_->sh_info) {
      h_ = global_symbol(input_, r_symndx_);
      if (h_ == nullptr) {
        report_missing_global(input_, sec_, rel);
        return false;
      }
      // Merely naming the symbol is enough to need a GOT, even if no GOT relocation ever follows.
      // The assertion checks that creating it took over the symbol the input already refers to.
      if (htab_->got == nullptr && std::strcmp(h_->root.root.string, "_GLOBAL_OFFSET_TABLE_") == 0) {
        if (!be_.create_got(dynamic_object_for(htab_, input_), info_)) return false;
        OBX_ASSERT(h_ == htab_->elf.got_symbol);
      }
    }

    if (h_ == nullptr && !htab_->vxworks) {
      const elf_internal_symbol* isym = local_symbol(htab_, input_, r_symndx_);
      if (isym == nullptr) return false;
      // The low four bits of st_info are the symbol type. A shared output counts a PLT use here
      // only for branches; an executable does so for any relocation against a local indirect
      // function. Control then still goes on to by_type.
      if ((isym->st_info & 0xf) == STT_GNU_IFUNC &&
          (!info_->output_shared || is_branch_reloc(r_type_))) {
        ppc_plt_use** ifunc = update_local_sym_info(input_, symtab_, r_symndx_, TLS_MASK_IFUNC);
        if (ifunc == nullptr) return false;
        if (!update_plt_info(input_, ifunc, got2_, plt_addend())) return false;
      }
    }

    if (!htab_->vxworks && is_branch_reloc(r_type_) && h_ != nullptr && h_ == tls_get_addr_) {
      // Only the relocation directly before counts as the marker. With a nop between setup and
      // call and no marker on the call, the predecessor is the GOT relocation, and the section is
      // flagged as holding an old-style call.
      const uint32_t prev_type = prev != nullptr ? static_cast<uint32_t>(prev->r_info & 0xff) : 0;
      if (prev_type != R_PPC_TLSGD && prev_type != R_PPC_TLSLD)
        ppc_set_old_tls_get_addr_call(sec_);
    }

    return by_type();
  }

  // The addend a PLT call is counted under: a shared output's R_PPC_PLTREL24
  // calls through its own .got2 offset.
  uint64_t plt_addend() {
    // Has a side effect: an R_PPC_PLTREL24 marks the input as making PLT calls, so call this only
    // when a use is really being counted. For "bl ext+32768@plt" the key is 32768 in a shared
    // output and 0 in an executable, where it joins the plain call's node.
    if (r_type_ != R_PPC_PLTREL24) return 0;
    ppc_->makes_plt_call = 1;
    return info_->output_shared ? static_cast<uint64_t>(rel_->r_addend) : 0;
  }

  // Makes the GOT on first use, then counts on the symbol or on the input's local block. In an
  // executable one relocation against a global raises two counts, the GOT reference and a PLT use
  // with no .got2 and addend 0; the sweep hook has to lower both.
  bool got_use(uint8_t tls_kind) {
    if (htab_->got == nullptr && !be_.create_got(dynamic_object_for(htab_, input_), info_))
      return false;
    if (h_ != nullptr) {
      h_->got.refcount += 1;
      ppc_symbol(h_)->tls_mask |= tls_kind;
      // The symbol may turn out to be an indirect function.
      if (!info_->output_shared && !update_plt_info(input_, plt_list(h_), nullptr, 0))
        return false;
      return true;
    }
    return update_local_sym_info(input_, symtab_, r_symndx_, tls_kind) != nullptr;
  }

  // Locals have no link symbol to carry the flags, so nothing is recorded for them.
  void small_data_flags() {
    if (h_ == nullptr) return;
    ppc_symbol(h_)->small_data_referenced = 1;
    h_->non_got_reference = 1;
  }

  // True means the relocation was refused and the error already reported, so callers return false
  // on it.
  bool shared_refused() {
    if (!info_->output_shared) return false;
    bad_shared_reloc(input_, r_type_);
    return true;
  }

  // Creates the area's base symbol once; later relocations find it set and go on.
  bool base_symbol(small_data_area* area) {
    return area->sym != nullptr || create_sdata_sym(info_, area);
  }

  // The section must exist before a slot can be placed in it, so the first use creates it. Slots
  // are shared per symbol and addend: two relocations against one global and one against a local
  // make 8 bytes of .sdata, not 12.
  bool pointer_slot(small_data_area* area, uint32_t extra_flags) {
    if (area->section == nullptr &&
        !ppc_elf_create_linker_section(input_, info_, extra_flags, area))
      return false;
    if (!elf_create_pointer_linker_section(input_, area, h_, rel_)) return false;
    small_data_flags();
    return true;
  }

  bool by_type() {
    switch (r_type_) {
      case R_PPC_TLSGD:
      case R_PPC_TLSLD:
        return true;

      case R_PPC_GOT_TLSLD16:
      case R_PPC_GOT_TLSLD16_LO:
      case R_PPC_GOT_TLSLD16_HI:
      case R_PPC_GOT_TLSLD16_HA:
        ppc_set_has_tls_relocs(sec_);
        return got_use(TLS_MASK_TLS | TLS_MASK_LD);

      case R_PPC_GOT_TLSGD16:
      case R_PPC_GOT_TLSGD16_LO:
      case R_PPC_GOT_TLSGD16_HI:
      case R_PPC_GOT_TLSGD16_HA:
        ppc_set_has_tls_relocs(sec_);
        return got_use(TLS_MASK_TLS | TLS_MASK_GD);

      case R_PPC_GOT_TPREL16:
      case R_PPC_GOT_TPREL16_LO:
      case R_PPC_GOT_TPREL16_HI:
      case R_PPC_GOT_TPREL16_HA:
        // Set only when the output is not an executable: a module loaded later has to announce
        // that it needs room in the static TLS block.
        if (!info_->output_executable) info_->dt_flags |= DF_STATIC_TLS;
        ppc_set_has_tls_relocs(sec_);
        return got_use(TLS_MASK_TLS | TLS_MASK_TPREL);

      case R_PPC_GOT_DTPREL16:
      case R_PPC_GOT_DTPREL16_LO:
      case R_PPC_GOT_DTPREL16_HI:
      case R_PPC_GOT_DTPREL16_HA:
        ppc_set_has_tls_relocs(sec_);
        return got_use(TLS_MASK_TLS | TLS_MASK_DTPREL);

      case R_PPC_GOT16:
      case R_PPC_GOT16_LO:
      case R_PPC_GOT16_HI:
      case R_PPC_GOT16_HA:
        return got_use(0);

      case R_PPC_EMB_SDAI16:
        if (shared_refused()) return false;
        return pointer_slot(&htab_->sdata[0], 0);

      case R_PPC_EMB_SDA2I16:
        if (shared_refused()) return false;
        return pointer_slot(&htab_->sdata[1], SEC_READONLY);

      case R_PPC_SDAREL16:
      case R_PPC_VLE_SDAREL_LO16A:
      case R_PPC_VLE_SDAREL_LO16D:
      case R_PPC_VLE_SDAREL_HI16A:
      case R_PPC_VLE_SDAREL_HI16D:
      case R_PPC_VLE_SDAREL_HA16A:
      case R_PPC_VLE_SDAREL_HA16D:
        if (!base_symbol(&htab_->sdata[0]) || !base_symbol(&htab_->sdata[1])) return false;
        small_data_flags();
        return true;

      case R_PPC_VLE_REL8:
      case R_PPC_VLE_REL15:
      case R_PPC_VLE_REL24:
      case R_PPC_VLE_LO16A:
      case R_PPC_VLE_LO16D:
      case R_PPC_VLE_HI16A:
      case R_PPC_VLE_HI16D:
      case R_PPC_VLE_HA16A:
      case R_PPC_VLE_HA16D:
        return true;

      case R_PPC_EMB_SDA2REL:
        if (shared_refused()) return false;
        if (!base_symbol(&htab_->sdata[1])) return false;
        small_data_flags();
        return true;

      case R_PPC_EMB_SDA21:
      case R_PPC_EMB_RELSDA:
      case R_PPC_VLE_SDA21:
      case R_PPC_VLE_SDA21_LO:
        if (shared_refused()) return false;
        // The area the target symbol ends up in decides which base applies, and that is not
        // settled during the scan, so both symbols are made.
        if (!base_symbol(&htab_->sdata[0]) || !base_symbol(&htab_->sdata[1])) return false;
        small_data_flags();
        return true;

      case R_PPC_EMB_NADDR32:
      case R_PPC_EMB_NADDR16:
      case R_PPC_EMB_ADDR16_LO:
      case R_PPC_EMB_NADDR16_HI:
      case R_PPC_EMB_NADDR16_HA:
        if (shared_refused()) return false;
        if (h_ != nullptr) h_->non_got_reference = 1;
        return true;

      case R_PPC_PLTREL24:
        // Returning before plt_call keeps plt_addend from running, so an ordinary local call does
        // not set makes_plt_call.
        if (h_ == nullptr) return true;
        return plt_call();
      case R_PPC_PLT32:
      case R_PPC_PLTREL32:
      case R_PPC_PLT16_LO:
      case R_PPC_PLT16_HI:
      case R_PPC_PLT16_HA:
        // plt_call writes through h_, so a local must not reach it. Unlike the R_PPC_PLTREL24 case
        // above, this one is reported and fails the link.
        if (h_ == nullptr) {
          info_->callbacks->einfo(_obx_msg("%P: %H: %s reloc against local symbol\n"), input_,
                                  sec_, static_cast<obx_vma>(rel_->r_offset),
                                  howto_name(r_type_));
          obx_set_error(obx_error_bad_value);
          return false;
        }
        return plt_call();

      // Section-relative; never copied.
      case R_PPC_SECTOFF:
      case R_PPC_SECTOFF_LO:
      case R_PPC_SECTOFF_HI:
      case R_PPC_SECTOFF_HA:
      case R_PPC_DTPREL16:
      case R_PPC_DTPREL16_LO:
      case R_PPC_DTPREL16_HI:
      case R_PPC_DTPREL16_HA:
      case R_PPC_TOC16:
        return true;

      case R_PPC_REL16:
      case R_PPC_REL16_LO:
      case R_PPC_REL16_HI:
      case R_PPC_REL16_HA:
        ppc_->has_rel16 = 1;
        return true;

      case R_PPC_TLS:
      case R_PPC_EMB_MRKREF:
      case R_PPC_NONE:
        return true;

      // They belong in dynamic objects.
      case R_PPC_COPY:
      case R_PPC_GLOB_DAT:
      case R_PPC_JMP_SLOT:
      case R_PPC_RELATIVE:
      case R_PPC_IRELATIVE:
        return true;

      // Relocating reports them.
      case R_PPC_ADDR30:
      case R_PPC_EMB_RELSEC16:
      case R_PPC_EMB_RELST_LO:
      case R_PPC_EMB_RELST_HI:
      case R_PPC_EMB_RELST_HA:
      case R_PPC_EMB_BIT_FLD:
        return true;

      case R_PPC_LOCAL24PC:
        // A call of the GOT header's blrl word, which only the old layout
        // has.
        if (h_ != nullptr && h_ == htab_->elf.got_symbol) force_bss_plt(htab_, input_);
        return true;

      case R_PPC_GNU_VTINHERIT:
        return obx_elf_gc_record_vtinherit(input_, sec_, h_, rel_->r_offset);

      case R_PPC_GNU_VTENTRY:
        // The check after the assertion keeps a null symbol away from the recorder even when the
        // assertion lets execution continue.
        OBX_ASSERT(h_ != nullptr);
        return h_ == nullptr ||
               obx_elf_gc_record_vtentry(input_, sec_, h_, static_cast<obx_vma>(rel_->r_addend));

      case R_PPC_TPREL32:
      case R_PPC_TPREL16:
      case R_PPC_TPREL16_LO:
      case R_PPC_TPREL16_HI:
      case R_PPC_TPREL16_HA:
        if (!info_->output_executable) info_->dt_flags |= DF_STATIC_TLS;
        return dynamic();

      case R_PPC_DTPMOD32:
      case R_PPC_DTPREL32:
        return dynamic();

      case R_PPC_REL32:
        // Old position-independent code finds its .got2 through a word
        // that holds the distance to it; only the old layout keeps that
        // working in a shared object.
        if (h_ == nullptr && got2_ != nullptr && (sec_->flags & SEC_CODE) != 0 &&
            info_->output_shared && htab_->plt_type == PLT_LAYOUT_UNSET) {
          // Reading the symbol is put off until the cheaper tests pass. Once a layout is set the
          // answer no longer matters, so later words of this kind skip the lookup.
          const elf_internal_symbol* isym = local_symbol(htab_, input_, r_symndx_);
          if (isym == nullptr) return false;
          if (local_symbol_section(input_, isym) == got2_) force_bss_plt(htab_, input_);
        }
        // The distance to a local is fixed once the output is laid out, and the GOT symbol is the
        // linker's own, so neither needs a PLT use or a dynamic relocation.
        if (h_ == nullptr || h_ == htab_->elf.got_symbol) return true;
        return address();

      case R_PPC_ADDR32:
      case R_PPC_ADDR16:
      case R_PPC_ADDR16_LO:
      case R_PPC_ADDR16_HI:
      case R_PPC_ADDR16_HA:
      case R_PPC_UADDR32:
      case R_PPC_UADDR16:
        return address();

      case R_PPC_REL24:
      case R_PPC_REL14:
      case R_PPC_REL14_BRTAKEN:
      case R_PPC_REL14_BRNTAKEN:
        if (h_ == nullptr) return true;
        if (h_ == htab_->elf.got_symbol) {
          // The target is the blrl word in front of the GOT, not a function, so the branch selects
          // the layout and gets no PLT use.
          force_bss_plt(htab_, input_);
          return true;
        }
        return branch();

      case R_PPC_ADDR24:
      case R_PPC_ADDR14:
      case R_PPC_ADDR14_BRTAKEN:
      case R_PPC_ADDR14_BRNTAKEN:
        // Unlike the relative branches above, locals are not filtered out: an absolute branch
        // target moves with a shared object, so it may need a dynamic relocation.
        return branch();

      default:
        // Printed once per relocation, not once per type. The scan carries on, so the message
        // alone does not fail the link.
        if (be_.report_unknown) std::fputs("Switch case not handled!\n", stderr);
        return true;
    }
  }

  // Requires a global symbol; both callers rule out null first. plt_addend runs here so that the
  // input is marked only for calls that are counted.
  bool plt_call() {
    const uint64_t addend = plt_addend();
    h_->needs_plt = 1;
    return update_plt_info(input_, plt_list(h_), got2_, addend);
  }

  // An executable's reference to a global's address: the symbol may become
  // a PLT entry whose address stands for it everywhere.
  bool address() {
    if (h_ != nullptr && !info_->output_shared) {
      if (!update_plt_info(input_, plt_list(h_), nullptr, 0)) return false;
      h_->non_got_reference = 1;
      h_->pointer_equality_needed = 1;
    }
    return dynamic();
  }

  // In an executable a PLT entry can serve any branch to a global, so the function returns without
  // counting a dynamic relocation. Otherwise the branch is treated like other relocated words.
  bool branch() {
    if (h_ != nullptr && !info_->output_shared) {
      h_->needs_plt = 1;
      return update_plt_info(input_, plt_list(h_), nullptr, 0);
    }
    return dynamic();
  }

  bool dynamic() {
    // A weak definition may be overridden, and a symbol with no definition in a regular object may
    // come from another module. Either way its final address may lie outside this output.
    const bool global_may_bind_late =
        h_ != nullptr && (h_->root.kind == obx_link_hash_defweak || !h_->defined_regular);
    bool counted;
    // Take a shared output with ".long d" and ".long d-." against a defined global d. Normally
    // both are counted, giving count 2 and pc_count 1. With bind_symbolic, d binds inside the
    // output, the pc-relative word drops out, and count 1 and pc_count 0 remain.
    if (info_->output_shared)
      counted = must_be_dyn_reloc(info_, r_type_) ||
                (h_ != nullptr && (!info_->bind_symbolic || global_may_bind_late));
    else
      counted = global_may_bind_late;
    if (!counted) return true;

    // Made by the first counted relocation and kept for the rest of this section, so a section
    // that needs none gets no output relocation section.
    if (sreloc_ == nullptr) {
      sreloc_ = _obx_elf_make_dynamic_reloc_section(sec_, dynamic_object_for(htab_, input_), 2,
                                                    input_, true);
      if (sreloc_ == nullptr) return false;
    }

    dyn_reloc_count** head;
    if (h_ != nullptr) {
      head = &ppc_symbol(h_)->dyn_relocs;
    } else {
      const elf_internal_symbol* isym = local_symbol(htab_, input_, r_symndx_);
      if (isym == nullptr) return false;
      obx_section* s = local_symbol_section(input_, isym);
      // A symbol in no usable section, such as one with a reserved index, is counted on the
      // relocated section itself, so that the node still has a list to live on.
      if (s == nullptr) s = sec_;
      head = reinterpret_cast<dyn_reloc_count**>(&elf_section_info_of(s)->local_dynrel);
    }
    dyn_reloc_count* p = *head;
    // Looking at the head alone is enough: a section's relocations are scanned in one run and new
    // nodes go in front, so this section's node, if there is one, comes first. That keeps one node
    // per section.
    if (p == nullptr || p->sec != sec_) {
      p = static_cast<dyn_reloc_count*>(
          obx_alloc(htab_->elf.dynamic_object, sizeof(dyn_reloc_count)));
      if (p == nullptr) return false;
      p->next = *head;
      p->sec = sec_;
      p->count = 0;
      p->pc_count = 0;
      *head = p;
    }
    p->count += 1;
    // pc_count is the part of count that need not stay dynamic once the symbol is known to bind
    // inside the output, so it can never exceed count.
    if (!must_be_dyn_reloc(info_, r_type_)) p->pc_count += 1;
    return true;
  }

  const scan_backend& be_;
  ppc_link_symbol_table* htab_;
  obx* input_;
  obx_link_info* info_;
  obx_section* sec_;
  // Not null here: check_relocs turns away inputs without PowerPC data before it builds a scan.
  ppc_file_data* ppc_;
  const elf_internal_section_header* symtab_;
  obx_section* got2_;
  elf_link_hash_symbol* tls_get_addr_ = nullptr;
  obx_section* sreloc_ = nullptr;
  // The relocation at hand.
  const elf_internal_reloc* rel_ = nullptr;
  uint64_t r_symndx_ = 0;
  uint32_t r_type_ = 0;
  elf_link_hash_symbol* h_ = nullptr;
};

bool check_relocs(const scan_backend& be, obx* input, obx_link_info* info, obx_section* sec,
                  const elf_internal_reloc* relocs) {
  // Relocatable output keeps its relocations, and sections that are not loaded need no GOT, PLT or
  // dynamic relocations. The sweep hook starts with the same test, so it never lowers counts for a
  // section skipped here.
  if (info->relocatable || (sec->flags & SEC_ALLOC) == 0) return true;
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  // A table of another kind counts nothing.
  if (htab == nullptr) return true;
  if (ppc_data_of(input) == nullptr) {
    OBX_FAIL();
    obx_set_error(obx_error_wrong_format);
    return false;
  }
  be.howto_init();

  // Done ahead of the scan and whatever the relocations turn out to be, so the first allocated
  // section scanned may already settle which input is the dynamic object.
  if (htab->glink == nullptr && !ppc_elf_create_glink(dynamic_object_for(htab, input), info))
    return false;

  reloc_scan scan(be, htab, input, info, sec);
  return scan.run(relocs);
}

// Lowers a count the scan raised, never below zero.
void lower(int64_t* count) {
  // Staying at zero or above matters because the sweep may meet relocations whose use was never
  // counted, for instance after a scan that stopped early.
  if (*count > 0) *count -= 1;
}

void lower_plt(ppc_plt_use** list, obx_section* got2, uint64_t addend) {
  // No node means no such use was counted, and nothing happens. A node lowered to zero stays in
  // the list, so readers have to look at the count and not just at its presence.
  if (ppc_plt_use* ent = find_plt_ent(list, got2, addend)) lower(&ent->plt.refcount);
}

}  // namespace

void bad_shared_reloc(obx* input, uint32_t type) {
  _obx_error_handler(_obx_msg("%B: relocation %s cannot be used when making a shared object"),
                     input, howto_name(type));
  obx_set_error(obx_error_bad_value);
}

obx_section* ppc_elf_gc_mark_hook(obx_section* sec, obx_link_info* info, elf_internal_reloc* rel,
                                  elf_link_hash_symbol* h, elf_internal_symbol* sym) {
  if (h != nullptr) {
    const uint32_t type = static_cast<uint32_t>(rel->r_info & 0xff);
    // What a virtual table's entries reach is decided by its used entries.
    if (type == R_PPC_GNU_VTINHERIT || type == R_PPC_GNU_VTENTRY) return nullptr;
  }
  // Virtual-table relocations of local symbols come here too, since the test above applies only
  // when there is a link symbol.
  return _obx_elf_gc_mark_hook(sec, info, rel, h, sym);
}

bool ppc_elf_gc_sweep_hook(obx* input, obx_link_info* info, obx_section* sec,
                           const elf_internal_reloc* relocs) {
  if (info->relocatable || (sec->flags & SEC_ALLOC) == 0) return true;
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr || !is_elf_descriptor(input) || elf_section_info_of(sec) == nullptr)
    return true;

  // This list holds relocations against local symbols that lie in this section, not the section's
  // own relocations; with the section gone, nothing should be copied for them.
  elf_section_info_of(sec)->local_dynrel = nullptr;
  const elf_internal_section_header* symtab = &elf_file_data_of(input)->symtab_header;
  const uint64_t nlocal = symtab->sh_info;
  // Null when the input never had a local use counted; the local branches below test it before
  // touching the local block.
  int64_t* local_got = ppc_local_got_refcounts(input);
  obx_section* got2 = obx_get_section_by_name(input, ".got2");
  const bool shared = info->output_shared;

  const elf_internal_reloc* end = relocs + sec->reloc_count;
  for (const elf_internal_reloc* rel = relocs; rel < end; ++rel) {
    const uint64_t r_symndx = rel->r_info >> 8;
    const uint32_t r_type = static_cast<uint32_t>(rel->r_info & 0xff);
    elf_link_hash_symbol* h = nullptr;
    if (r_symndx >= nlocal) {
      // The scan refused such an input; nothing was counted for it.
      h = global_symbol(input, r_symndx);
      if (h == nullptr) continue;
      // Drops the section's node whole instead of lowering it per relocation. The first relocation
      // against a symbol removes it and later ones find nothing; stopping at the first match
      // relies on there being one node per section.
      for (dyn_reloc_count** pp = &ppc_symbol(h)->dyn_relocs; *pp != nullptr; pp = &(*pp)->next) {
        if ((*pp)->sec == sec) {
          *pp = (*pp)->next;
          break;
        }
      }
    }

    if (!htab->vxworks && h == nullptr && local_got != nullptr &&
        (!shared || is_branch_reloc(r_type)) &&
        (ppc_local_tls_masks(input)[r_symndx] & TLS_MASK_IFUNC) != 0) {
      const uint64_t addend =
          r_type == R_PPC_PLTREL24 && shared ? static_cast<uint64_t>(rel->r_addend) : 0;
      lower_plt(ppc_local_plt(input) + r_symndx, got2, addend);
      continue;
    }

    if (is_got_type(r_type)) {
      if (h != nullptr) {
        lower(&h->got.refcount);
        // Undoes the extra PLT use that got_use counts for a global in an executable, under the
        // same key of no .got2 and addend 0.
        if (!shared) lower_plt(plt_list(h), nullptr, 0);
      } else if (local_got != nullptr) {
        lower(&local_got[r_symndx]);
      }
      continue;
    }

    switch (r_type) {
      case R_PPC_REL24:
      case R_PPC_REL14:
      case R_PPC_REL14_BRTAKEN:
      case R_PPC_REL14_BRNTAKEN:
      case R_PPC_REL32:
        // The scan counted nothing for these relative types against a local or the GOT symbol, so
        // there is nothing to lower.
        if (h == nullptr || h == htab->elf.got_symbol) break;
        [[fallthrough]];
      case R_PPC_ADDR32:
      case R_PPC_ADDR24:
      case R_PPC_ADDR16:
      case R_PPC_ADDR16_LO:
      case R_PPC_ADDR16_HI:
      case R_PPC_ADDR16_HA:
      case R_PPC_ADDR14:
      case R_PPC_ADDR14_BRTAKEN:
      case R_PPC_ADDR14_BRNTAKEN:
      case R_PPC_UADDR32:
      case R_PPC_UADDR16:
        // A shared output counts these types as dynamic relocations only, and the unlinking above
        // has already dealt with those. In an executable they raised a PLT use and fall through to
        // lower it.
        if (shared) break;
        [[fallthrough]];
      case R_PPC_PLT32:
      case R_PPC_PLTREL24:
      case R_PPC_PLTREL32:
      case R_PPC_PLT16_LO:
      case R_PPC_PLT16_HI:
      case R_PPC_PLT16_HA:
        if (h != nullptr) {
          const uint64_t addend =
              r_type == R_PPC_PLTREL24 && shared ? static_cast<uint64_t>(rel->r_addend) : 0;
          // The scan counted addresses and branches with a null .got2, yet got2 is passed here.
          // That works because a use with addend 0 is not tied to a .got2: a plain "bl ext@plt" is
          // also found under null.
          lower_plt(plt_list(h), got2, addend);
        }
        break;
      default:
        break;
    }
  }
  return true;
}

namespace elf32_amigaos {

namespace {
// Types such as the R_PPC_AMIGAOS_BREL family reach the default case of by_type; this back end
// passes them over without a message and counts nothing for them.
const scan_backend amigaos_scan = {
    .howto_init = ppc_elf_howto_init,
    .create_got = ppc_elf_create_got,
    .report_unknown = false,
};
}  // namespace

bool ppc_elf_check_relocs(obx* input, obx_link_info* info, obx_section* sec,
                          const elf_internal_reloc* relocs) {
  return check_relocs(amigaos_scan, input, info, sec, relocs);
}

}  // namespace elf32_amigaos

namespace elf32_ppc {

namespace {
// The unqualified function names resolve inside this namespace, so the generic links use their own
// GOT creation even though the names match those of the AmigaOS record.
const scan_backend generic_scan = {
    .howto_init = ppc_elf_howto_init,
    .create_got = ppc_elf_create_got,
    .report_unknown = true,
};
}  // namespace

bool ppc_elf_check_relocs(obx* input, obx_link_info* info, obx_section* sec,
                          const elf_internal_reloc* relocs) {
  return check_relocs(generic_scan, input, info, sec, relocs);
}

}  // namespace elf32_ppc
