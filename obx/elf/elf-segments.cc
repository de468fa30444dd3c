// Segment plans and program headers.
//
// The plan decides which sections share a segment; the two position passes
// then follow it without second-guessing. Loaded segments come first: each
// starts at an offset congruent to its address modulo its alignment, and
// every section with file bytes sits at the same distance from the segment
// start in the file as in memory, so a loader can map the file directly.
// Sections outside every segment and the segments that are not loaded
// (notes, TLS, the stack marker) follow from what the first pass placed;
// so does the read-only-after-relocation segment a link asks for, which is
// a window on the PT_LOAD that holds its range and lists no sections.
//
// Thread-local sections without file bytes (.tbss) are laid over whatever
// follows them: they take no room in any segment but PT_TLS.
#include "obx/elf/elf-segments.h"

#include <libintl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-print.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/section.h"

namespace {

// The highest file offset and section size that place_load_segment accepts, the reach of a 32-bit
// offset field.
constexpr obx_vma largest_offset = 0xffffffff;

// Matches by prefix, so ".note" and ".note.ABI-tag" both count. The counting in
// get_program_header_size and the grouping in _obx_elf_map_sections_to_segments both go through
// this test.
bool is_loaded_note(const obx_section* sec) {
  return (sec->flags & SEC_LOAD) != 0 && sec->name != nullptr &&
         strncmp(sec->name, ".note", 5) == 0;
}

bool section_loaded(obx* aobx, const char* name) {
  const obx_section* sec = obx_get_section_by_name(aobx, name);
  return sec != nullptr && (sec->flags & SEC_LOAD) != 0;
}

// Loaded for the purpose of ordering and cutting: thread-local sections
// count as loaded even when they have no bytes.
bool loaded_or_tls(const obx_section* sec) {
  return (sec->flags & (SEC_LOAD | SEC_THREAD_LOCAL)) != 0;
}

// Null when the section carries no ELF data. Callers must cope with that, as sections may reach
// the layout without a section header.
elf_internal_section_header* header_of(obx_section* sec) {
  elf_section_info* info = elf_section_info_of(sec);
  return info != nullptr ? &info->header : nullptr;
}

// A loadable section without a header is taken to have bytes; only an explicit SHT_NOBITS says
// otherwise. A section without SEC_LOAD has none here, even if it has contents, which is why
// size_non_load_segment tests those separately.
bool has_file_bytes(obx_section* sec) {
  const elf_internal_section_header* hdr = header_of(sec);
  return (sec->flags & SEC_LOAD) != 0 && (hdr == nullptr || hdr->sh_type != SHT_NOBITS);
}

// .tbss: thread-local and without file bytes.
bool is_tbss(obx_section* sec) {
  return (sec->flags & SEC_THREAD_LOCAL) != 0 && !has_file_bytes(sec);
}

// The offset is kept twice, in the section header and in the section. Both must change together,
// since the second pass sizes segments from file_pos.
void set_file_position(obx_section* sec, file_ptr off) {
  elf_internal_section_header* hdr = header_of(sec);
  if (hdr != nullptr) hdr->sh_offset = off;
  sec->file_pos = off;
}

// Falls back to 1 when the back end names no page size. Every offset is congruent to every address
// modulo 1, so the alignment steps then move nothing.
obx_vma page_size_of(obx* aobx) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  return bed != nullptr && bed->max_page_size != 0 ? bed->max_page_size : 1;
}

// With an alignment of 0x1000, 0x1234 becomes 0x2000 and 0x2000 stays as it is. Alignments of 0
// and 1 return the value unchanged, which also keeps the remainder from dividing by zero.
obx_vma round_up(obx_vma value, obx_vma align) {
  if (align <= 1) return value;
  const obx_vma rest = value % align;
  return rest == 0 ? value : value + (align - rest);
}

obx_vma round_down(obx_vma value, obx_vma align) {
  return align <= 1 ? value : value - value % align;
}

bool plan_lists(const elf_segment_plan* m, const obx_section* sec) {
  for (uint32_t i = 0; i < m->count; ++i)
    if (m->sections[i] == sec) return true;
  return false;
}

bool in_any_plan(const elf_file_data* tdata, const obx_section* sec) {
  for (const elf_segment_plan* m = tdata->segment_map; m != nullptr; m = m->next)
    if (plan_lists(m, sec)) return true;
  return false;
}

// Room is made for count sections, but the count field stays zero: the caller sets it once the
// array is filled. The validity bits also start at zero, so the layout derives whatever the caller
// does not set. Null when allocation fails.
elf_segment_plan* new_plan(obx* aobx, uint64_t type, uint32_t count) {
  auto* m = static_cast<elf_segment_plan*>(obx_zalloc(aobx, elf_segment_plan_size(count)));
  if (m != nullptr) m->p_type = type;
  return m;
}

void sort_plan(elf_segment_plan* m) {
  std::sort(m->sections, m->sections + m->count,
            [](obx_section* a, obx_section* b) { return elf_sort_sections(&a, &b) < 0; });
}

// Reports the section, dumps the whole plan to standard error and sets the error code. It returns
// false so that a caller can fail with a single return statement.
bool report_not_in_segment(obx* aobx, obx_section* sec, uint32_t index, const elf_segment_plan* m) {
  _obx_error_handler(_obx_msg("%B: section `%A' can't be allocated in segment %d"), aobx, sec,
                     static_cast<int>(index));
  print_segment_map(m);
  obx_set_error(obx_error_bad_value);
  return false;
}

// Carried from plan to plan during the first pass. The offset only moves forward, so each segment
// placed at it begins behind the bytes already handed out.
struct load_state {
  obx* aobx;
  file_ptr phdr_end;  // end of the ELF header and the program header table
  file_ptr off;       // running file offset
};

