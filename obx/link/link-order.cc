// Link orders: the pieces a linker client describes each output section
// with (copy this input section here, fill these bytes), and the two
// handlers every final link uses to write them.
#include "obx/link-order.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "obx/core/archinfo.h"
#include "obx/core/debuglink.h"
#include "obx/link.h"
#include "obx/link/generic-final-link.h"
#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

constexpr const char* linker_source = "/amiga/Morlane/tarvik/repo/obx/linker";

// The flags alone don't decide: an undefined, common or indirect symbol is recognised by its
// section even when none of the wanted flags is set.
bool is_global_like(const obx_symbol* sym) {
  constexpr uint32_t wanted = SYM_INDIRECT | SYM_WARNING | SYM_GLOBAL | SYM_CONSTRUCTOR | SYM_WEAK;
  return (sym->flags & wanted) != 0 || obx_is_und_section(sym->section) ||
         obx_is_com_section(sym->section) || obx_is_ind_section(sym->section);
}

// Brings an input's global-like symbols up to date from the link table,
// for a final link that does not do so itself.
bool update_input_symbols(obx* input, obx_link_info* info) {
  // This must come first, since the loop below walks the output_symbols array and symbol_count
  // that reading the input's symbols provides.
  if (!obx_generic_link_read_symbols(input)) return false;
  for (uint32_t i = 0; i < input->symbol_count; ++i) {
    obx_symbol* sym = input->output_symbols[i];
    if (!is_global_like(sym)) continue;
    auto* h = static_cast<obx_link_hash_symbol*>(sym->target_data.p);
    // A symbol without a stored link entry is looked up by name. An undefined one goes through the
    // wrapped lookup, so that a reference follows symbol wrapping, while the others are looked up
    // under their own name.
    if (h == nullptr) {
      if (obx_is_und_section(sym->section))
        h = obx_wrapped_link_hash_lookup(input, info, sym->name, false, false, true);
      else
        h = obx_link_hash_lookup(info->hash, sym->name, false, false, true);
    }
    // A name that the table doesn't hold is no error; the symbol keeps what the input gave it.
    if (h != nullptr) set_symbol_from_hash(sym, h);
  }
  return true;
}

}  // namespace

obx_link_order* obx_new_link_order(obx* output, obx_section* section) {
  // The zeroed allocation gives the piece a null next pointer and a zero offset and size, so the
  // caller fills in only what its kind needs.
  auto* lo = static_cast<obx_link_order*>(obx_zalloc(output, sizeof(obx_link_order)));
  if (lo == nullptr) return nullptr;
  lo->kind = obx_undefined_link_order;
  // A null tail means an empty list. Otherwise the piece is linked behind the last one, so pieces
  // stay in the order they were made.
  if (section->map_tail != nullptr)
    static_cast<obx_link_order*>(section->map_tail)->next = lo;
  else
    section->map_head = lo;
  section->map_tail = lo;
  return lo;
}

// Only copy and data pieces are handled here; a relocation piece reaches the abort. Passing false
// for generic_linker makes the indirect handler refresh the input's symbols itself.
bool _obx_default_link_order(obx* output, obx_link_info* info, obx_section* sec,
                             obx_link_order* link_order) {
  switch (link_order->kind) {
    case obx_indirect_link_order:
      return default_indirect_link_order(output, info, sec, link_order, false);
    case obx_data_link_order:
      return default_data_link_order(output, info, sec, link_order);
    default:
      _obx_abort(linker_source, __LINE__, __func__);
  }
}

