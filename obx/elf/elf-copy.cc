// Copying ELF-private data between files.
//
// A copier makes each output section from an input section and points the
// input's output_section at it. The program headers of the input then
// become the output's segment plan: when every section kept its address,
// size and alignment the plan mirrors the input header for header, so the
// copy loads exactly like the original; otherwise the plan is rebuilt from
// the input segments and the sections' new addresses.
//
// Which sections lie in a segment is decided from the input's own section
// headers: by file offset for sections with file bytes, by address for
// allocated ones. Thread-local sections without bytes (.tbss) belong only
// to PT_TLS; they occupy no address space in the other segments.
#include "obx/elf/elf-copy.h"

#include <libintl.h>

#include <algorithm>
#include <vector>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-segments.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

// Union of the ELF ranges for OS-specific flags (0x0ff00000) and processor-specific flags
// (0xf0000000). These bits have no generic equivalent, so they are carried over by mask.
constexpr uint64_t os_and_processor_flags = 0xfff00000;

// Null for a section without ELF section info; callers must test for that.
const elf_internal_section_header* header_of(const obx_section* sec) {
  const elf_section_info* info = elf_section_info_of(sec);
  return info != nullptr ? &info->header : nullptr;
}

// Whether an input section lies in an input segment.
bool section_in_segment(const elf_internal_section_header* hdr,
                        const elf_internal_program_header* p) {
  const bool tls = (hdr->sh_flags & SHF_TLS) != 0;
  const bool nobits = hdr->sh_type == SHT_NOBITS;
  const bool alloc = (hdr->sh_flags & SHF_ALLOC) != 0;

  // The type decides which sections qualify before any range is compared. PT_NULL and PT_PHDR hold
  // no sections. PT_NOTE also takes unallocated SHT_NOTE sections, which then face only the file
  // range test below, as they have no address.
  switch (p->p_type) {
    case PT_NULL:
    case PT_PHDR:
      return false;
    case PT_TLS:
      if (!tls) return false;
      break;
    case PT_NOTE:
      if (!alloc && hdr->sh_type != SHT_NOTE) return false;
      break;
    default:
      if (tls && nobits) return false;
      if (!alloc) return false;
      break;
  }

  const uint64_t size = hdr->sh_size;
  // The offset is subtracted first and the size compared with what remains, so huge values cannot
  // wrap as off + size could. With p_filesz 0x100, a section of 0x20 bytes at distance 0xf0 is
  // outside, because only 0x10 bytes remain.
  if (!nobits) {
    const auto off = static_cast<uint64_t>(hdr->sh_offset);
    const auto start = static_cast<uint64_t>(p->p_offset);
    if (off < start) return false;
    const uint64_t d = off - start;
    if (d > p->p_filesz || size > p->p_filesz - d) return false;
    // An empty section at the very end belongs to what follows.
    if (size == 0 && d == p->p_filesz && p->p_filesz != 0) return false;
  }
  // An allocated section with file bytes has to pass both range tests; .bss, having no bytes, is
  // placed by address alone. An empty section at the end address is again left to what follows,
  // unless the segment itself has no memory.
  if (alloc) {
    if (hdr->sh_addr < p->p_vaddr) return false;
    const uint64_t d = hdr->sh_addr - p->p_vaddr;
    if (d > p->p_memsz || size > p->p_memsz - d) return false;
    if (size == 0 && d == p->p_memsz && p->p_memsz != 0) return false;
  }
  return true;
}

// Tests an input section by its original header, so the answer does not change when the copier
// moves or resizes the output section.
bool in_segment(const obx_section* isec, const elf_internal_program_header* p) {
  const elf_internal_section_header* hdr = header_of(isec);
  return hdr != nullptr && section_in_segment(hdr, p);
}

// A dropped section (null osec) counts as changed, so removing anything from a segment leads to a
// rebuilt plan. Flags and load address must match too, not just address, size and alignment.
bool same_layout(const obx_section* isec, const obx_section* osec) {
  return osec != nullptr && osec->flags == isec->flags && osec->vma == isec->vma &&
         osec->lma == isec->lma && osec->size == isec->size &&
         osec->alignment_power == isec->alignment_power;
}