// A PT_LOAD plan: the header fields, and every section's offset at the
// same distance from the segment start as its address.
bool place_load_segment(load_state* st, elf_segment_plan* m, elf_internal_program_header* p,
                        uint32_t index) {
  obx* aobx = st->aobx;
  const elf_internal_header* ehdr = &elf_file_data_of(aobx)->header;
  const obx_vma align = p->p_align != 0 ? p->p_align : 1;

  // A segment with the headers starts at a fixed offset, so its address is worked back from the
  // first section. The other branch does the reverse: the address is given and the offset moves to
  // suit it.
  if (m->holds_file_header || m->holds_program_headers) {
    p->p_offset = m->holds_file_header ? 0 : ehdr->e_phoff;
    const file_ptr header_end = m->holds_program_headers ? st->phdr_end : ehdr->e_ehsize;
    if (m->count != 0) {
      obx_section* first = m->sections[0];
      obx_vma lead = m->vaddr_offset;
      // No distance was preset, so derive one. With headers ending at 0xb4, a first section at
      // 0x80480c0 and 0x1000 alignment, the bias is 0xc and the lead 0xc0. The segment then starts
      // at 0x8048000, which agrees with file offset 0.
      if (lead == 0) {
        const auto end = static_cast<ufile_ptr>(header_end);
        lead = end + vma_page_aligned_bias(first->vma, end, align) -
               static_cast<ufile_ptr>(p->p_offset);
      }
      const auto header_room = static_cast<obx_vma>(header_end - p->p_offset);
      // The first section must lie beyond the headers, and neither its address nor its load
      // address may be smaller than the lead, or the subtractions below would wrap around. A
      // preset physical address makes the second test needless.
      if (lead < header_room || first->vma < lead || (!m->paddr_valid && first->lma < lead)) {
        _obx_error_handler(_obx_msg("%B: Not enough room for program headers, try linking with -N"),
                           aobx);
        obx_set_error(obx_error_bad_value);
        return false;
      }
      m->vaddr_offset = lead;
      p->p_vaddr = first->vma - lead;
      if (!m->paddr_valid) p->p_paddr = first->lma - lead;
    }
    // The headers count as the segment's first bytes. The section loop extends these sizes, and
    // its overlap check thereby protects the headers too.
    p->p_filesz = p->p_memsz = static_cast<uint64_t>(header_end - p->p_offset);
    if (m->headers_size == 0) m->headers_size = p->p_filesz;
  } else {
    // Moves the offset up to agree with the address. From 0x1234, with a start address of
    // 0x804a010 and 0x1000 alignment, the bias is 0xddc and the segment begins at 0x2010. A plan
    // without sections has no address to agree with.
    if (m->count != 0)
      st->off += static_cast<file_ptr>(
          vma_page_aligned_bias(p->p_vaddr, static_cast<ufile_ptr>(st->off), align));
    p->p_offset = st->off;
  }

  for (uint32_t i = 0; i < m->count; ++i) {
    obx_section* sec = m->sections[i];
    // A section before the segment, or so far past its start that its
    // offset would not fit a 32-bit file, cannot be placed.
    if (sec->vma < p->p_vaddr || sec->vma - p->p_vaddr > largest_offset - p->p_offset ||
        sec->size > largest_offset)
      return report_not_in_segment(aobx, sec, index, m);
    // The distance from the segment start, the same in the file and in memory. The check above
    // rules out a negative one, so the unsigned subtraction cannot wrap.
    const obx_vma rel = sec->vma - p->p_vaddr;
    const file_ptr file_end = p->p_offset + static_cast<file_ptr>(p->p_filesz);

    if (!m->flags_valid) {
      p->p_flags |= PF_R;
      if ((sec->flags & SEC_CODE) != 0) p->p_flags |= PF_X;
      if ((sec->flags & SEC_READONLY) == 0) p->p_flags |= PF_W;
    }

    // Gets a nominal offset at the current end of the file bytes and leaves both sizes alone, so
    // the next section may use the same addresses.
    if (is_tbss(sec)) {
      set_file_position(sec, file_end);
      continue;
    }

    // A segment has one physical start, so a loaded section cannot keep a load address at a
    // different distance from it. The section's own lma is rewritten and the change reported, but
    // the layout goes on.
    if ((sec->flags & SEC_LOAD) != 0) {
      const obx_vma expected = p->p_paddr + rel;
      if (sec->lma != expected) {
        _obx_error_handler(_obx_msg("%B: section %A lma %#lx adjusted to %#lx"), aobx, sec,
                           static_cast<unsigned long>(sec->lma),
                           static_cast<unsigned long>(expected));
        sec->lma = expected;
      }
    }

    // Sections must arrive in rising address order. For a segment at 0x1000 with 0x200 bytes so
    // far, a section at distance 0x300 has 0x100 zeros written from 0x1200 and lands at 0x1300. A
    // distance below 0x200 would overlap bytes already placed and fails.
    if (has_file_bytes(sec)) {
      const file_ptr want = p->p_offset + static_cast<file_ptr>(rel);
      if (want < file_end) return report_not_in_segment(aobx, sec, index, m);
      if (want > file_end &&
          !write_zeros(aobx, file_end, static_cast<obx_size_type>(want - file_end)))
        return false;
      set_file_position(sec, want);
      // Only sections with bytes extend the file size. If one follows a section without bytes, the
      // gap filled above covers that section's range too, so the mapping stays straight.
      p->p_filesz = rel + sec->size;
    } else {
      set_file_position(sec, file_end);
    }
    // Sections without file bytes still take up memory, which is how the memory size comes to
    // exceed the file size.
    p->p_memsz = std::max<uint64_t>(p->p_memsz, rel + sec->size);
  }

  // The maximum matters for a segment holding the headers: it starts at or near offset 0, and may
  // end before what was already placed.
  st->off = std::max(st->off, p->p_offset + static_cast<file_ptr>(p->p_filesz));
  return true;
}

