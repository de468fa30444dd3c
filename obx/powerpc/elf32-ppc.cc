// PowerPC ELF back ends: the hooks that work on objects and the back-end
// records of the AmigaOS vector and of the generic PowerPC, FreeBSD and
// VxWorks vectors.
//
// The records hold what the ELF layer asks of this target: machine 20
// (EM_PPC, with the two older numbers accepted on input), 32-bit records,
// RELA relocations by default (feature byte 1 is may-use-RELA, RELA by
// default, RELA for PLT and copies, normal RELA addends), and the hooks
// below. Hooks a record leaves empty are skipped by their callers; the link
// hooks come from elf32-ppc-link.h as far as the link back end goes.
#include "obx/powerpc/elf32-ppc.h"

#include <libintl.h>

#include <cstdlib>
#include <cstring>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-sections.h"
#include "obx/elf/elf.h"
#include "obx/powerpc/elf32-ppc-core.h"
#include "obx/powerpc/elf32-ppc-finish.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc-plt.h"
#include "obx/powerpc/elf32-ppc-relocate.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc-scan.h"
#include "obx/powerpc/elf32-ppc-size.h"
#include "obx/powerpc/elf32-ppc-vxworks.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/section.h"

namespace {

// Both back ends know the same special sections.
constexpr elf_special_section ppc_special_rows[] = {
    {".plt", 4, 0, SHT_NOBITS, SHF_ALLOC + SHF_EXECINSTR},
    {".sbss", 5, -2, SHT_NOBITS, SHF_ALLOC + SHF_WRITE},
    {".sbss2", 6, -2, SHT_PROGBITS, SHF_ALLOC},
    {".sdata", 6, -2, SHT_PROGBITS, SHF_ALLOC + SHF_WRITE},
    {".sdata2", 7, -2, SHT_PROGBITS, SHF_ALLOC},
    {".tags", 5, 0, SHT_ORDERED, SHF_ALLOC},
    {".PPC.EMB.apuinfo", 16, 0, SHT_NOTE, 0},
    {".PPC.EMB.sbss0", 14, 0, SHT_PROGBITS, SHF_ALLOC},
    {".PPC.EMB.sdata0", 15, 0, SHT_PROGBITS, SHF_ALLOC},
    {nullptr, 0, 0, 0, 0},
};

// A ".plt" that is loaded holds code the loader does not make.
constexpr elf_special_section ppc_alt_plt_row = {".plt", 4, 0, SHT_PROGBITS, SHF_ALLOC};

// The result decides the ELF type and flags of a section by its name. The swap below compares the
// row's address with the first row, so a table passed here has to keep ".plt" at index 0. A name
// the table lacks falls through to the generic ELF lookup.
const elf_special_section* sec_type_attr(obx* aobx, obx_section* sec,
                                         const elf_special_section* table,
                                         const elf_special_section* alt_plt) {
  // There is nothing to look up for a section without a name, and not even the generic lookup is
  // tried.
  if (sec->name == nullptr) return nullptr;
  const elf_special_section* row = _obx_elf_get_special_section(sec->name, table, sec->use_rela);
  if (row == nullptr) return _obx_elf_get_sec_type_attr(aobx, sec);
  // A ".plt" with SEC_LOAD set becomes SHT_PROGBITS with SHF_ALLOC alone; without SEC_LOAD it
  // keeps the first row, SHT_NOBITS with SHF_EXECINSTR as well.
  if (row == &table[0] && (sec->flags & SEC_LOAD) != 0) return alt_plt;
  return row;
}

// The generic reader has to run first, because it is what fills in hdr->section; this function
// then adds the two flags that depend on the header's own type and flags.
bool section_from_shdr(obx* aobx, elf_internal_section_header* hdr, const char* name,
                       int shindex) {
  if (!_obx_elf_make_section_from_shdr(aobx, hdr, name, shindex)) return false;
  obx_section* sec = hdr->section;
  // Success without a section is accepted, as there is then nothing to put flags on.
  if (sec == nullptr) return true;
  // Starting from the flags already on the section keeps what the generic reader worked out; the
  // tests below only add bits.
  uint32_t flags = sec->flags;
  if ((hdr->sh_flags & SHF_EXCLUDE) != 0) flags |= SEC_EXCLUDE;
  // ppc_elf_fake_sections does the reverse on output, turning SEC_SORT_ENTRIES back into
  // SHT_ORDERED, so the two have to change together for the type to survive a copy.
  if (hdr->sh_type == SHT_ORDERED) flags |= SEC_SORT_ENTRIES;
  obx_set_section_flags(aobx, sec, flags);
  return true;
}

// Inputs, the output and write_section all find the note by this exact name, which must also match
// the row in ppc_special_rows.
constexpr const char* apuinfo_name = ".PPC.EMB.apuinfo";
// Name size, descriptor size, type and "APUinfo" with its NUL.
constexpr obx_size_type apuinfo_header_size = 20;
constexpr uint32_t apuinfo_note_type = 2;

// A section without ELF data counts as plain code, so modify_segment_map can ask about whatever
// section a segment holds.
bool section_is_vle(obx_section* sec) {
  const elf_section_info* data = elf_section_info_of(sec);
  return data != nullptr && (data->header.sh_flags & SHF_PPC_VLE) != 0;
}

// What differs between the two back ends, and the merge state each keeps
// for itself: the APU words of the output being laid out.
class ppc_object_backend {
 public:
  // Being constexpr, the constructor lets the two global back ends be set up before any code runs,
  // so no start-up order matters.
  constexpr ppc_object_backend(const char* source_name, int program_header_base)
      : source_name_(source_name), program_header_base_(program_header_base) {}