// elf_sort_sections is a three-way comparison on pointers to section pointers; the lambda turns it
// into the strict "less" that std::sort requires.
void sort_sections(std::vector<obx_section*>* secs) {
  std::sort(secs->begin(), secs->end(),
            [](obx_section* a, obx_section* b) { return elf_sort_sections(&a, &b) < 0; });
}

// Makes one plan with room for its section list at the end, or returns null when allocation fails.
// The memory starts zeroed, so next, the header marks and vaddr_offset stay 0 until the caller
// sets them. The callers pass output sections, already sorted.
elf_segment_plan* plan_of(obx* aobx, const elf_internal_program_header* p,
                          const std::vector<obx_section*>& secs) {
  const auto count = static_cast<uint32_t>(secs.size());
  auto* m = static_cast<elf_segment_plan*>(obx_zalloc(aobx, elf_segment_plan_size(count)));
  if (m == nullptr) return nullptr;
  m->p_type = p->p_type;
  m->p_flags = p->p_flags;
  m->flags_valid = 1;
  m->p_paddr = p->p_paddr;
  m->paddr_valid = 1;
  m->p_align = p->p_align;
  m->align_valid = 1;
  // A PT_GNU_RELRO size is fixed by the input rather than by the listed sections. Only the
  // mirroring path gets here with this type, since the rebuild turns such headers into PT_NULL
  // first.
  if (p->p_type == PT_GNU_RELRO) {
    m->memory_size = p->p_memsz;
    m->size_valid = 1;
  }
  m->count = count;
  std::copy(secs.begin(), secs.end(), m->sections);
  return m;
}

// File and program headers that an input segment covers.
struct header_cover {
  bool file_header;
  bool program_headers;
};

// Both kinds of header count only when they lie wholly in the segment's file bytes. With e_ehsize
// 52, e_phoff 52 and three entries of 32 bytes, a segment at offset 0 needs p_filesz of at least
// 52 + 96 = 148 to cover both. Testing phoff <= end first keeps end - phoff from wrapping.
header_cover covered_headers(const elf_internal_header* ehdr,
                             const elf_internal_program_header* p) {
  header_cover c{false, false};
  const auto start = static_cast<uint64_t>(p->p_offset);
  const uint64_t end = start + p->p_filesz;
  c.file_header = start == 0 && p->p_filesz >= ehdr->e_ehsize;
  const uint64_t table = uint64_t{ehdr->e_phnum} * ehdr->e_phentsize;
  const auto phoff = static_cast<uint64_t>(ehdr->e_phoff);
  c.program_headers = ehdr->e_phnum != 0 && phoff >= start && phoff <= end && table <= end - phoff;
  return c;
}

// Replaces the output's whole plan and sizes its program header table to match, one entry per
// plan: three plans give 3 * 32 = 96 bytes. Callers install only a finished list, so a failure
// halfway leaves the previous plan in place.
void install(obx* oobx, elf_segment_plan* first) {
  elf_file_data* out = elf_file_data_of(oobx);
  out->segment_map = first;
  uint64_t n = 0;
  for (const elf_segment_plan* m = first; m != nullptr; m = m->next) ++n;
  out->program_header_size = n * sizeof(elf32_external_phdr);
}

}  // namespace

// A segment map already present is kept, so a plan made by an earlier call is not built twice.
// Group sections are adjusted in either case; the null argument says that a dropped section is one
// whose output_section is null.
bool _obx_elf_copy_private_header_data(obx* iobx, obx* oobx) {
  if (!is_elf_descriptor(iobx) || !is_elf_descriptor(oobx)) return true;
  const elf_file_data* in = elf_file_data_of(iobx);
  if (elf_file_data_of(oobx)->segment_map == nullptr && in->program_headers != nullptr &&
      in->header.e_phnum != 0 && !copy_private_obx_data(iobx, oobx))
    return false;
  return _obx_elf_fixup_group_sections(iobx, nullptr);
}