// Sections of a segment that is not loaded and that no PT_LOAD holds
// (the notes of a core file) follow the loaded ones in plan order.
void place_unloaded_sections(load_state* st, const elf_file_data* tdata, elf_segment_plan* m) {
  for (uint32_t i = 0; i < m->count; ++i) {
    obx_section* sec = m->sections[i];
    // A section in a PT_LOAD gets its offset from that segment, whichever plan comes first in the
    // list. Placing it here as well would move it off its address and use up file space twice.
    bool held = false;
    for (const elf_segment_plan* l = tdata->segment_map; l != nullptr && !held; l = l->next)
      held = l->p_type == PT_LOAD && plan_lists(l, sec);
    if (held) continue;
    elf_internal_section_header* hdr = header_of(sec);
    if (hdr != nullptr) {
      st->off = _obx_elf_assign_file_position_for_section(hdr, st->off, true);
      sec->file_pos = hdr->sh_offset;
    } else {
      // Without a section header the alignment comes from the section itself: a power of 4 rounds
      // the offset up to a multiple of 16. The offset advances only if the section has file bytes.
      st->off = align_file_position(st->off, uint64_t{1} << sec->alignment_power);
      sec->file_pos = st->off;
      if (has_file_bytes(sec)) st->off += static_cast<file_ptr>(sec->size);
    }
  }
}

// The PT_LOAD that holds the program header table, or null.
const elf_internal_program_header* load_holding_headers(const elf_file_data* tdata) {
  // The counter must step over every plan, not just the PT_LOAD ones, because program header j
  // belongs to the plan at position j. The other walks over both lists depend on the same pairing.
  uint32_t j = 0;
  for (const elf_segment_plan* m = tdata->segment_map; m != nullptr; m = m->next, ++j)
    if (m->p_type == PT_LOAD && m->holds_program_headers) return &tdata->program_headers[j];
  return nullptr;
}

// A segment that is not loaded covers its sections, which are all placed.
void size_non_load_segment(const elf_file_data* tdata, elf_segment_plan* m,
                           elf_internal_program_header* p) {
  const elf_internal_header* ehdr = &tdata->header;
  // A plan without sections takes its place from the header table if it holds it, as PT_PHDR does.
  // Otherwise, as for the stack marker, offset and address remain as the first pass left them.
  if (m->count == 0) {
    if (m->holds_program_headers) {
      p->p_offset = ehdr->e_phoff;
      p->p_filesz = p->p_memsz = tdata->program_header_size;
      if (const elf_internal_program_header* l = load_holding_headers(tdata)) {
        // The table lies as far into the mapped segment in memory as in the file. With e_phoff 52
        // and a segment at offset 0 and address 0x8048000, its address is 0x8048034.
        const auto lead = static_cast<uint64_t>(ehdr->e_phoff - l->p_offset);
        p->p_vaddr = l->p_vaddr + lead;
        if (!m->paddr_valid) p->p_paddr = l->p_paddr + lead;
      }
    }
    if (m->size_valid) p->p_memsz = m->memory_size;
    if (!m->flags_valid && m->p_type == PT_PHDR) p->p_flags |= PF_R;
    return;
  }

  obx_section* first = m->sections[0];
  // Relies on the first section already having its final file position. The preset distance moves
  // the start back by as much as the first pass moved the address back, but not below offset 0.
  p->p_offset = first->file_pos - static_cast<file_ptr>(m->vaddr_offset);
  if (p->p_offset < 0) p->p_offset = 0;
  const bool tls_segment = m->p_type == PT_TLS;
  for (uint32_t i = 0; i < m->count; ++i) {
    obx_section* sec = m->sections[i];
    if (has_file_bytes(sec) && sec->file_pos >= p->p_offset)
      p->p_filesz = std::max<uint64_t>(
          p->p_filesz, static_cast<uint64_t>(sec->file_pos - p->p_offset) + sec->size);
    else if (!has_file_bytes(sec) && (sec->flags & SEC_HAS_CONTENTS) != 0 &&
             (sec->flags & SEC_ALLOC) == 0 && sec->file_pos >= p->p_offset)
      p->p_filesz = std::max<uint64_t>(
          p->p_filesz, static_cast<uint64_t>(sec->file_pos - p->p_offset) + sec->size);
    // Only PT_TLS makes room for .tbss. With .tdata at 0x1000 of size 0x10 and .tbss at 0x1010 of
    // size 0x20, its file size is 0x10 and its memory size 0x30.
    if ((sec->flags & SEC_ALLOC) != 0 && (tls_segment || !is_tbss(sec)) && sec->vma >= p->p_vaddr)
      p->p_memsz = std::max<uint64_t>(p->p_memsz, sec->vma - p->p_vaddr + sec->size);
    if (!m->flags_valid) {
      p->p_flags |= PF_R;
      if ((sec->flags & SEC_CODE) != 0) p->p_flags |= PF_X;
      if ((sec->flags & SEC_READONLY) == 0) p->p_flags |= PF_W;
    }
  }
  if (m->size_valid) p->p_memsz = m->memory_size;
}

bool wants_relro(const obx_link_info* info) {
  return info != nullptr && info->want_relro_segment;
}