  // A 64-bit default architecture may have been picked for a file that is really ELFCLASS32. The
  // 32-bit entry is expected to come right after the default one in the list, so a single step
  // along next corrects it. Files of other classes, and architectures that are not the default,
  // stay as they are.
  bool object_p(obx* aobx) const {
    const obx_arch_info* arch = aobx->arch_info;
    if (arch != nullptr && arch->is_default && arch->word_bits == 64 &&
        elf_file_data_of(aobx)->header.e_ident[EI_CLASS] == ELFCLASS32) {
      arch = arch->next;
      if (arch == nullptr || arch->word_bits != 32) obx_assert(source_name_, __LINE__);
      // Should the assertion return with no next entry, the old architecture stays in place rather
      // than a null pointer.
      if (arch != nullptr) aobx->arch_info = arch;
    }
    return true;
  }

  // The first call fixes e_flags, and a repeat with the same value passes quietly. A different
  // value raises the assertion, and if that returns, the new value still replaces the old one.
  bool set_private_flags(obx* aobx, uint32_t flags) const {
    elf_file_data* tdata = elf_file_data_of(aobx);
    if (tdata->flags_set && tdata->header.e_flags != flags) obx_assert(source_name_, __LINE__);
    tdata->header.e_flags = flags;
    tdata->flags_set = true;
    return true;
  }

  // The count starts at the back end's base and grows by one for each of the two named sections
  // that exists and is allocated. With base 1 and only ".sbss2" allocated the result is 2; with
  // base 0 and neither section it is 0.
  int additional_program_headers(obx* aobx) const {
    int count = program_header_base_;
    for (const char* name : {".sbss2", ".PPC.EMB.sbss0"}) {
      const obx_section* sec = obx_get_section_by_name(aobx, name);
      if (sec != nullptr && (sec->flags & SEC_ALLOC) != 0) ++count;
    }
    return count;
  }

  // The old head is dropped, not freed, so any earlier list must have gone through list_finish
  // first.
  void list_init() {
    head_ = nullptr;
    apuinfo_set_ = false;
  }

  // Words are kept once each and new ones go to the front. The scan is linear, so the cost grows
  // with the number of distinct words. If the allocation fails the list is left as it was and the
  // caller gets no sign of it.
  void list_add(uint32_t word) {
    for (const apu_node* n = head_; n != nullptr; n = n->next)
      if (n->word == word) return;
    auto* node = static_cast<apu_node*>(obx_malloc(sizeof(apu_node)));
    if (node == nullptr) return;
    node->next = head_;
    node->word = word;
    head_ = node;
  }

  uint32_t list_length() const {
    uint32_t count = 0;
    for (const apu_node* n = head_; n != nullptr; n = n->next) ++count;
    return count;
  }