// Chooses between mirroring and rebuilding the plan. The output_section pointers must be set and
// the output sections must have their final addresses and sizes, as the choice compares them with
// the input. Files that are not ELF, or have no program headers, succeed with nothing done.
bool copy_private_obx_data(obx* iobx, obx* oobx) {
  if (!is_elf_descriptor(iobx) || !is_elf_descriptor(oobx)) return true;
  const elf_file_data* in = elf_file_data_of(iobx);
  if (in->program_headers == nullptr || in->header.e_phnum == 0) return true;
  const elf_backend_record* bed = elf_backend_of(oobx);
  const bool same_vector = iobx->target == oobx->target;

  // Mirroring needs the same target vector on both sides. A target with paddr_to_zero goes to the
  // rebuild even when no section changed.
  if (same_vector && (bed == nullptr || !bed->feature_bits.paddr_to_zero)) {
    bool unchanged = true;
    // Counts the input sections that lie in at least one segment, each once however many segments
    // hold it.
    uint32_t met = 0;
    for (obx_section* s = iobx->sections; s != nullptr && unchanged; s = s->next) {
      bool in_some = false;
      for (uint32_t i = 0; i < in->header.e_phnum && unchanged; ++i) {
        if (!in_segment(s, &in->program_headers[i])) continue;
        in_some = true;
        unchanged = same_layout(s, s->output_section);
      }
      const elf_internal_section_header* hdr = header_of(s);
      const bool allocated = hdr != nullptr && (hdr->sh_flags & SHF_ALLOC) != 0;
      if (in_some) ++met;
      // An allocated section that is copied but lay in no segment would
      // need a segment of its own.
      else if (allocated && s->output_section != nullptr && s->size != 0 &&
               (s->flags & SEC_THREAD_LOCAL) == 0)
        unchanged = false;
    }
    // Sections added by the copier have no input section to give them away in the loop above, so
    // they are found by counting: five sections met but six allocated in the output means one has
    // no segment yet. Fewer is fine, because met also includes empty sections and unallocated
    // notes.
    uint32_t allocated_out = 0;
    for (const obx_section* o = oobx->sections; o != nullptr; o = o->next)
      if ((o->flags & SEC_ALLOC) != 0 && o->size != 0) ++allocated_out;
    if (unchanged && allocated_out <= met) return copy_elf_program_header(iobx, oobx);
  }

  // The largest PT_LOAD alignment stands for the page size the input was built with. If the input
  // uses 0x10000 and the record says 0x1000, the record's value is changed before the rebuild. The
  // setting goes by target name, so it is not limited to this output file.
  if (same_vector && bed != nullptr) {
    obx_vma maxpagesize = 0;
    for (uint32_t i = 0; i < in->header.e_phnum; ++i) {
      const elf_internal_program_header& p = in->program_headers[i];
      if (p.p_type == PT_LOAD) maxpagesize = std::max<obx_vma>(maxpagesize, p.p_align);
    }
    if (maxpagesize != 0 && maxpagesize != bed->max_page_size)
      obx_emul_set_maxpagesize(oobx->target->name, maxpagesize);
  }
  return rewrite_elf_program_header(iobx, oobx);
}

