// Writing the edited .eh_frame sections and .eh_frame_hdr.
#include "obx/link/eh-frame-hdr.h"

#include <libiberty/hashtab.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

// Lays out edited .eh_frame sections and writes the .eh_frame_hdr that lets an unwinder find an
// FDE by code address. The strip step settles whether a header and its search table are wanted,
// and the discard step then fixes the header's size. Writing a section copies its kept entries to
// their new offsets, patches the values that depend on position and appends address pairs to an
// array in the link hash table's eh_info. The header writer sorts that array, so it must run after
// the sections are written, and it emits the table only when the array is full.
bool encoding_is_signed(uint32_t encoding) { return (encoding & DW_EH_PE_signed) != 0; }

// The address of a link symbol that is defined, else 0.
obx_vma defined_address(const elf_link_hash_symbol* h) {
  if (h == nullptr) return 0;
  const obx_link_hash_symbol& r = h->root;
  if (r.kind != obx_link_hash_defined && r.kind != obx_link_hash_defweak) return 0;
  const obx_section* s = r.def_section;
  obx_vma base = 0;
  // Without an output section the base stays 0 and the result is def_value alone.
  if (s != nullptr && s->output_section != nullptr)
    base = s->output_section->vma + s->output_offset;
  return r.def_value + base;
}

// Kept apart from defined_address because a defined symbol may have address 0, which that function
// also returns for an undefined one.
bool symbol_defined(const elf_link_hash_symbol* h) {
  return h != nullptr &&
         (h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak);
}