  // Index 0 is the word added last: after adding 0x10, 0x20 and 0x10 again, the length is 2,
  // element 0 is 0x20 and element 1 is 0x10. Past the end the result is 0, which looks the same as
  // a stored zero, so callers bound the index with list_length.
  uint32_t list_element(uint32_t index) const {
    const apu_node* n = head_;
    for (; n != nullptr && index != 0; --index) n = n->next;
    return n != nullptr ? n->word : 0;
  }

  void list_finish() {
    while (head_ != nullptr) {
      // The link has to be read before the node is freed. Once the loop ends head_ is null, so a
      // second call does nothing.
      apu_node* next = head_->next;
      free(head_);
      head_ = next;
    }
  }

  void begin_write_processing(obx* aobx, obx_link_info* info);
  // True marks the one section whose bytes final_write_processing builds from the list. Without a
  // merge under way the answer is false, even for a section of that name.
  bool write_section(const obx_section* sec) const {
    return apuinfo_set_ && sec->name != nullptr && strcmp(sec->name, apuinfo_name) == 0;
  }
  void final_write_processing(obx* aobx);

 private:
  // Nodes come from obx_malloc and go back through free, so the struct must stay plain data with
  // no constructor or destructor.
  struct apu_node {
    apu_node* next;
    uint32_t word;
  };

  // Adds the words of one input's note; false when the note is malformed.
  bool add_note_words(const obx* iobx, const uint8_t* note, obx_size_type length);