// Whether a planned PT_LOAD's sections cover the link's whole
// read-only-after-relocation range; an empty range is held by none.
bool load_plan_holds_relro(const elf_segment_plan* m, const obx_link_info* info) {
  const obx_vma start = info->relro_range_start;
  const obx_vma end = info->relro_range_end;
  if (m->p_type != PT_LOAD || m->count == 0 || start >= end) return false;
  // Starting from the extremes lets the first section set both bounds. Sections at 0x3000 of size
  // 0x100 and at 0x3100 of size 0x200 span 0x3000 to 0x3300, which holds a range of 0x3000 to
  // 0x3200. Gaps between sections are not looked at.
  obx_vma low = ~obx_vma{0};
  obx_vma high = 0;
  for (uint32_t i = 0; i < m->count; ++i) {
    obx_section* sec = m->sections[i];
    const obx_size_type size = is_tbss(sec) ? 0 : sec->size;
    low = std::min(low, sec->vma);
    // The end is clamped to the highest address when the sum would wrap, since a wrapped end would
    // look like a low address and hide the section's reach.
    high = std::max(high, size > ~obx_vma{0} - sec->vma ? ~obx_vma{0} : sec->vma + size);
  }
  return low <= start && end <= high;
}

// The read-only-after-relocation segment is the part of the PT_LOAD that
// holds the link's range: the same file offset for the same address, and
// file bytes only as far as that segment has them. When no PT_LOAD holds
// the range any more (a back end split the one that did), the entry is
// left unused rather than pointing at bytes it does not cover.
void size_relro_segment(const elf_file_data* tdata, const obx_link_info* link,
                        elf_internal_program_header* p) {
  const obx_vma start = link->relro_range_start;
  const obx_vma end = link->relro_range_end;
  uint32_t j = 0;
  for (const elf_segment_plan* m = tdata->segment_map; m != nullptr; m = m->next, ++j) {
    if (m->p_type != PT_LOAD) continue;
    const elf_internal_program_header* l = &tdata->program_headers[j];
    // The order of the tests counts: once start is known to be at or above the segment and below
    // end, the subtraction cannot wrap. The comparison uses the memory size, so a range reaching
    // into zero-filled memory still qualifies.
    if (start >= end || start < l->p_vaddr || end - l->p_vaddr > l->p_memsz) continue;
    const obx_vma lead = start - l->p_vaddr;
    p->p_offset = l->p_offset + static_cast<file_ptr>(lead);
    p->p_vaddr = start;
    p->p_paddr = l->p_paddr + lead;
    p->p_memsz = end - start;
    // With 0x180 file bytes in the PT_LOAD, a lead of 0x100 and a range of 0x200, only 0x80 bytes
    // come from the file. A range starting past the file bytes gets none.
    p->p_filesz = l->p_filesz > lead ? std::min<uint64_t>(l->p_filesz - lead, p->p_memsz) : 0;
    return;
  }
  *p = elf_internal_program_header{};
  // The first pass already filled in type, flags and alignment, so the whole entry is cleared
  // first. It keeps its slot, because the table's size and the pairing with the plans are fixed by
  // now.
  p->p_type = PT_NULL;
}

// A link that defines __ehdr_start gets it pointed at the file header, in
// the first PT_LOAD that maps the headers. It is defined relative to that
// segment's first section, so that it moves with the output when that is
// loaded elsewhere.
void define_ehdr_start(const elf_file_data* tdata, obx_link_info* link) {
  if (link->hash == nullptr) return;
  obx_link_hash_symbol* h = obx_link_hash_lookup(link->hash, "__ehdr_start", false, false, true);
  if (h == nullptr || (h->kind != obx_link_hash_defined && h->kind != obx_link_hash_defweak))
    return;
  uint32_t j = 0;
  for (const elf_segment_plan* m = tdata->segment_map; m != nullptr; m = m->next, ++j) {
    if (m->p_type != PT_LOAD || !m->holds_file_header) continue;
    const elf_internal_program_header* p = &tdata->program_headers[j];
    // Subtracting the segment's offset gives the address at which file offset 0 is mapped, which
    // is where the ELF header sits.
    const obx_vma address = p->p_vaddr - static_cast<obx_vma>(p->p_offset);
    if (m->count != 0) {
      h->def_section = m->sections[0];
      // The header normally lies below the first section, so this unsigned difference wraps.
      // Adding the section's address back wraps again and gives the right result: 0x8048000 less
      // 0x80480c0 stands for minus 0xc0.
      h->def_value = address - m->sections[0]->vma;
    } else {
      h->def_section = obx_abs_section_ptr;
      h->def_value = address;
    }
    return;
  }
}

}  // namespace

uint32_t elf_segment_plan_count(const elf_file_data* tdata) {
  uint32_t n = 0;
  for (const elf_segment_plan* m = tdata->segment_map; m != nullptr; m = m->next) ++n;
  return n;
}

// An estimate made from the sections alone, so it can be used before a plan exists.
// _obx_elf_map_sections_to_segments needs it to decide whether the headers fit in the first
// segment, at a point where the number of segments is not yet known.
obx_size_type get_program_header_size(obx* aobx, obx_link_info* info) {
  // Text and data.
  obx_size_type segs = 2;
  if (section_loaded(aobx, ".interp")) segs += 2;  // PT_INTERP and PT_PHDR
  if (obx_get_section_by_name(aobx, ".dynamic") != nullptr) ++segs;
  if (wants_relro(info)) ++segs;
  const elf_file_data* tdata = elf_file_data_of(aobx);
  if (tdata != nullptr && tdata->stack_flags != 0) ++segs;
  if (section_loaded(aobx, ".eh_frame_hdr")) ++segs;

  for (const obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    if (!is_loaded_note(s)) continue;
    ++segs;
    // Notes of word alignment that follow each other share one segment.
    if (s->alignment_power == 2)
      while (s->next != nullptr && s->next->alignment_power == 2 && is_loaded_note(s->next))
        s = s->next;
  }
  // However many thread-local sections there are, they share one PT_TLS, so the first one found
  // settles it.
  for (const obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_THREAD_LOCAL) != 0) {
      ++segs;
      break;
    }
  }

  const elf_backend_record* bed = elf_backend_of(aobx);
  if (bed != nullptr && bed->additional_program_headers != nullptr) {
    const int extra = bed->additional_program_headers(aobx, info);
    // A back end returns -1 for failure. Added to an unsigned count it would quietly take one
    // segment away, so the run stops here instead.
    if (extra == -1) _obx_abort(elf_source_name, __LINE__, "get_program_header_size");
    segs += static_cast<obx_size_type>(extra);
  }
  return segs * sizeof(elf32_external_phdr);
}