// Makes exactly one plan per input header, in the same order and including PT_NULL entries, so the
// number of headers stays the same. Suitable only after copy_private_obx_data has found the layout
// unchanged.
bool copy_elf_program_header(obx* iobx, obx* oobx) {
  const elf_file_data* in = elf_file_data_of(iobx);
  const elf_internal_header* ehdr = &in->header;
  elf_segment_plan* first = nullptr;
  elf_segment_plan** tail = &first;
  bool program_headers_taken = false;

  for (uint32_t i = 0; i < ehdr->e_phnum; ++i) {
    const elf_internal_program_header* p = &in->program_headers[i];
    std::vector<obx_section*> secs;
    for (obx_section* s = iobx->sections; s != nullptr; s = s->next)
      if (s->output_section != nullptr && in_segment(s, p)) secs.push_back(s->output_section);
    sort_sections(&secs);

    elf_segment_plan* m = plan_of(oobx, p, secs);
    if (m == nullptr) return false;
    const header_cover c = covered_headers(ehdr, p);
    m->holds_file_header = c.file_header;
    // Only the first PT_LOAD that covers the program header table is marked as holding it. Other
    // types, which describe bytes that a PT_LOAD may map as well, are marked whenever they cover
    // it.
    if (c.program_headers && (p->p_type != PT_LOAD || !program_headers_taken)) {
      m->holds_program_headers = 1;
      if (p->p_type == PT_LOAD) program_headers_taken = true;
    }
    if (m->holds_file_header || m->holds_program_headers)
      m->headers_size =
          (m->holds_file_header ? ehdr->e_ehsize : 0) +
          (m->holds_program_headers ? uint64_t{ehdr->e_phnum} * ehdr->e_phentsize : 0);
    // Keeps the gap between segment start and first section. With p_vaddr 0x8000 and the first
    // section at 0x8094 it is 0x94, or 148 bytes, just the room for a 52-byte file header and
    // three 32-byte entries. A first section below p_vaddr would wrap the subtraction, so the
    // offset then stays 0.
    if (m->count != 0 && m->sections[0]->vma >= p->p_vaddr)
      m->vaddr_offset = m->sections[0]->vma - p->p_vaddr;
    *tail = m;
    tail = &m->next;
  }
  install(oobx, first);
  return true;
}