  // Handed to obx_assert as the place of a failed check; nothing else reads it.
  const char* source_name_;
  int program_header_base_;
  // The list owns its nodes, and list_finish is what releases them.
  apu_node* head_ = nullptr;
  // Set when an input has a note of at least header size, before its contents are checked, and
  // cleared by list_init and at the end of final_write_processing. It is separate from the list
  // because a note with an empty descriptor adds no word but still calls for an output note.
  bool apuinfo_set_ = false;
};

// The caller must have checked that length is at least 20, since the whole header is read before
// anything is tested. All tests come before the first list_add, so a malformed note adds no words.
bool ppc_object_backend::add_note_words(const obx* iobx, const uint8_t* note,
                                        obx_size_type length) {
  // The fields are read in the input's byte order and held in 64 bits so that the size sum cannot
  // wrap: a descriptor size of 0xfffffff0 plus 20 would be 4 in 32 bits and could match a short
  // note.
  const uint64_t namesz = iobx->target->data_get32(note);
  const uint64_t descsz = iobx->target->data_get32(note + 4);
  const uint64_t type = iobx->target->data_get32(note + 8);
  if (namesz != 8 || memcmp(note + 12, "APUinfo", 8) != 0 || type != apuinfo_note_type ||
      apuinfo_header_size + descsz != length)
    return false;
  // A descriptor that is not a whole number of words keeps only its whole
  // words; the remainder lies past the note.
  for (uint64_t i = 0; i + 4 <= descsz; i += 4)
    list_add(static_cast<uint32_t>(iobx->target->data_get32(note + apuinfo_header_size + i)));
  // A 28-byte note with descriptor size 8 passes, as 20 + 8 = 28, and gives the words at offsets
  // 20 and 24.
  return true;
}

// First half of the merge: it gathers the distinct words of the inputs into the list and sets the
// output section's size from their number. The bytes are written later by final_write_processing,
// which relies on the list staying unchanged in between.
void ppc_object_backend::begin_write_processing(obx* aobx, obx_link_info* info) {
  // The assembler's own note is written as it was made.
  if (info == nullptr) return;
  // This comes after the null test, so an assembler's output never starts a merge and depends on
  // the previous one having cleared its state.
  list_init();

  const char* error_message = nullptr;
  obx* error_obx = nullptr;
  uint8_t* buffer = nullptr;
  obx_size_type largest = 0;
  bool failed = false;
  for (obx* iobx = info->input_obxs; iobx != nullptr && !failed; iobx = iobx->link_next) {
    obx_section* asec = obx_get_section_by_name(iobx, apuinfo_name);
    if (asec == nullptr) continue;
    // The message is set in advance for both the short and the malformed note. A failed read
    // replaces it, and the code after the loop clears it when no input failed.
    error_message = _obx_msg("corrupt %s section in %B");
    error_obx = iobx;
    const obx_size_type length = asec->size;
    if (length < apuinfo_header_size) {
      failed = true;
      break;
    }
    apuinfo_set_ = true;
    // One buffer serves all the inputs and only ever grows, to the largest note seen so far.
    if (largest < length) {
      // The result goes into its own variable because a failed realloc leaves the old block
      // allocated, and it still has to be freed.
      auto* grown = static_cast<uint8_t*>(obx_realloc(buffer, length));
      if (grown == nullptr) {
        free(buffer);
        return;
      }
      buffer = grown;
      largest = length;
    }
    if (!obx_get_section_contents(iobx, asec, buffer, 0, length)) {
      error_message = _obx_msg("unable to read in %s section from %B");
      failed = true;
    } else if (!add_note_words(iobx, buffer, length)) {
      failed = true;
    }
  }
  if (!failed) {
    error_message = nullptr;
    // The size is fixed here from the merged list, not from the sum of the inputs: two notes that
    // share one word and have three distinct words between them give 20 + 4 * 3 = 32 bytes. An
    // output without the section is left alone.
    obx_section* asec = obx_get_section_by_name(aobx, apuinfo_name);
    if (apuinfo_set_ && asec != nullptr &&
        !obx_set_section_size(aobx, asec, apuinfo_header_size + 4 * list_length())) {
      error_obx = aobx;
      error_message = _obx_msg("warning: unable to set size of %s section in %B");
    }
  }
  free(buffer);
  // At most one message comes out of a call, because the loop stops at the first bad input and the
  // size warning arises only if there was none.
  if (error_message != nullptr) _obx_error_handler(error_message, error_obx, apuinfo_name);
}

// Second half of the merge: it builds the note in the output's byte order, installs it, then
// releases the list. The list is also released when there is no output section to fill.
void ppc_object_backend::final_write_processing(obx* aobx) {
  obx_section* asec = obx_get_section_by_name(aobx, apuinfo_name);
  if (asec != nullptr && apuinfo_set_ && asec->size >= apuinfo_header_size) {
    const obx_size_type length = asec->size;
    // Zeroed memory means that if the section is larger than the words need, the rest is written
    // as zeros.
    auto* buffer = static_cast<uint8_t*>(obx_zmalloc(length));
    if (buffer == nullptr) {
      _obx_error_handler(_obx_msg("failed to allocate space for new APUinfo section."));
      return;
    }
    const uint32_t count = list_length();
    // The name size is 8 because the seven letters of "APUinfo" are followed by a NUL, which the
    // memcpy below copies too.
    aobx->target->data_put32(8, buffer);
    aobx->target->data_put32(4 * static_cast<uint64_t>(count), buffer + 4);
    aobx->target->data_put32(apuinfo_note_type, buffer + 8);
    memcpy(buffer + 12, "APUinfo", 8);
    // Words that do not fit the section are left out rather than written
    // past the buffer; the size mismatch is reported below.
    obx_size_type built = apuinfo_header_size;
    // With a 28-byte section and three words, offsets 20 and 24 are filled and the third is
    // dropped, since 28 + 4 exceeds 28; the check below then sees 32 against 28 and reports it.
    for (uint32_t i = 0; i < count && built + 4 <= length; ++i, built += 4)
      aobx->target->data_put32(list_element(i), buffer + built);
    if (apuinfo_header_size + 4 * static_cast<uint64_t>(count) != length)
      _obx_error_handler(_obx_msg("failed to compute new APUinfo section."));
    if (!obx_set_section_contents(aobx, asec, buffer, 0, length))
      _obx_error_handler(_obx_msg("failed to install new APUinfo section."));
    free(buffer);
  }
  // The merge belongs to this output alone: a later output of the process
  // (an assembler's, with its own note) must not be rewritten with it.
  list_finish();
  // From here write_section answers false again, so a note in a later output is treated like other
  // sections until a new merge begins.
  apuinfo_set_ = false;
}

// In an output for the VLE machine, executable sections get the header flag that section_is_vle
// looks for; data sections and other machines are untouched.
bool section_processing(obx* aobx, elf_internal_section_header* hdr) {
  if (obx_get_mach(aobx) == PPC_MACH_VLE && (hdr->sh_flags & SHF_EXECINSTR) != 0)
    hdr->sh_flags |= SHF_PPC_VLE;
  return true;
}

// VLE and plain code cannot share a segment: every switch between the two
// starts a new loadable segment right after the current one.
bool modify_segment_map(obx* aobx) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  // Without ELF data there is no segment map to split, which is not an error.
  if (tdata == nullptr) return true;
  // A new segment is linked in right after m, so the loop visits it next and cuts it again if
  // needed. Sections VLE, VLE, plain, VLE first become two and two, then the second pair is split,
  // which leaves three segments.
  for (elf_segment_plan* m = tdata->segment_map; m != nullptr; m = m->next) {
    // An empty segment has no first section to take the kind from.
    if (m->count == 0) continue;
    const bool vle = section_is_vle(m->sections[0]);
    uint32_t j = 1;
    while (j < m->count && section_is_vle(m->sections[j]) == vle) ++j;
    // All the sections are of one kind, so the segment stays whole.
    if (j == m->count) continue;

    const uint32_t moved = m->count - j;
    // The section pointers lie at the end of the plan, so its size depends on how many are moved.
    // The memory belongs to aobx and starts zeroed, which leaves the fields not set below at zero.
    auto* n = static_cast<elf_segment_plan*>(obx_zalloc(aobx, elf_segment_plan_size(moved)));
    if (n == nullptr) return false;
    n->p_type = PT_LOAD;
    n->p_flags = PF_R | PF_X;
    if (section_is_vle(m->sections[j])) n->p_flags |= PF_PPC_VLE;
    // Marks p_flags as set on purpose, so the read, execute and VLE bits chosen above count as
    // given.
    n->flags_valid = 1;
    n->count = moved;
    for (uint32_t k = 0; k < moved; ++k) {
      n->sections[k] = m->sections[j + k];
      m->sections[j + k] = nullptr;
    }
    // The new segment takes over the rest of the chain before m points to it; in the other order
    // the following segments would be lost.
    n->next = m->next;
    m->next = n;
    // Only now is the count cut down, because the slots past j were still being read and cleared
    // above.
    m->count = j;
  }
  return true;
}