// Rewrites the augmentation of a kept CIE at out[start, start + out_size):
// room for added letters and data, and encodings made pc-relative.
void rewrite_cie(obx* aobx, const obx_section* sec, eh_frame_entry* ent, uint8_t* out,
                 uint32_t ptr_size) {
  uint8_t* const start = out + ent->new_offset;
  uint8_t* const end = start + ent->size;
  // The copied input bytes stop at end; limit is where the edited entry stops, and inserted bytes
  // must fit between the two.
  const uint8_t* const limit = start + size_of_output_cie_fde(ent, ptr_size);
  uint32_t action = (ent->make_relative ? 1 : 0) | (ent->u.cie.make_lsda_relative ? 2 : 0) |
                    (ent->u.cie.per_encoding_relative ? 4 : 0);
  const uint32_t extra_string = extra_augmentation_string_bytes(ent);
  const uint32_t extra_data = extra_augmentation_data_bytes(ent);

  // Length, id and version.
  uint8_t* buf = start + 9;
  uint8_t* aug = buf;
  const void* nul = buf < end ? std::memchr(buf, 0, end - buf) : nullptr;
  if (nul == nullptr) {
    OBX_FAIL();
    return;
  }
  buf = static_cast<uint8_t*>(const_cast<void*>(nul)) + 1;
  const uint8_t* cbuf = buf;
  // The three LEB128 values are the code alignment, data alignment and return address column. An
  // "eh" augmentation puts another field ahead of them, so skipping three values would not reach
  // the augmentation data.
  if (std::strcmp(reinterpret_cast<char*>(aug), "eh") == 0 ||
      !skip_leb128(&cbuf, end) || !skip_leb128(&cbuf, end) || !skip_leb128(&cbuf, end)) {
    OBX_FAIL();
    return;
  }
  buf = const_cast<uint8_t*>(cbuf);
  if (*aug == 'z') {
    // The augmentation data length is taken to be one byte.
    if (buf >= end) {
      OBX_FAIL();
      return;
    }
    *buf++ += static_cast<uint8_t>(extra_data);
    // Stepping past 'z' keeps it the first letter when an 'R' is inserted below.
    ++aug;
  }
  if (extra_string + extra_data != 0) {
    if (end + extra_string + extra_data > limit) {
      OBX_FAIL();
      return;
    }
    // The tail has to move first, or the second move could overwrite it. The tail shifts by both
    // extras, while the letters, alignment values and any length byte shift by extra_string alone.
    // That opens one gap at aug for letters and another at buf for data. With 2 extra letters and
    // 2 extra data bytes, the instructions move by 4 and the alignment values by 2.
    std::memmove(buf + extra_string + extra_data, buf, end - buf);
    std::memmove(aug + extra_string, aug, buf - aug);
    buf += extra_string;
  }
  const uint8_t* const data_end = end + extra_string + extra_data;
  // The new length byte does not count itself, so extra_data of 2 stores a length of 1.
  if (ent->add_augmentation_size) {
    *aug++ = 'z';
    *buf++ = static_cast<uint8_t>(extra_data - 1);
  }
  // The new letter and its encoding byte both go in front of the existing ones, which keeps
  // letters and data in matching order. Clearing bit 1 stops the loop below from looking for
  // another 'R' to change.
  if (ent->u.cie.add_fde_encoding) {
    OBX_ASSERT((action & 1) != 0);
    *aug++ = 'R';
    *buf++ = make_pc_relative(DW_EH_PE_absptr, ptr_size);
    action &= ~1u;
  }

  // Walks letters and data in step: aug names the item and buf points at its bytes. Bits 1, 2 and
  // 4 stand for pending work on 'R', 'L' and 'P', and the walk stops once they are clear, so later
  // letters go unread. Reaching the terminating zero with work pending falls into the default case
  // and fails.
  while (action != 0) {
    if (buf >= data_end) {
      OBX_FAIL();
      return;
    }
    switch (*aug++) {
      case 'L':
        if ((action & 2) != 0) {
          OBX_ASSERT(*buf == ent->lsda_encoding);
          *buf = make_pc_relative(*buf, ptr_size);
          action &= ~2u;
        }
        ++buf;
        break;
      case 'P': {
        if (ent->u.cie.make_per_encoding_relative) *buf = make_pc_relative(*buf, ptr_size);
        const uint8_t per_encoding = *buf++;
        const uint32_t per_width = get_DW_EH_PE_width(per_encoding, ptr_size);
        OBX_ASSERT(per_width != 0);
        OBX_ASSERT(((per_encoding & 0x70) == DW_EH_PE_pcrel) ==
                   (ent->u.cie.per_encoding_relative != 0));
        if (per_width == 0) return;
        // Alignment is counted from the start of the section buffer, not of the entry: with width
        // 4, offset 0x15 becomes 0x18.
        if ((per_encoding & 0x70) == DW_EH_PE_aligned)
          buf = out + ((buf - out + per_width - 1) / per_width * per_width);
        if (buf + per_width > data_end) {
          OBX_FAIL();
          return;
        }
        if ((action & 4) != 0) {
          obx_vma value = read_value(aobx, buf, per_width, encoding_is_signed(per_encoding));
          // An absolute pointer becomes relative by subtracting the output address of its own
          // field. One that was already pc-relative is corrected for the field's move: going from
          // entry offset 0x80 to 0x60 with 2 inserted bytes moves the field back by 0x1e, so the
          // value grows by 0x1e.
          if (ent->u.cie.make_per_encoding_relative) {
            value -= sec->output_section->vma + sec->output_offset + (buf - out);
          } else {
            value += obx_vma{ent->offset} - ent->new_offset;
            value -= extra_string + extra_data;
          }
          write_value(aobx, buf, value, per_width);
          action &= ~4u;
        }
        buf += per_width;
        break;
      }
      case 'R':
        if ((action & 1) != 0) {
          OBX_ASSERT(*buf == ent->fde_encoding);
          *buf = make_pc_relative(*buf, ptr_size);
          action &= ~1u;
        }
        ++buf;
        break;
      case 'S':
        break;
      default:
        OBX_FAIL();
        return;
    }
  }
}

}  // namespace

// An absolute pointer has no explicit width, so it first gets a signed format of ptr_size bytes;
// the distance may be negative and the field must keep its size. For 4 bytes 0x00 becomes 0x1b,
// for 8 bytes 0x1c. The mask leaves out the indirect bit 0x80, which is carried through. Other
// formats just gain the pcrel bit.
uint8_t make_pc_relative(uint8_t encoding, uint32_t ptr_size) {
  if ((encoding & 0x7f) == DW_EH_PE_absptr) {
    switch (ptr_size) {
      case 2:
        encoding |= DW_EH_PE_signed | DW_EH_PE_udata2;
        break;
      case 4:
        encoding |= DW_EH_PE_sdata4;
        break;
      case 8:
        encoding |= DW_EH_PE_signed | DW_EH_PE_udata8;
        break;
      default:
        break;
    }
  }
  return encoding | DW_EH_PE_pcrel;
}