bool default_data_link_order(obx* output, obx_link_info*, obx_section* sec,
                             obx_link_order* link_order) {
  if ((sec->flags & SEC_HAS_CONTENTS) == 0) OBX_FAIL();
  const obx_size_type size = link_order->size;
  // An empty piece succeeds before its fill is looked at, so no buffer is made and nothing is
  // written.
  if (size == 0) return true;

  const uint8_t* fill = link_order->data.fill;
  const obx_size_type fill_size = link_order->data.fill_size;
  // This holds the buffer made here, if there is one. It stays null when the piece's own fill is
  // long enough, so the free at the end never touches the caller's bytes.
  void* made = nullptr;
  if (fill_size == 0) {
    // The architecture's own padding: a code section of a PowerPC output
    // gets no-ops.
    made = output->arch_info->fill(size, output->target->data_byte_order == OBX_BIG_ENDIAN,
                                   (sec->flags & SEC_CODE) != 0);
    if (made == nullptr) return false;
    fill = static_cast<const uint8_t*>(made);
  } else if (fill_size < size) {
    // The pattern is shorter than the piece and has to be repeated. A pattern at least as long as
    // the piece skips this branch, and only its first size bytes are written.
    auto* buf = static_cast<uint8_t*>(obx_malloc(size));
    if (buf == nullptr) return false;
    if (fill_size == 1) {
      std::memset(buf, fill[0], size);
    } else {
      obx_size_type pos = 0;
      // Whole copies go in while one still fits, and the last copy takes the remainder. With size
      // 10 and a 4-byte fill, pos runs 0, 4, 8; then 2 bytes are left and the first two pattern
      // bytes finish the buffer.
      for (; size - pos >= fill_size; pos += fill_size) std::memcpy(buf + pos, fill, fill_size);
      std::memcpy(buf + pos, fill, size - pos);
    }
    made = buf;
    fill = buf;
  }

  // The offset is scaled from the target's addressable bytes to octets, the unit in which the
  // contents are written.
  const file_ptr loc = static_cast<file_ptr>(link_order->offset * obx_octets_per_byte(output));
  const bool result = obx_set_section_contents(output, sec, fill, loc, size);
  std::free(made);
  return result;
}

bool default_indirect_link_order(obx* output, obx_link_info* info, obx_section* sec,
                                 obx_link_order* link_order, bool generic_linker) {
  if ((sec->flags & SEC_HAS_CONTENTS) == 0) OBX_FAIL();
  obx_section* input_section = link_order->section;
  // An empty input succeeds before the consistency checks, so its placement fields need not match
  // the piece.
  if (input_section->size == 0) return true;
  // The piece and the input section describe the same placement twice. They must agree, because
  // the write below uses the section's offset and size and not the piece's.
  if (input_section->output_section != sec || input_section->output_offset != link_order->offset ||
      input_section->size != link_order->size)
    OBX_FAIL();

  obx* input = input_section->owner;
  // Without a relocs_out array there is nowhere to put the relocations that a relocatable link has
  // to carry over.
  if (info->relocatable && input_section->reloc_count > 0 && sec->relocs_out == nullptr) {
    // A specific linker handed a foreign input to this routine.
    _obx_error_handler(_obx_msg("Attempt to do relocatable link with %s input and %s output"),
                       input->target->name, output->target->name);
    obx_set_error(obx_error_wrong_format);
    return false;
  }

  // The symbols must be current before the contents are relocated, since input->output_symbols is
  // handed to that step.
  if (!generic_linker && !update_input_symbols(input, info)) return false;

  uint8_t* contents = nullptr;
  const uint8_t* new_contents;
  if ((sec->flags & (SEC_GROUP | SEC_LINKER_CREATED)) == SEC_GROUP) {
    // The ELF group writer fills the output section itself; writing one
    // byte makes it run.
    if (!output->output_begun && !obx_set_section_contents(output, sec, "", 0, 1)) return false;
    if (sec->contents == nullptr || input_section->output_offset != 0) OBX_FAIL();
    new_contents = sec->contents;
    if (new_contents == nullptr) return false;
  } else {
    // The buffer takes the larger of the two sizes, because raw_size may exceed size; the write
    // below still emits only size.
    const obx_size_type sec_size = std::max(input_section->raw_size, input_section->size);
    contents = static_cast<uint8_t*>(obx_malloc(sec_size));
    if (contents == nullptr) return false;
    new_contents = obx_get_relocated_section_contents(output, info, link_order, contents,
                                                      info->relocatable, input->output_symbols);
    if (new_contents == nullptr) {
      std::free(contents);
      return false;
    }
  }

  const file_ptr loc =
      static_cast<file_ptr>(input_section->output_offset * obx_octets_per_byte(output));
  const bool ok = obx_set_section_contents(output, sec, new_contents, loc, input_section->size);
  // Only the buffer allocated here is freed. On the group path it's null, as the bytes written
  // there belong to the output section.
  std::free(contents);
  return ok;
}

// Counting starts at the given piece and runs to the end of the list, so the head must be passed
// to count a whole section.
uint32_t _obx_count_link_order_relocs(obx_link_order* link_order) {
  uint32_t c = 0;
  for (obx_link_order* l = link_order; l != nullptr; l = l->next)
    if (l->kind == obx_section_reloc_link_order || l->kind == obx_symbol_reloc_link_order) ++c;
  return c;
}