// These objects hold the merge state for the whole process, one for each back end. Outputs of the
// same back end must therefore go through begin and final one after the other, not interleaved.
ppc_object_backend amigaos_backend("/amiga/Morlane/tarvik/repo/obx/elf32-amigaos", 1);
ppc_object_backend generic_backend("/amiga/Morlane/tarvik/repo/obx/elf32-ppc", 0);

// The hooks in which the two back ends differ.
struct ppc_record_hooks {
  void (*info_to_howto)(obx*, obx_reloc*, elf_internal_reloc*);
  bool (*object_p)(obx*);
  bool (*section_processing)(obx*, elf_internal_section_header*);
  // The link info is null when an assembler writes the object, which the implementation here takes
  // as a sign not to merge.
  void (*begin_write_processing)(obx*, obx_link_info*);
  void (*final_write_processing)(obx*, bool);
  int (*additional_program_headers)(obx*, obx_link_info*);
  bool (*modify_segment_map)(obx*, obx_link_info*);
  bool (*write_section)(obx*, obx_link_info*, obx_section*, uint8_t*);
  bool (*create_dynamic_sections)(obx*, obx_link_info*);
  bool (*check_relocs)(obx*, obx_link_info*, obx_section*, const elf_internal_reloc*);
  bool (*size_dynamic_sections)(obx*, obx_link_info*);
  int (*relocate_section)(obx*, obx_link_info*, obx*, obx_section*, uint8_t*, elf_internal_reloc*,
                          elf_internal_symbol*, obx_section**);
  bool (*finish_dynamic_symbol)(obx*, obx_link_info*, elf_link_hash_symbol*, elf_internal_symbol*);
  bool (*finish_dynamic_sections)(obx*, obx_link_info*);
};

// The entries are matched by position, so they follow the order of the struct. The segment map
// hook and the three hooks that create, size and finish dynamic sections share one signature, and
// a swap among them would still compile.
constexpr ppc_record_hooks amigaos_hooks = {
    elf32_amigaos::ppc_elf_info_to_howto,
    elf32_amigaos::ppc_elf_object_p,
    elf32_amigaos::ppc_elf_amigaos_section_processing,
    elf32_amigaos::ppc_elf_amigaos_begin_write_processing,
    elf32_amigaos::ppc_elf_amigaos_final_write_processing,
    elf32_amigaos::ppc_elf_additional_program_headers,
    elf32_amigaos::ppc_elf_amigaos_modify_segment_map,
    elf32_amigaos::ppc_elf_amigaos_write_section,
    elf32_amigaos::ppc_elf_create_dynamic_sections,
    elf32_amigaos::ppc_elf_check_relocs,
    elf32_amigaos::ppc_elf_size_dynamic_sections,
    elf32_amigaos::ppc_elf_relocate_section,
    elf32_amigaos::ppc_elf_finish_dynamic_symbol,
    elf32_amigaos::ppc_elf_finish_dynamic_sections,
};