// Works on a private copy of the headers in three passes: give PT_INTERP an address, merge
// overlapping loads, then make plans. The order matters, because the last pass finds sections by
// the addresses and ranges that the first two settle.
bool rewrite_elf_program_header(obx* iobx, obx* oobx) {
  const elf_file_data* in = elf_file_data_of(iobx);
  const elf_internal_header* ehdr = &in->header;
  // The marks live in the input sections and may be left from an earlier call; a stale one would
  // keep its section out of every PT_LOAD.
  for (obx_section* s = iobx->sections; s != nullptr; s = s->next) s->segment_mark = 0;

  std::vector<elf_internal_program_header> phdrs(in->program_headers,
                                                 in->program_headers + ehdr->e_phnum);
  // Taken before the PT_INTERP pass, which may itself store a physical address that was not in the
  // input.
  bool any_paddr = false;
  for (const elf_internal_program_header& p : phdrs)
    if (p.p_paddr != 0) any_paddr = true;

  // A PT_INTERP with zero addresses would fail the address test for an allocated section at its
  // real address and end up empty. The section at the same file offset supplies the addresses;
  // without a match they stay 0.
  for (elf_internal_program_header& p : phdrs) {
    if (p.p_type != PT_INTERP || p.p_vaddr != 0 || p.p_paddr != 0) continue;
    for (const obx_section* s = iobx->sections; s != nullptr; s = s->next) {
      const elf_internal_section_header* hdr = header_of(s);
      if (hdr != nullptr && hdr->sh_offset == p.p_offset) {
        p.p_vaddr = s->vma;
        p.p_paddr = s->lma;
        break;
      }
    }
  }

  // Overlapping loadable segments would place sections twice.
  for (size_t i = 0; i < phdrs.size(); ++i) {
    elf_internal_program_header& a = phdrs[i];
    if (a.p_type == PT_GNU_RELRO) a.p_type = PT_NULL;
    if (a.p_type != PT_LOAD) continue;
    for (size_t j = i + 1; j < phdrs.size(); ++j) {
      elf_internal_program_header& b = phdrs[j];
      if (b.p_type != PT_LOAD) continue;
      // Ranges are half open, so segments that only touch stay separate. [0x1000, 0x3000) and
      // [0x2000, 0x4000) become [0x1000, 0x4000) with p_memsz 0x3000. The ends are computed anew
      // for each pair because a may have grown in an earlier round.
      const obx_vma a_end = a.p_vaddr + a.p_memsz;
      const obx_vma b_end = b.p_vaddr + b.p_memsz;
      if (b.p_vaddr >= a_end || a.p_vaddr >= b_end) continue;
      const obx_vma start = std::min(a.p_vaddr, b.p_vaddr);
      const obx_vma end = std::max(a_end, b_end);
      // The file range becomes the span of both, including any gap: 0x800 bytes at 0x1000 and
      // 0x400 bytes at 0x2000 give p_filesz 0x1400.
      const file_ptr off_start = std::min(a.p_offset, b.p_offset);
      const file_ptr off_end = std::max(a.p_offset + static_cast<file_ptr>(a.p_filesz),
                                        b.p_offset + static_cast<file_ptr>(b.p_filesz));
      a.p_paddr = std::min(a.p_paddr, b.p_paddr);
      a.p_vaddr = start;
      a.p_memsz = end - start;
      a.p_offset = off_start;
      a.p_filesz = static_cast<uint64_t>(off_end - off_start);
      a.p_flags |= b.p_flags;
      a.p_align = std::max(a.p_align, b.p_align);
      // The merged header is only marked here; the planning loop skips PT_NULL, so nothing is
      // erased while indices are in use.
      b.p_type = PT_NULL;
    }
  }

  elf_segment_plan* first = nullptr;
  elf_segment_plan** tail = &first;
  bool program_headers_taken = false;
  for (const elf_internal_program_header& p : phdrs) {
    if (p.p_type == PT_NULL) continue;
    std::vector<obx_section*> secs;
    for (obx_section* s = iobx->sections; s != nullptr; s = s->next) {
      if (s->output_section == nullptr || !in_segment(s, &p)) continue;
      // The first PT_LOAD that contains a section claims it. Other types do not look at the mark,
      // so a section can be listed in PT_DYNAMIC or PT_TLS as well as in its load segment.
      if (p.p_type == PT_LOAD) {
        if (s->segment_mark) continue;
        s->segment_mark = 1;
      }
      secs.push_back(s->output_section);
    }
    sort_sections(&secs);

    if (p.p_type == PT_LOAD && secs.empty())
      _obx_error_handler(
          _obx_msg("%B: warning: Empty loadable segment detected, is this intentional ?\n"), iobx);

    // A loadable segment whose sections no longer keep their distances
    // in load addresses is cut where they stop doing so.
    size_t begin = 0;
    bool first_piece = true;
    // Runs at least once, so a segment without sections still gets a plan with a count of 0.
    do {
      // A piece takes its first section unconditionally, which guarantees progress. Sections at
      // vma 0x1000, 0x2000 and 0x3000 with lma 0x1000, 0x2000 and 0x8000 give two pieces: the
      // third is 0x2000 away in vma but 0x7000 away in lma. Other segment types are never cut.
      size_t end = begin + (secs.empty() ? 0 : 1);
      if (p.p_type == PT_LOAD)
        while (end < secs.size() &&
               secs[end]->lma - secs[begin]->lma == secs[end]->vma - secs[begin]->vma &&
               secs[end]->lma >= secs[begin]->lma)
          ++end;
      else
        end = secs.size();
      std::vector<obx_section*> piece(secs.begin() + static_cast<std::ptrdiff_t>(begin),
                                      secs.begin() + static_cast<std::ptrdiff_t>(end));
      elf_segment_plan* m = plan_of(oobx, &p, piece);
      if (m == nullptr) return false;
      // Physical addresses follow the sections that moved, unless the
      // input left them all 0.
      m->paddr_valid = !any_paddr || piece.empty();

      // Headers sit at the start of a segment, so only its first piece can hold them.
      if (first_piece) {
        const header_cover c = covered_headers(ehdr, &p);
        const uint64_t headers =
            (c.file_header ? ehdr->e_ehsize : 0) +
            (c.program_headers ? uint64_t{ehdr->e_phnum} * ehdr->e_phentsize : 0);
        // The headers stay in the segment only while the first section
        // still leaves room for them below it.
        const bool room = m->count == 0 || (m->sections[0]->vma >= p.p_vaddr &&
                                            m->sections[0]->vma - p.p_vaddr >= headers);
        // With 148 bytes of headers, a first section moved to p_vaddr + 0x40 leaves only 64, and
        // neither header is kept. Once one PT_LOAD holds the program headers, later ones get no
        // file header either.
        if (room && (p.p_type != PT_LOAD || !program_headers_taken)) {
          m->holds_file_header = c.file_header;
          m->holds_program_headers = c.program_headers;
          if (c.program_headers && p.p_type == PT_LOAD) program_headers_taken = true;
          if (c.file_header || c.program_headers) {
            m->headers_size = headers;
            // Set only when headers are kept, unlike in the mirrored plan; otherwise the offset
            // stays 0.
            if (m->count != 0) m->vaddr_offset = m->sections[0]->vma - p.p_vaddr;
          }
        }
      }
      *tail = m;
      tail = &m->next;
      first_piece = false;
      begin = end;
    } while (begin < secs.size());
  }
  install(oobx, first);
  return true;
}