bool _obx_elf_write_section_eh_frame(obx* output, obx_link_info* info, obx_section* sec,
                                     uint8_t* contents) {
  eh_frame_section_info* sec_info = nullptr;
  // Without parsed entry information there is nothing to edit by, and the section goes out as it
  // came in.
  if (sec->info_kind == 3 && sec->format_data != nullptr)
    sec_info = static_cast<eh_frame_section_info*>(elf_section_info_of(sec)->sec_info);
  elf_link_hash_table* htab = elf_hash_table(info);
  if (sec_info == nullptr || htab == nullptr)
    return obx_set_section_contents(output, sec->output_section, contents, sec->output_offset,
                                    sec->size);

  obx* input = sec->owner;
  const elf_backend_record* bed = elf_backend_of(input);
  const uint32_t ptr_size = bed != nullptr && bed->eh_frame_address_size != nullptr
                                ? bed->eh_frame_address_size(input, sec)
                                : 0;
  if (ptr_size == 0) {
    OBX_FAIL();
    return obx_set_section_contents(output, sec->output_section, contents, sec->output_offset,
                                    sec->size);
  }
  eh_frame_hdr_state* hdr_info = &htab->eh_info;
  // Allocated by the first section written and shared by the later ones, which continue at
  // array_count. If allocation fails the sections are still written, and the header goes out
  // without its table.
  if (hdr_info->table && hdr_info->array == nullptr)
    hdr_info->array = static_cast<eh_frame_array_entry*>(
        std::calloc(hdr_info->fde_count != 0 ? hdr_info->fde_count : 1,
                    sizeof(eh_frame_array_entry)));
  eh_frame_array_entry* const array = hdr_info->array;

  // The edited section is built in a buffer of its own: it may be larger
  // than the input (added augmentations), and the bytes past each entry
  // are its DW_CFA_nop padding.
  const uint64_t out_size = sec->size;
  auto* out = static_cast<uint8_t*>(std::calloc(out_size != 0 ? out_size : 1, 1));
  if (out == nullptr) return false;
  for (uint32_t i = 0; i < sec_info->count; ++i) {
    const eh_frame_entry* ent = &sec_info->entries[i];
    if (ent->removed) continue;
    const uint64_t need = size_of_output_cie_fde(ent, ptr_size);
    // Both ranges are checked before copying: the edited length against the output buffer and the
    // input length against the original section.
    if (uint64_t{ent->new_offset} + need > out_size ||
        uint64_t{ent->offset} + ent->size > sec_info->original_size) {
      OBX_FAIL();
      continue;
    }
    std::memcpy(out + ent->new_offset, contents + ent->offset, ent->size);
  }

  const obx_vma osec_vma = sec->output_section->vma;
  for (uint32_t i = 0; i < sec_info->count; ++i) {
    eh_frame_entry* ent = &sec_info->entries[i];
    if (ent->removed) continue;
    const uint32_t out_len = size_of_output_cie_fde(ent, ptr_size);
    if (uint64_t{ent->new_offset} + out_len > out_size) continue;
    uint8_t* const start = out + ent->new_offset;
    // An entry of 4 bytes is just a length field, the terminator that ends the frame data. It is
    // already copied and has no further fields to patch.
    if (ent->size == 4) {
      OBX_ASSERT(i == sec_info->count - 1);
      continue;
    }
    // The length field does not count itself: an entry of 24 bytes stores 20.
    output->target->data_put32(out_len - 4, start);

    if (ent->is_cie) {
      if (ent->make_relative || ent->u.cie.make_lsda_relative || ent->u.cie.per_encoding_relative)
        rewrite_cie(output, sec, ent, out, ptr_size);
      continue;
    }

    // The CIE used may lie in another input section, so its new_offset has to be paired with that
    // section's output_offset.
    eh_frame_entry* cie = ent->u.fde.fde_cie;
    const obx_section* cie_sec =
        cie != nullptr && !cie->removed ? cie->u.cie.cie_link.section : sec;
    const obx_vma cie_new = cie != nullptr ? cie->new_offset : 0;
    // An FDE stores the distance from this field back to its CIE. For an FDE at 0x40 in a section
    // placed at 0x100, with the CIE at 0 of the output section, that is 0x144.
    output->target->data_put32(
        (obx_vma{ent->new_offset} + sec->output_offset + 4) - (cie_new + cie_sec->output_offset),
        start + 4);

    uint8_t* buf = start + 8;
    const uint32_t width = get_DW_EH_PE_width(ent->fde_encoding, ptr_size);
    // The entry must hold the 8 bytes of length and CIE pointer plus the start location and range,
    // so at least 16 bytes for width 4. An FDE skipped here adds nothing to the array.
    if (width == 0 || 8 + 2 * uint64_t{width} > ent->size) {
      OBX_FAIL();
      continue;
    }
    // From here value is what gets stored back, while address is the absolute start location for
    // the search table. A zero is left as it is, since adjusting it would turn it into a
    // real-looking address.
    obx_vma value = read_value(output, buf, width, encoding_is_signed(ent->fde_encoding));
    obx_vma address = value;
    if (value != 0) {
      switch (ent->fde_encoding & 0x70) {
        case DW_EH_PE_textrel:
          // No text base is added here, so address would not be absolute; hence the assertion that
          // no table is being built.
          OBX_ASSERT(array == nullptr);
          break;
        case DW_EH_PE_datarel: {
          const obx_architecture arch = obx_get_arch(output);
          if (arch == 57) {
            const obx_vma gp = elf_file_data_of(output)->gp_value;
            OBX_ASSERT(gp != 0);
            address += gp;
          } else {
            if (arch != 9 && arch != 53)
              info->callbacks->einfo(
                  _obx_msg("%P: DW_EH_PE_datarel unspecified for this architecture.\n"));
            // Without a GOT symbol the address adds nothing.
            const elf_link_hash_symbol* got = htab->got_symbol;
            if (arch == 9 || arch == 53) OBX_ASSERT(symbol_defined(got));
            address += defined_address(got);
          }
          break;
        }
        case DW_EH_PE_pcrel:
          // The input value is relative to the old place, so address uses the old offset and value
          // absorbs the move. With the section at 0x1000, offset 0x40, new offset 0x20 and value
          // 0x500, address is 0x1548 and value becomes 0x520; 0x1028 + 0x520 gives 0x1548 again.
          value += obx_vma{ent->offset} - ent->new_offset;
          address += osec_vma + sec->output_offset + ent->offset + 8;
          break;
        default:
          break;
      }
      // Goes with the encoding change rewrite_cie makes for 'R': the CIE and its FDEs must switch
      // to pc-relative together. The 8 skips the length and CIE pointer, giving the address of the
      // location field.
      if (ent->make_relative) value -= osec_vma + sec->output_offset + ent->new_offset + 8;
      write_value(output, buf, value, width);
    }

    if (array != nullptr && hdr_info->array_count < hdr_info->fde_count) {
      // Sums can carry past 32 bits; cutting them back keeps the sort order right, so 0x100001000
      // is filed as 0x1000.
      if (ptr_size == 4) address &= 0xffffffffu;
      array[hdr_info->array_count].initial_loc = address;
      array[hdr_info->array_count].fde = osec_vma + sec->output_offset + ent->new_offset;
      ++hdr_info->array_count;
    }

    // lsda_offset counts from the byte after the CIE pointer, hence the added 8. A zero pointer
    // means the function has no LSDA and must stay zero.
    if ((ent->lsda_encoding & 0x70) == DW_EH_PE_pcrel ||
        (cie != nullptr && cie->u.cie.make_lsda_relative)) {
      const uint32_t lsda_width = get_DW_EH_PE_width(ent->lsda_encoding, ptr_size);
      if (lsda_width != 0 && 8 + uint64_t{ent->lsda_offset} + lsda_width <= ent->size) {
        buf = start + 8 + ent->lsda_offset;
        value = read_value(output, buf, lsda_width, encoding_is_signed(ent->lsda_encoding));
        if (value != 0) {
          if ((ent->lsda_encoding & 0x70) == DW_EH_PE_pcrel)
            value += obx_vma{ent->offset} - ent->new_offset;
          else if (cie->u.cie.make_lsda_relative)
            value -= osec_vma + sec->output_offset + ent->new_offset + 8 + ent->lsda_offset;
          write_value(output, buf, value, lsda_width);
        }
      }
    } else if (ent->add_augmentation_size) {
      // A zero augmentation data length after the location and range.
      buf = start + 8 + 2 * width;
      // An augmentation starting with 'z' requires a length in the FDE too. The instructions move
      // up one byte to make room; for width 4 they go from offset 16 to 17.
      std::memmove(buf + 1, buf, ent->size - (8 + 2 * width));
      *buf = 0;
    }

    // set_loc[0] holds the count and the following elements the operand positions, measured from 8
    // bytes into the input entry. These DW_CFA_set_loc operands use the FDE encoding, so they need
    // the same correction as the start location, plus the inserted bytes: moving from 0x40 to 0x20
    // with 1 extra byte adds 0x1f.
    if (ent->set_loc != nullptr) {
      const uint32_t extra = extra_augmentation_string_bytes(ent) +
                             extra_augmentation_data_bytes(ent);
      const obx_vma new_pos = obx_vma{ent->new_offset} + 8 + extra;
      for (uint32_t n = 1; n <= ent->set_loc[0]; ++n) {
        // The operand's place in the edited entry, behind any byte
        // inserted above.
        const uint64_t at = 8 + uint64_t{extra} + ent->set_loc[n];
        if (at + width > out_len) {
          OBX_FAIL();
          continue;
        }
        buf = start + at;
        value = read_value(output, buf, width, encoding_is_signed(ent->fde_encoding));
        if (value == 0) continue;
        if ((ent->fde_encoding & 0x70) == DW_EH_PE_pcrel)
          value += obx_vma{ent->offset} + 8 - new_pos;
        if (ent->make_relative)
          value -= osec_vma + sec->output_offset + new_pos + ent->set_loc[n];
        write_value(output, buf, value, width);
      }
    }
  }

  if (sec->size % ptr_size != 0) {
    std::free(out);
    _obx_abort(__FILE__, __LINE__, "_obx_elf_write_section_eh_frame");
  }
  const bool ok =
      obx_set_section_contents(output, sec->output_section, out, sec->output_offset, sec->size);
  std::free(out);
  return ok;
}