// Three records use this table. The VxWorks one replaces the final write hook but keeps this begin
// hook, so its replacement must still reach ppc_elf_final_write_processing for the merged note to
// be written and the list released.
constexpr ppc_record_hooks generic_hooks = {
    elf32_ppc::ppc_elf_info_to_howto,
    elf32_ppc::ppc_elf_object_p,
    elf32_ppc::ppc_elf_section_processing,
    elf32_ppc::ppc_elf_begin_write_processing,
    elf32_ppc::ppc_elf_final_write_processing,
    elf32_ppc::ppc_elf_additional_program_headers,
    elf32_ppc::ppc_elf_modify_segment_map,
    elf32_ppc::ppc_elf_write_section,
    elf32_ppc::ppc_elf_create_dynamic_sections,
    elf32_ppc::ppc_elf_check_relocs,
    elf32_ppc::ppc_elf_size_dynamic_sections,
    elf32_ppc::ppc_elf_relocate_section,
    elf32_ppc::ppc_elf_finish_dynamic_symbol,
    elf32_ppc::ppc_elf_finish_dynamic_sections,
};

// The four PowerPC records: the FreeBSD one differs from the generic one
// in its OS ABI, the VxWorks one in the GOT header, one feature byte, the
// OS ABI hook, the special sections, the final write and its link hooks.
constexpr elf_backend_record ppc_record(const ppc_record_hooks& hooks, uint32_t os_abi,
                                        bool vxworks) {
  // Hooks that touch a back end's merge state or base count have to come from the hooks table;
  // taking one straight from elf32_amigaos would make the generic records work on the wrong
  // object. Hooks such as section_from_shdr and fake_sections keep no such state, so all the
  // records share them. The special section table is null because those rows are reached through
  // get_sec_type_attr.
  return {
      .architecture = obx_arch_powerpc,
      .private_data_id = PPC32_ELF_DATA,
      .e_machine_value = EM_PPC,
      .os_abi_value = os_abi,
      .max_page_size = 0x10000,
      .min_page_size = 0x1000,
      .common_page_size = 0x1000,
      .dynamic_section_flags = 0x104103,
      .arch_private = nullptr,
      .info_to_howto = hooks.info_to_howto,
      .info_to_howto_rel = nullptr,
      .object_p = hooks.object_p,
      .archive_symbol_lookup = _obx_elf_archive_symbol_lookup,
      .section_processing = hooks.section_processing,
      .section_from_shdr = elf32_amigaos::ppc_elf_section_from_shdr,
      .get_sec_type_attr =
          vxworks ? ppc_elf_vxworks_get_sec_type_attr : elf32_amigaos::ppc_elf_get_sec_type_attr,
      .section_from_phdr = _obx_elf_make_section_from_phdr,
      .fake_sections = elf32_amigaos::ppc_elf_fake_sections,
      .add_symbol_hook = vxworks ? ppc_elf_vxworks_add_symbol_hook : ppc_elf_add_symbol_hook,
      .link_output_symbol_hook = vxworks ? elf_vxworks_link_output_symbol_hook : nullptr,
      .create_dynamic_sections = hooks.create_dynamic_sections,
      .omit_section_dynsym = _obx_elf_link_omit_section_dynsym,
      .relocs_compatible = _obx_elf_default_relocs_compatible,
      .check_relocs = hooks.check_relocs,
      .adjust_dynamic_symbol = ppc_elf_adjust_dynamic_symbol,
      .size_dynamic_sections = hooks.size_dynamic_sections,
      .init_index_section = _obx_elf_init_1_index_section,
      .relocate_section = hooks.relocate_section,
      .finish_dynamic_symbol = hooks.finish_dynamic_symbol,
      .finish_dynamic_sections = hooks.finish_dynamic_sections,
      .begin_write_processing = hooks.begin_write_processing,
      .final_write_processing =
          vxworks ? ppc_elf_vxworks_final_write_processing : hooks.final_write_processing,
      .additional_program_headers = hooks.additional_program_headers,
      .modify_segment_map = hooks.modify_segment_map,
      .gc_keep = _obx_elf_gc_keep,
      .gc_mark_dynamic_ref = obx_elf_gc_mark_dynamic_ref_symbol,
      .gc_mark_hook = ppc_elf_gc_mark_hook,
      .gc_mark_extra_sections = _obx_elf_gc_mark_extra_sections,
      .gc_sweep_hook = ppc_elf_gc_sweep_hook,
      .set_osabi = vxworks ? nullptr : _obx_elf_set_osabi,
      .copy_indirect_symbol = ppc_elf_copy_indirect_symbol,
      .hide_symbol = _obx_elf_link_hash_hide_symbol,
      .emit_relocs = vxworks ? elf_vxworks_emit_relocs : _obx_elf_link_output_relocs,
      .grok_prstatus = elf32_amigaos::ppc_elf_grok_prstatus,
      .grok_psinfo = elf32_amigaos::ppc_elf_grok_psinfo,
      .write_core_note = elf32_amigaos::ppc_elf_write_core_note,
      .lookup_section_flags = elf32_amigaos::ppc_elf_lookup_section_flags,
      .reloc_type_class = ppc_elf_reloc_type_class,
      .action_discarded = ppc_elf_action_discarded,
      .eh_frame_address_size = _obx_elf_eh_frame_address_size,
      .can_make_relative = _obx_elf_can_make_relative,
      .can_make_relative_lsda = _obx_elf_can_make_relative,
      .encode_eh_address = _obx_elf_encode_eh_address,
      .write_section = hooks.write_section,
      .from_remote_memory = _obx_elf32_obx_from_remote_memory,
      .plt_sym_val = elf32_amigaos::ppc_elf_plt_sym_val,
      .common_definition = _obx_elf_common_definition,
      .common_section_index = _obx_elf_common_section_index,
      .common_section = _obx_elf_common_section,
      .hash_symbol = ppc_elf_hash_symbol,
      .is_function_type = _obx_elf_is_function_type,
      .maybe_function_sym = _obx_elf_maybe_function_sym,
      .error_handler = _obx_default_error_handler,
      .relplt_name = nullptr,
      .alt_machine_1 = EM_PPC_ALT,
      .alt_machine_2 = EM_PPC_OLD,
      .class_info = &_obx_elf32_size_info,
      .special_section_table = nullptr,
      .got_header_size = vxworks ? 12u : 0u,
      .got_elt_size = _obx_elf_default_got_elt_size,
      .attrs_section_type = SHT_GNU_ATTRIBUTES,
      .static_tls_alignment = 1,
      .feature_bits = elf_feature_bytes(0x78, vxworks ? 0x27 : 0x28, 0x2f),
      .spare_4 = 0,
  };
}

}  // namespace