// Passes on what generic section flags cannot express. link is null for a plain copy; a final link
// differs from a copy or a relocatable link in how it treats types and groups.
bool _obx_elf_init_private_section_data(obx* iobx, obx_section* isec, obx* oobx, obx_section* osec,
                                        obx_link_info* link) {
  if (!is_elf_descriptor(iobx) || !is_elf_descriptor(oobx)) return true;
  elf_section_info* oinfo = elf_section_info_of(osec);
  elf_section_info* iinfo = elf_section_info_of(isec);
  if (oinfo == nullptr || iinfo == nullptr) {
    obx_assert(elf_source_name, __LINE__);
    return true;
  }
  elf_internal_section_header* ohdr = &oinfo->header;
  const elf_internal_section_header* ihdr = &iinfo->header;

  const bool final_link = link != nullptr && !link->relocatable;
  constexpr uint32_t link_only = SEC_RELOC | SEC_LINK_ONCE | SEC_LINK_DUPLICATES;
  // The type is inherited only when the output has none and its flags still agree, so a section
  // whose nature was changed does not get a stale type. A final link ignores the link-only flags:
  // if just SEC_RELOC differs, the masked difference is 0 and the type is copied.
  if (ohdr->sh_type == SHT_NULL &&
      (osec->flags == isec->flags ||
       (final_link && ((osec->flags ^ isec->flags) & ~link_only) == 0)))
    ohdr->sh_type = ihdr->sh_type;

  ohdr->sh_flags |= ihdr->sh_flags & os_and_processor_flags;

  // Group membership survives a copy or relocatable link, unless the linker made the group itself.
  // next_in_group is copied as it stands and so still leads to input sections, whose
  // output_section gives the output side.
  const obx_section* group = iinfo->group_section;
  if ((link == nullptr || link->relocatable) &&
      !(group != nullptr && (group->flags & SEC_LINKER_CREATED) != 0)) {
    ohdr->sh_flags |= ihdr->sh_flags & SHF_GROUP;
    oinfo->next_in_group = iinfo->next_in_group;
    oinfo->group_name = iinfo->group_name;
  }

  if ((ihdr->sh_flags & SHF_LINK_ORDER) != 0) {
    ohdr->sh_flags |= SHF_LINK_ORDER;
    oinfo->linked_to = iinfo->linked_to;
  }
  osec->use_rela = isec->use_rela;
  return true;
}

// Adds the header fields that only a copy may keep, then leaves the rest to the shared routine
// with a null link.
bool _obx_elf_copy_private_section_data(obx* iobx, obx_section* isec, obx* oobx,
                                        obx_section* osec) {
  if (!is_elf_descriptor(iobx) || !is_elf_descriptor(oobx)) return true;
  elf_section_info* oinfo = elf_section_info_of(osec);
  const elf_section_info* iinfo = elf_section_info_of(isec);
  if (oinfo == nullptr || iinfo == nullptr) {
    obx_assert(elf_source_name, __LINE__);
    return true;
  }
  oinfo->header.sh_entsize = iinfo->header.sh_entsize;
  // In these types sh_info is a count or a symbol index. Elsewhere it may be a section number, as
  // in relocation sections, which need not hold in the output, so it is not copied.
  switch (iinfo->header.sh_type) {
    case SHT_SYMTAB:
    case SHT_DYNSYM:
    case SHT_GNU_verdef:
    case SHT_GNU_verneed:
      oinfo->header.sh_info = iinfo->header.sh_info;
      break;
    default:
      break;
  }
  return _obx_elf_init_private_section_data(iobx, isec, oobx, osec, nullptr);
}