bool _obx_elf_eh_frame_present(obx_link_info* info) {
  obx_section* eh = obx_get_section_by_name(info->output_obx, ".eh_frame");
  if (eh == nullptr) return false;
  // Input sections of 8 bytes or less, such as a lone terminator, do not count as frame data.
  for (obx* in = info->input_obxs; in != nullptr; in = in->link_next)
    for (obx_section* s = in->sections; s != nullptr; s = s->next)
      if (s->output_section == eh && s->size > 8) return true;
  return false;
}

// Clearing hdr_sec is what turns the later sizing and writing steps into no-ops. The table flag
// set otherwise is read when the header is sized and when the array is allocated, so this has to
// run before both.
bool _obx_elf_maybe_strip_eh_frame_hdr(obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return true;
  eh_frame_hdr_state* hdr_info = &htab->eh_info;
  if (hdr_info->hdr_sec == nullptr) return true;
  if ((hdr_info->hdr_sec->output_section != nullptr &&
       obx_is_abs_section(hdr_info->hdr_sec->output_section)) ||
      !info->build_eh_frame_hdr || !_obx_elf_eh_frame_present(info)) {
    hdr_info->hdr_sec->flags |= SEC_EXCLUDE;
    hdr_info->hdr_sec = nullptr;
    return true;
  }
  hdr_info->table = 1;
  return true;
}