namespace elf32_amigaos {

// The size passed is that of the PowerPC file data, so its extra fields have room, and the id is
// the same one the records give as private_data_id.
bool ppc_elf_mkobject(obx* aobx) {
  return obx_elf_allocate_object(aobx, sizeof(ppc_file_data), PPC32_ELF_DATA);
}

bool ppc_elf_object_p(obx* aobx) { return amigaos_backend.object_p(aobx); }

bool ppc_elf_set_private_flags(obx* aobx, uint32_t flags) {
  return amigaos_backend.set_private_flags(aobx, flags);
}

// A name other than this one gives 0, meaning no flag. The name goes straight to strcmp and must
// not be null.
uint64_t ppc_elf_lookup_section_flags(const char* flag_name) {
  return strcmp(flag_name, "SHF_PPC_VLE") == 0 ? SHF_PPC_VLE : 0;
}

bool ppc_elf_fake_sections(obx*, elf_internal_section_header* hdr, obx_section* sec) {
  if ((sec->flags & SEC_SORT_ENTRIES) != 0) hdr->sh_type = SHT_ORDERED;
  return true;
}

const elf_special_section* ppc_elf_get_sec_type_attr(obx* aobx, obx_section* sec) {
  return sec_type_attr(aobx, sec, ppc_special_rows, &ppc_alt_plt_row);
}

bool ppc_elf_section_from_shdr(obx* aobx, elf_internal_section_header* hdr, const char* name,
                               int shindex) {
  return section_from_shdr(aobx, hdr, name, shindex);
}

int ppc_elf_additional_program_headers(obx* aobx, obx_link_info*) {
  return amigaos_backend.additional_program_headers(aobx);
}

bool ppc_elf_amigaos_section_processing(obx* aobx, elf_internal_section_header* hdr) {
  return section_processing(aobx, hdr);
}

bool ppc_elf_amigaos_modify_segment_map(obx* aobx, obx_link_info*) {
  return modify_segment_map(aobx);
}

// The record stores plain function pointers with no object argument, so wrappers like this one tie
// each hook to its own back end.
void ppc_elf_amigaos_begin_write_processing(obx* aobx, obx_link_info* info) {
  amigaos_backend.begin_write_processing(aobx, info);
}

bool ppc_elf_amigaos_write_section(obx*, obx_link_info*, obx_section* sec, uint8_t*) {
  return amigaos_backend.write_section(sec);
}

// The bool argument has no effect here; the note is finished whatever its value.
void ppc_elf_amigaos_final_write_processing(obx* aobx, bool) {
  amigaos_backend.final_write_processing(aobx);
}

// These five work on the very list the merge uses, so calling init or finish between the begin and
// final write hooks would lose the collected words.
void apuinfo_list_init() { amigaos_backend.list_init(); }
void apuinfo_list_add(uint32_t word) { amigaos_backend.list_add(word); }
uint32_t apuinfo_list_length() { return amigaos_backend.list_length(); }
uint32_t apuinfo_list_element(uint32_t n) { return amigaos_backend.list_element(n); }
void apuinfo_list_finish() { amigaos_backend.list_finish(); }

// constinit makes the compiler reject the record if it cannot be built at compile time, yet leaves
// it writable at run time.
constinit elf_backend_record elf32_bed = ppc_record(amigaos_hooks, ELFOSABI_NONE, false);

}  // namespace elf32_amigaos