// Brings groups into line after sections were dropped. discarded is the output_section value that
// marks a dropped section: null for a copier, or a particular section otherwise.
bool _obx_elf_fixup_group_sections(obx* iobx, obx_section* discarded) {
  if (!is_elf_descriptor(iobx)) return true;
  for (obx_section* isec = iobx->sections; isec != nullptr; isec = isec->next) {
    const elf_section_info* ginfo = elf_section_info_of(isec);
    if (ginfo == nullptr || ginfo->header.sh_type != SHT_GROUP) continue;
    const bool group_dropped = isec->output_section == discarded;

    obx_size_type removed = 0;
    obx_section* const first = ginfo->next_in_group;
    obx_section* s = first;
    // A broken circle must not keep the walk going for ever.
    for (uint32_t steps = 0; s != nullptr && steps <= iobx->section_count; ++steps) {
      const bool member_dropped = s->output_section == discarded;
      if (!member_dropped && group_dropped) {
        elf_section_info* oinfo = elf_section_info_of(s->output_section);
        if (oinfo != nullptr && s->output_section->owner != nullptr &&
            s->output_section->owner->target != nullptr &&
            s->output_section->owner->target->flavour == obx_target_elf_flavour) {
          // The member outlives its group, so the output must not claim membership of a group that
          // is no longer there.
          oinfo->header.sh_flags &= ~SHF_GROUP;
          oinfo->group_name = nullptr;
        }
      } else if (member_dropped && !group_dropped) {
        // Each member takes one 32-bit word in the group section. A flag word and three members
        // make 16 bytes; dropping one member leaves 12.
        removed += 4;
      }
      const elf_section_info* info = elf_section_info_of(s);
      s = info != nullptr ? info->next_in_group : nullptr;
      if (s == first) break;
    }

    if (removed == 0) continue;
    if (discarded != nullptr) {
      // The original size is saved once and later calls subtract from it, so repeating the call
      // with the same members dropped gives 12 again rather than 8.
      if (isec->raw_size == 0) isec->raw_size = isec->size;
      isec->size = isec->raw_size >= removed ? isec->raw_size - removed : 0;
    } else if (isec->output_section != nullptr) {
      // In a copy, the output section shrinks and the input section keeps its size.
      obx_section* out = isec->output_section;
      out->size = out->size >= removed ? out->size - removed : 0;
    }
  }
  return true;
}

// Handles absolute symbols that carry a nonzero section index, as happens when they refer to a
// symbol or string table. Such an index is valid only in the input, so it is replaced by a mark
// naming the table's role.
bool _obx_elf_copy_private_symbol_data(obx* iobx, obx_symbol* isym, obx* oobx, obx_symbol* osym) {
  if (!is_elf_descriptor(iobx) || !is_elf_descriptor(oobx)) return true;
  auto is_elf_symbol = [](const obx_symbol* sym) {
    return sym != nullptr && is_elf_descriptor(sym->owner);
  };
  // Each symbol's own owner is checked as well, because elf_symbol_of is meaningful only for
  // symbols of an ELF descriptor.
  if (!is_elf_symbol(isym) || !is_elf_symbol(osym)) return true;
  const elf_symbol_record* irec = elf_symbol_of(isym);
  if (isym->section == nullptr || !obx_is_abs_section(isym->section) ||
      irec->internal.st_shndx == 0)
    return true;

  const elf_file_data* in = elf_file_data_of(iobx);
  const uint32_t shndx = irec->internal.st_shndx;
  // An index that matches no table, such as SHN_ABS, goes through unchanged. Zero was ruled out
  // above, so it cannot match a table whose index is 0.
  uint32_t mark = shndx;
  if (shndx == in->symtab_index)
    mark = mark_symtab;
  else if (shndx == in->dynsymtab_index)
    mark = mark_dynsymtab;
  else if (shndx == in->strtab_index)
    mark = mark_strtab;
  else if (shndx == in->shstrtab_index)
    mark = mark_shstrtab;
  else if (shndx == in->symtab_shndx_index)
    mark = mark_symtab_shndx;
  elf_symbol_of(osym)->internal.st_shndx = mark;
  return true;
}