elf_segment_plan* make_mapping(obx* aobx, obx_section** sections, uint32_t from, uint32_t to,
                               bool phdr) {
  elf_segment_plan* m = new_plan(aobx, PT_LOAD, to - from);
  if (m == nullptr) return nullptr;
  m->count = to - from;
  std::copy(sections + from, sections + to, m->sections);
  // Only a segment that begins with the first sorted section can have the headers in front of it.
  if (from == 0 && phdr) {
    m->holds_file_header = 1;
    m->holds_program_headers = 1;
  }
  return m;
}

elf_segment_plan* _obx_elf_make_dynamic_segment(obx* aobx, obx_section* dynsec) {
  elf_segment_plan* m = new_plan(aobx, PT_DYNAMIC, 1);
  if (m == nullptr) return nullptr;
  m->count = 1;
  m->sections[0] = dynsec;
  return m;
}

int elf_sort_sections(const void* arg1, const void* arg2) {
  const obx_section* a = *static_cast<obx_section* const*>(arg1);
  const obx_section* b = *static_cast<obx_section* const*>(arg2);
  // Load address comes first because segments are cut along it; the address in memory only breaks
  // ties.
  if (a->lma != b->lma) return a->lma < b->lma ? -1 : 1;
  if (a->vma != b->vma) return a->vma < b->vma ? -1 : 1;
  const bool a_loaded = loaded_or_tls(a);
  const bool b_loaded = loaded_or_tls(b);
  if (a_loaded != b_loaded) return a_loaded ? -1 : 1;
  // The smaller size goes first, so an empty section at 0x2000 precedes one of 0x40 bytes there.
  // The other way round, the empty one would start below the end of its predecessor at 0x2040 and
  // look like an overlap, forcing a new segment.
  if (a_loaded && a->size != b->size) return a->size < b->size ? -1 : 1;
  if (a->target_index != b->target_index) return a->target_index < b->target_index ? -1 : 1;
  // Keep the order total so that equal sections stay where they were.
  if (a->index != b->index) return a->index < b->index ? -1 : 1;
  return 0;
}

bool elf_modify_segment_map(obx* aobx, obx_link_info* info, bool remove_empty_load) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  // Walking a pointer to the link lets an emptied plan be cut out without tracking its
  // predecessor, even at the head. On removal the link itself stays put, so the plan that moved up
  // is examined next.
  elf_segment_plan** link = &tdata->segment_map;
  while (*link != nullptr) {
    elf_segment_plan* m = *link;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m->count; ++i) {
      obx_section* sec = m->sections[i];
      if ((sec->flags & SEC_EXCLUDE) != 0) continue;
      if (m->p_type == PT_LOAD && (sec->flags & SEC_ALLOC) == 0) continue;
      // Compacts the array in place, keeping the order. The write index never passes the read
      // index, so no section is overwritten before it has been looked at.
      m->sections[kept++] = sec;
    }
    m->count = kept;
    // A PT_LOAD with the program headers stays even without sections, since it still maps the
    // table that PT_PHDR describes.
    if (remove_empty_load && m->p_type == PT_LOAD && m->count == 0 && !m->holds_program_headers)
      *link = m->next;
    else
      link = &m->next;
  }

  const elf_backend_record* bed = elf_backend_of(aobx);
  if (bed != nullptr && bed->modify_segment_map != nullptr && !bed->modify_segment_map(aobx, info))
    return false;
  return true;
}