bool _obx_elf_discard_section_eh_frame_hdr(obx* output, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  eh_frame_hdr_state* hdr_info = &htab->eh_info;
  // The pointer is cleared after deletion so that another call cannot delete the table twice.
  if (hdr_info->cies != nullptr) {
    htab_delete(hdr_info->cies);
    hdr_info->cies = nullptr;
  }
  obx_section* sec = hdr_info->hdr_sec;
  if (sec == nullptr) return false;
  sec->size = eh_frame_hdr_header_size;
  // Four bytes for the count and eight per FDE: 3 FDEs add 28 bytes. fde_count must be final by
  // now, because the writer drops a table that outgrows this size.
  if (hdr_info->table) sec->size += 4 + uint64_t{hdr_info->fde_count} * 8;
  if (is_elf_descriptor(output)) elf_file_data_of(output)->eh_frame_hdr_section = sec;
  return true;
}

// Compares rather than subtracts, because the difference of two addresses may not fit in an int.
int vma_compare(const void* a, const void* b) {
  const auto* p = static_cast<const eh_frame_array_entry*>(a);
  const auto* q = static_cast<const eh_frame_array_entry*>(b);
  if (p->initial_loc > q->initial_loc) return 1;
  if (p->initial_loc < q->initial_loc) return -1;
  return 0;
}