namespace elf32_ppc {

bool ppc_elf_object_p(obx* aobx) { return generic_backend.object_p(aobx); }

bool ppc_elf_set_private_flags(obx* aobx, uint32_t flags) {
  return generic_backend.set_private_flags(aobx, flags);
}

int ppc_elf_additional_program_headers(obx* aobx, obx_link_info*) {
  return generic_backend.additional_program_headers(aobx);
}

bool ppc_elf_section_processing(obx* aobx, elf_internal_section_header* hdr) {
  return section_processing(aobx, hdr);
}

bool ppc_elf_modify_segment_map(obx* aobx, obx_link_info*) { return modify_segment_map(aobx); }

// The generic, FreeBSD and VxWorks records all arrive here and share the one list in
// generic_backend.
void ppc_elf_begin_write_processing(obx* aobx, obx_link_info* info) {
  generic_backend.begin_write_processing(aobx, info);
}

bool ppc_elf_write_section(obx*, obx_link_info*, obx_section* sec, uint8_t*) {
  return generic_backend.write_section(sec);
}

void ppc_elf_final_write_processing(obx* aobx, bool) {
  generic_backend.final_write_processing(aobx);
}

// The same names exist in elf32_amigaos, but these reach a separate list; words added through one
// namespace are not seen by the other.
void apuinfo_list_init() { generic_backend.list_init(); }
void apuinfo_list_add(uint32_t word) { generic_backend.list_add(word); }
uint32_t apuinfo_list_length() { return generic_backend.list_length(); }
uint32_t apuinfo_list_element(uint32_t n) { return generic_backend.list_element(n); }
void apuinfo_list_finish() { generic_backend.list_finish(); }

// One record serves both byte orders.
constinit elf_backend_record elf32_bed = ppc_record(generic_hooks, ELFOSABI_NONE, false);
constinit elf_backend_record elf32_powerpc_fbsd_bed =
    ppc_record(generic_hooks, ELFOSABI_FREEBSD, false);
// The true argument selects the VxWorks hooks and the 12-byte GOT header. Its OS ABI stays
// ELFOSABI_NONE, and the set_osabi hook is left empty.
constinit elf_backend_record ppc_elf_vxworks_bed = ppc_record(generic_hooks, ELFOSABI_NONE, true);

}  // namespace elf32_ppc