bool _obx_elf_map_sections_to_segments(obx* aobx, obx_link_info* info) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  // An existing plan is left untouched, so a copier's plan survives and repeated calls do nothing.
  if (tdata->segment_map != nullptr) return true;

  std::vector<obx_section*> sorted;
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next)
    if ((s->flags & SEC_ALLOC) != 0) sorted.push_back(s);
  std::sort(sorted.begin(), sorted.end(),
            [](obx_section* a, obx_section* b) { return elf_sort_sections(&a, &b) < 0; });
  const auto count = static_cast<uint32_t>(sorted.size());
  obx_section** sections = sorted.data();

  elf_segment_plan* first = nullptr;
  elf_segment_plan** tail = &first;
  // Adds a plan at the end of the list in constant time. It also turns a null plan into false, so
  // a failed allocation can be passed straight in.
  auto append = [&](elf_segment_plan* m) {
    if (m == nullptr) return false;
    *tail = m;
    tail = &m->next;
    return true;
  };

  // PT_PHDR and PT_INTERP are appended ahead of the first PT_LOAD because ELF requires both to
  // precede any loadable segment entry.
  obx_section* interp = obx_get_section_by_name(aobx, ".interp");
  if (interp != nullptr && (interp->flags & SEC_LOAD) != 0) {
    elf_segment_plan* m = new_plan(aobx, PT_PHDR, 0);
    if (!append(m)) return false;
    m->p_flags = PF_R;
    m->flags_valid = 1;
    m->holds_program_headers = 1;
    m = new_plan(aobx, PT_INTERP, 1);
    if (!append(m)) return false;
    m->count = 1;
    m->sections[0] = interp;
  }

  const obx_vma page = page_size_of(aobx);
  const bool demand_paged = (aobx->flags & OBX_DEMAND_PAGED) != 0;

  // The headers share the first page of the first segment only when they
  // fit below its first section in that page.
  bool phdr_in_segment = false;
  if (count != 0 && demand_paged) {
    obx_size_type phdr_size = tdata->program_header_size;
    // All bits set means that the table size has not been fixed yet; any other value is a size
    // already reserved and is used as it stands.
    if (phdr_size == ~obx_size_type{0}) phdr_size = get_program_header_size(aobx, info);
    phdr_size += tdata->header.e_ehsize != 0 ? tdata->header.e_ehsize : sizeof(elf32_external_ehdr);
    const obx_vma lma = sections[0]->lma;
    // With a page of 0x1000 and 0xb4 bytes of headers, a first section at 0x80480b4 just leaves
    // room, while one at 0x8048080 does not. Then the first segment goes without headers.
    phdr_in_segment = lma >= phdr_size && lma % page >= phdr_size % page;
  }

  uint32_t start = 0;
  bool writable = false;
  obx_section* last = nullptr;
  obx_size_type last_size = 0;
  uint32_t i = 0;
  for (; i < count; ++i) {
    obx_section* hdr = sections[i];
    bool new_segment = false;
    if (last != nullptr) {
      const obx_vma last_end = last->lma + last_size;
      // A program header has one physical and one virtual start, so sections whose two addresses
      // differ by another amount cannot share it.
      if (last->lma - last->vma != hdr->lma - hdr->vma)
        new_segment = true;
      else if (last_end < last->lma || hdr->lma < last_end)
        new_segment = true;
      else if (round_up(last_end, page) < round_up(hdr->lma, page))
        new_segment = true;
      else if (!loaded_or_tls(last) && loaded_or_tls(hdr))
        new_segment = true;
      else if (demand_paged && !writable && (hdr->flags & SEC_READONLY) == 0 &&
               round_down(last_end == 0 ? 0 : last_end - 1, page) != round_down(hdr->lma, page))
        new_segment = true;
      // The linker has the last word.
      if (info != nullptr && info->override_segment_assignment != nullptr)
        new_segment = info->override_segment_assignment(info, aobx, hdr, last, new_segment);
    }
    if (new_segment) {
      // Closes the segment before the current section, so the range is start up to but not
      // including i. The headers flag is then dropped, and the writable state starts afresh for
      // the new segment.
      if (!append(make_mapping(aobx, sections, start, i, phdr_in_segment))) return false;
      phdr_in_segment = false;
      start = i;
      writable = false;
    }
    if ((hdr->flags & SEC_READONLY) == 0) writable = true;
    last = hdr;
    // A .tbss counts as empty, or the section laid over it would seem to overlap and be cut off
    // into another segment.
    last_size = is_tbss(hdr) ? 0 : hdr->size;
  }
  // The last segment has no successor to close it, so it is added here. A lone .tbss is left out:
  // it takes no room in a PT_LOAD and is covered by PT_TLS.
  if (i > start && !(i - start == 1 && is_tbss(sections[start])))
    if (!append(make_mapping(aobx, sections, start, i, phdr_in_segment))) return false;

  obx_section* dynsec = obx_get_section_by_name(aobx, ".dynamic");
  if (dynsec != nullptr && (dynsec->flags & SEC_LOAD) != 0)
    if (!append(_obx_elf_make_dynamic_segment(aobx, dynsec))) return false;

  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    if (!is_loaded_note(s)) continue;
    uint32_t run = 1;
    if (s->alignment_power == 2) {
      // Counts the word-aligned notes that follow without a gap beyond padding to 4 bytes: after a
      // note of 0x22 bytes at 0x100, the next must be at 0x124. A larger gap would put bytes that
      // are not notes inside the segment.
      for (obx_section* prev = s; prev->next != nullptr; prev = prev->next, ++run) {
        obx_section* next = prev->next;
        if (!is_loaded_note(next) || next->alignment_power != 2 ||
            next->lma != round_up(prev->lma + prev->size, 4))
          break;
      }
    }
    elf_segment_plan* m = new_plan(aobx, PT_NOTE, run);
    if (!append(m)) return false;
    m->count = run;
    m->sections[0] = s;
    // The outer loop's own cursor moves along here, so the scan resumes behind the run and no note
    // lands in two segments.
    for (uint32_t k = 1; k < run; ++k) {
      s = s->next;
      m->sections[k] = s;
    }
  }

  uint32_t tls_count = 0;
  for (uint32_t k = 0; k < count; ++k)
    if ((sections[k]->flags & SEC_THREAD_LOCAL) != 0) ++tls_count;
  if (tls_count != 0) {
    elf_segment_plan* m = new_plan(aobx, PT_TLS, tls_count);
    if (!append(m)) return false;
    // Filled from the sorted list, so .tdata and .tbss keep their address order. The count must
    // match the loop above, which set the size of the array.
    for (uint32_t k = 0; k < count; ++k)
      if ((sections[k]->flags & SEC_THREAD_LOCAL) != 0) m->sections[m->count++] = sections[k];
    m->p_flags = PF_R;
    m->flags_valid = 1;
  }

  obx_section* eh_frame_hdr = obx_get_section_by_name(aobx, ".eh_frame_hdr");
  if (eh_frame_hdr != nullptr && (eh_frame_hdr->flags & SEC_LOAD) != 0) {
    elf_segment_plan* m = new_plan(aobx, PT_GNU_EH_FRAME, 1);
    if (!append(m)) return false;
    m->count = 1;
    m->sections[0] = eh_frame_hdr;
  }

  if (tdata->stack_flags != 0) {
    elf_segment_plan* m = new_plan(aobx, PT_GNU_STACK, 0);
    if (!append(m)) return false;
    m->p_flags = tdata->stack_flags;
    m->flags_valid = 1;
  }

  // Sized from the PT_LOAD that holds its range once that has its place.
  if (wants_relro(info)) {
    bool held = false;
    for (const elf_segment_plan* m = first; m != nullptr && !held; m = m->next)
      held = load_plan_holds_relro(m, info);
    if (held) {
      // Added only if some PT_LOAD covers the range at this point. The back end may still change
      // the plans below, so size_relro_segment searches again when it fills the entry in.
      elf_segment_plan* m = new_plan(aobx, PT_GNU_RELRO, 0);
      if (!append(m)) return false;
      m->p_flags = PF_R;
      m->flags_valid = 1;
    }
  }

  // The list must be on the file data before elf_modify_segment_map runs, since that works on it
  // there. The table size is taken last, as plans may have come or gone by then.
  tdata->segment_map = first;
  if (!elf_modify_segment_map(aobx, info, true)) return false;
  tdata->program_header_size = elf_segment_plan_count(tdata) * sizeof(elf32_external_phdr);
  return true;
}