bool _obx_elf_write_section_eh_frame_hdr(obx* output, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return true;
  eh_frame_hdr_state* hdr_info = &htab->eh_info;
  obx_section* sec = hdr_info->hdr_sec;
  if (sec == nullptr) return true;

  const uint64_t table_size = 4 + uint64_t{hdr_info->fde_count} * 8;
  // A table that does not fit the size given at discarding is left out.
  const bool complete = hdr_info->array != nullptr &&
                        hdr_info->array_count == hdr_info->fde_count &&
                        sec->size >= eh_frame_hdr_header_size + table_size;
  const uint64_t size = eh_frame_hdr_header_size + (complete ? table_size : 0);
  // Whatever the section holds beyond what is written stays zero.
  const uint64_t alloc = std::max<uint64_t>(size, sec->size);
  auto* contents = static_cast<uint8_t*>(std::calloc(alloc, 1));
  if (contents == nullptr) return false;
  obx_section* eh_frame = obx_get_section_by_name(output, ".eh_frame");
  if (eh_frame == nullptr) {
    std::free(contents);
    return false;
  }

  contents[0] = 1;
  obx_vma encoded = 0;
  const elf_backend_record* bed = elf_backend_of(output);
  // The pointer to .eh_frame sits at byte 4 of the header, which is why 4 is passed as its
  // location. The function returns the encoding byte and leaves the value in encoded.
  contents[1] = bed != nullptr && bed->encode_eh_address != nullptr
                    ? bed->encode_eh_address(output, info, eh_frame, 0, sec, 4, &encoded)
                    : _obx_elf_encode_eh_address(output, info, eh_frame, 0, sec, 4, &encoded);
  output->target->data_put32(encoded, contents + 4);
  if (complete) {
    contents[2] = DW_EH_PE_udata4;
    contents[3] = DW_EH_PE_datarel | DW_EH_PE_sdata4;
    output->target->data_put32(hdr_info->fde_count, contents + 8);
    // Readers search the table by bisection, so it must be in ascending order of start address
    // before it is written.
    std::qsort(hdr_info->array, hdr_info->fde_count, sizeof(eh_frame_array_entry), vma_compare);
    const obx_vma base = sec->output_section->vma;
    for (uint32_t i = 0; i < hdr_info->fde_count; ++i) {
      // Both columns are 32-bit signed distances from the output section's address. Code at
      // 0x401000 with a base of 0x402000 is stored as 0xfffff000.
      output->target->data_put32(hdr_info->array[i].initial_loc - base, contents + 12 + 8 * i);
      output->target->data_put32(hdr_info->array[i].fde - base, contents + 16 + 8 * i);
    }
  } else {
    // With both encodings marked as omitted a reader still has the .eh_frame pointer, but must
    // scan the entries in sequence.
    contents[2] = DW_EH_PE_omit;
    contents[3] = DW_EH_PE_omit;
  }
  const bool ok = obx_set_section_contents(output, sec->output_section, contents,
                                           sec->output_offset, sec->size);
  std::free(contents);
  return ok;
}

// Gives the distance from the field to the target: a target at 0x5000 and a field at byte 4 of a
// section at 0x4000 give 0xffc. The caller stores the low 32 bits, matching the sdata4 encoding
// returned.
uint8_t _obx_elf_encode_eh_address(obx*, obx_link_info*, obx_section* osec, obx_vma offset,
                                   obx_section* loc_sec, obx_vma loc_offset, obx_vma* encoded) {
  *encoded = osec->vma + offset -
             (loc_sec->output_section->vma + loc_sec->output_offset + loc_offset);
  return DW_EH_PE_pcrel | DW_EH_PE_sdata4;
}