elf_internal_program_header* _obx_elf_find_segment_containing_section(obx* aobx,
                                                                      obx_section* section) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  if (tdata == nullptr || tdata->program_headers == nullptr) return nullptr;
  uint32_t j = 0;
  // The first plan listing the section wins, and a section may be in several. In a plan built
  // here, .interp yields PT_INTERP and not its PT_LOAD. Before the layout there are no program
  // headers and the answer is null.
  for (const elf_segment_plan* m = tdata->segment_map; m != nullptr && j < tdata->header.e_phnum;
       m = m->next, ++j)
    if (plan_lists(m, section)) return &tdata->program_headers[j];
  return nullptr;
}

obx_vma vma_page_aligned_bias(obx_vma vma, ufile_ptr off, obx_vma maxpagesize) {
  if (maxpagesize == 0) return 0;
  // When off is above vma the unsigned difference wraps, which still gives the right remainder for
  // a power of two: 0x1010 and 0x1234 with 0x1000 pages yield 0xddc, and 0x1234 plus 0xddc is
  // 0x2010.
  return (vma - off) % maxpagesize;
}

void print_segment_map(const elf_segment_plan* m) {
  fflush(stdout);
  char buf[32];
  const char* pt = get_segment_type(m->p_type);
  // Types without a name are shown as a distance from the start of the processor or system range,
  // or else as a plain hexadecimal number.
  if (pt == nullptr) {
    if (m->p_type >= PT_LOPROC && m->p_type <= PT_HIPROC)
      snprintf(buf, sizeof buf, "LOPROC+%7.7x", static_cast<unsigned>(m->p_type - PT_LOPROC));
    else if (m->p_type >= PT_LOOS && m->p_type <= PT_HIOS)
      snprintf(buf, sizeof buf, "LOOS+%7.7x", static_cast<unsigned>(m->p_type - PT_LOOS));
    else
      snprintf(buf, sizeof buf, "%8.8x", static_cast<unsigned>(m->p_type));
    pt = buf;
  }
  fprintf(stderr, "%s:", pt);
  for (uint32_t j = 0; j < m->count; ++j) fprintf(stderr, " %s", m->sections[j]->name);
  putc('\n', stderr);
}

bool assign_file_positions_for_load_sections(obx* aobx, obx_link_info* link) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  elf_internal_header* ehdr = &tdata->header;
  const elf_class_info* cls = elf_class_of(aobx);

  // Builds a plan only outside a link. During a link, an absent plan means an output without
  // segments, and the layout goes on with an empty table.
  if (tdata->segment_map == nullptr && link == nullptr &&
      !_obx_elf_map_sections_to_segments(aobx, link))
    return false;

  const uint32_t alloc = elf_segment_plan_count(tdata);
  ehdr->e_phoff = alloc != 0 ? cls->header_size : 0;
  ehdr->e_phentsize = alloc != 0 ? cls->program_header_size : 0;
  ehdr->e_phnum = alloc;
  if (tdata->program_header_size == ~obx_size_type{0})
    tdata->program_header_size = uint64_t{alloc} * cls->program_header_size;
  // The reserved table may be larger than the plan needs but must hold all of it and be a whole
  // number of entries, since section offsets start right behind it.
  if (tdata->program_header_size < uint64_t{alloc} * cls->program_header_size ||
      tdata->program_header_size % cls->program_header_size != 0)
    obx_assert(elf_source_name, __LINE__);

  load_state st{aobx, 0, 0};
  st.phdr_end = static_cast<file_ptr>(cls->header_size + tdata->program_header_size);
  st.off = st.phdr_end;
  // Without segments there is no table to allocate, and the remaining sections follow directly
  // from here.
  if (alloc == 0) {
    tdata->next_file_position = st.off;
    return true;
  }

  // Sized for the reserved room, not just the planned segments. _obx_elf_write_program_headers
  // writes that many entries, and the zeroed surplus goes out as PT_NULL.
  const uint64_t table_entries =
      std::max<uint64_t>(alloc, tdata->program_header_size / cls->program_header_size);
  auto* phdrs = static_cast<elf_internal_program_header*>(
      obx_zalloc2(aobx, table_entries, sizeof(elf_internal_program_header)));
  if (phdrs == nullptr) return false;
  tdata->program_headers = phdrs;

  const obx_vma page = page_size_of(aobx);
  const bool core = aobx->format == OBX_FORMAT_CORE;
  uint32_t j = 0;
  for (elf_segment_plan* m = tdata->segment_map; m != nullptr; m = m->next, ++j) {
    elf_internal_program_header* p = &phdrs[j];
    // place_load_segment needs address order, and the first section sets each segment's start. The
    // notes of a core file are exempt and keep the order of the plan.
    if (m->count > 1 && !(core && m->p_type == PT_NOTE)) sort_plan(m);

    if (m->p_type == PT_DYNAMIC && m->count != 0 && strcmp(m->sections[0]->name, ".dynamic") != 0) {
      _obx_error_handler(
          _obx_msg("%B: The first section in the PT_DYNAMIC segment is not the .dynamic section"), aobx);
      obx_set_error(obx_error_bad_value);
      return false;
    }

    p->p_type = m->p_type;
    p->p_flags = m->p_flags;
    if (m->count != 0) {
      obx_section* first = m->sections[0];
      // Provisional for a PT_LOAD holding the headers: there place_load_segment sets the start
      // again once it knows the distance to the first section.
      p->p_vaddr = first->vma - m->vaddr_offset;
      p->p_paddr = m->paddr_valid ? m->p_paddr : first->lma - m->vaddr_offset;
    } else if (m->paddr_valid) {
      p->p_paddr = m->p_paddr;
    }

    if (m->align_valid) {
      p->p_align = m->p_align;
    } else if (m->p_type == PT_LOAD && (aobx->flags & OBX_DEMAND_PAGED) != 0) {
      p->p_align = page;
    } else {
      // Otherwise the strictest section decides: alignment powers of 2 and 4 give 16. An empty
      // segment other than a PT_LOAD starts from 0, which ELF reads as no alignment, and PT_PHDR
      // takes the alignment of the file class.
      uint64_t largest = m->count != 0 || m->p_type == PT_LOAD ? 1 : 0;
      for (uint32_t i = 0; i < m->count; ++i)
        largest = std::max<uint64_t>(largest, uint64_t{1} << m->sections[i]->alignment_power);
      if (m->p_type == PT_PHDR) largest = uint64_t{1} << cls->file_align_log2;
      p->p_align = largest;
    }

    if (m->p_type == PT_LOAD) {
      if (!place_load_segment(&st, m, p, j)) return false;
    } else {
      place_unloaded_sections(&st, tdata, m);
    }
  }

  tdata->next_file_position = st.off;
  return true;
}

bool assign_file_positions_for_non_load_sections(obx* aobx, obx_link_info* link) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  const obx_vma page = page_size_of(aobx);
  file_ptr off = tdata->next_file_position;

  // Starts at 1 because entry 0 of an ELF section header table is the reserved null entry.
  for (uint32_t i = 1; i < tdata->section_count; ++i) {
    elf_internal_section_header* hdr = tdata->section_headers[i];
    obx_section* sec = hdr->section;
    if (sec != nullptr && in_any_plan(tdata, sec)) continue;
    // Allocated sections that no segment lists still get an offset agreeing with their address.
    // Only those with a size draw the warning, as an empty one loses nothing by not being loaded.
    if (sec != nullptr && (hdr->sh_flags & SHF_ALLOC) != 0) {
      if (hdr->sh_size != 0)
        _obx_error_handler(_obx_msg("%B: warning: allocated section `%s' not in segment"), aobx,
                           sec->name != nullptr ? sec->name : "*unknown*");
      const obx_vma align =
          (aobx->flags & OBX_DEMAND_PAGED) != 0 ? page : std::max<uint64_t>(hdr->sh_addralign, 1);
      off += static_cast<file_ptr>(
          vma_page_aligned_bias(hdr->sh_addr, static_cast<ufile_ptr>(off), align));
      off = _obx_elf_assign_file_position_for_section(hdr, off, false);
      continue;
    }
    // Relocation sections without a section of their own, the symbol table, its index extension
    // and the string table get no room here. An offset of -1 marks them as not yet placed.
    if (((hdr->sh_type == SHT_REL || hdr->sh_type == SHT_RELA) && sec == nullptr) ||
        i == tdata->symtab_index || i == tdata->symtab_shndx_index || i == tdata->strtab_index) {
      hdr->sh_offset = -1;
      continue;
    }
    off = _obx_elf_assign_file_position_for_section(hdr, off, true);
  }
  tdata->next_file_position = off;

  // Runs after every section has its offset, because these segments are measured from their
  // sections' file positions and from the finished PT_LOAD headers.
  uint32_t j = 0;
  for (elf_segment_plan* m = tdata->segment_map; m != nullptr; m = m->next, ++j) {
    if (m->p_type == PT_LOAD) continue;
    elf_internal_program_header* p = &tdata->program_headers[j];
    // An empty PT_GNU_RELRO without a preset size can only come from a link's range, so there has
    // to be a link to read it from. A plan that lists sections or has a size is measured like the
    // others.
    if (m->p_type == PT_GNU_RELRO && m->count == 0 && !m->size_valid) {
      if (link == nullptr)
        _obx_abort(elf_source_name, __LINE__, "assign_file_positions_for_non_load_sections");
      size_relro_segment(tdata, link, p);
      continue;
    }
    size_non_load_segment(tdata, m, p);
  }
  if (link != nullptr) define_ehdr_start(tdata, link);
  return true;
}

bool _obx_elf_write_program_headers(obx* aobx) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_class_info* cls = elf_class_of(aobx);
  // A file without segments has no table, and that counts as success.
  if (tdata->program_headers == nullptr || tdata->header.e_phnum == 0) return true;
  // Counts the reserved entries rather than e_phnum, so that unused ones are written as well and
  // the room up to the first section is filled.
  const auto count = static_cast<unsigned>(tdata->program_header_size / cls->program_header_size);
  return obx_seek(aobx, tdata->header.e_phoff, SEEK_SET) == 0 &&
         cls->write_out_phdrs(aobx, tdata->program_headers, count) == 0;
}
