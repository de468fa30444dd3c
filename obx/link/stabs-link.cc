// Link-time merging of stabs: merging the strings and the repeated header
// files when an input is added, dropping the stabs of discarded code,
// writing the edited sections, and mapping offsets of the input .stab
// sections to the output.
//
// Every string is read from a copy of the input's .stabstr with one zero
// byte after its end, and every string index is checked against the
// section's size before it is used: a string that runs to the end of the
// section ends there, and no scan over the entries goes past the last one.
#include "obx/link/stabs-link.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "obx/link.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

// The include-file table grows from this many buckets.
constexpr uint32_t includes_table_size = 251;
// The characters of one header grow by this much at a time.
constexpr uint64_t header_chars_step = 32768;

constexpr uint32_t linker_stabstr_flags =
    SEC_HAS_CONTENTS | SEC_READONLY | SEC_DEBUGGING | SEC_LINKER_CREATED;

bool is_discarded(const obx_section* sec) {
  return sec->output_section != nullptr && obx_is_abs_section(sec->output_section);
}

// The number of bytes a read of the section returns.
obx_size_type read_size(const obx* aobx, const obx_section* sec) {
  return obx_reads_use_raw_size(aobx) && sec->raw_size != 0 ? sec->raw_size : sec->size;
}

// The section's bytes with a zero byte after them, in host memory; null
// when they cannot be read.
uint8_t* read_terminated(obx* aobx, obx_section* sec, obx_size_type size) {
  if (size == ~obx_size_type{0}) {
    obx_set_error(obx_error_no_memory);
    return nullptr;
  }
  auto* buf = static_cast<uint8_t*>(obx_malloc(size + 1));
  if (buf == nullptr) return nullptr;
  buf[size] = 0;
  if (!obx_get_section_contents(aobx, sec, buf, 0, size)) {
    std::free(buf);
    return nullptr;
  }
  return buf;
}

// The string an entry names, from the strings that begin at base; null
// (with the report and error 16) when the index lies outside the strings.
const char* entry_string(obx* input, obx_section* stabsec, const uint8_t* stabbuf,
                         const uint8_t* sym, const uint8_t* strbuf, obx_size_type strsize,
                         obx_size_type base) {
  const uint64_t strx = input->target->data_get32(sym + stab_string_offset);
  if (base >= strsize || strx >= strsize - base) {
    _obx_error_handler(_obx_msg("%B(%A+0x%lx): Stabs entry has invalid string index."), input,
                       stabsec, static_cast<unsigned long>(sym - stabbuf));
    obx_set_error(obx_error_bad_value);
    return nullptr;
  }
  return reinterpret_cast<const char*>(strbuf + base + strx);
}

void mark_removed(uint64_t* pstridx, obx_size_type* skip) {
  if (*pstridx == removed_stab) return;
  *pstridx = removed_stab;
  ++*skip;
}

// Per stab, the bytes of removed stabs before it; false when the array
// cannot be made.
bool compute_skips(obx* input, stab_section_record* rec, obx_size_type count) {
  if (rec->cumulative_skips == nullptr) {
    rec->cumulative_skips =
        static_cast<obx_size_type*>(obx_alloc(input, count * sizeof(obx_size_type)));
    if (rec->cumulative_skips == nullptr) return false;
  }
  obx_size_type offset = 0;
  for (obx_size_type i = 0; i < count; ++i) {
    rec->cumulative_skips[i] = offset;
    if (rec->stridxs[i] == removed_stab) offset += stab_entry_size;
  }
  OBX_ASSERT(offset != 0);
  return true;
}

void free_includes(stab_link_state* sinfo) {
  if (sinfo->includes.table == nullptr) return;
  obx_hash_traverse(
      &sinfo->includes,
      [](obx_hash_entry* h, void*) {
        for (stab_include_contents* t = reinterpret_cast<stab_include_entry*>(h)->contents;
             t != nullptr; t = t->next)
          std::free(t->chars);
        return true;
      },
      nullptr);
  obx_hash_table_free(&sinfo->includes);
}

// The first use in a link: the merged strings with the empty string first,
// the include-file table and the linker-made ".stabstr" in this input.
bool start_stab_link(obx* input, stab_link_state* sinfo) {
  sinfo->strings = _obx_stringtab_init();
  if (sinfo->strings != nullptr && _obx_stringtab_add(sinfo->strings, "", true, true) == 0 &&
      obx_hash_table_init_n(&sinfo->includes, stab_link_includes_newfunc,
                            sizeof(stab_include_entry), includes_table_size)) {
    sinfo->stabstr = obx_make_section_anyway_with_flags(input, ".stabstr", linker_stabstr_flags);
    if (sinfo->stabstr != nullptr) return true;
  }
  _obx_stab_link_state_free(sinfo);
  return false;
}

// The characters of a header's own entries (those of nested headers left
// out) and their sum as signed bytes. The digits after a "(" are a file
// number, which differs between inputs for the same contents.
struct header_chars {
  char* chars = nullptr;
  uint64_t count = 0;
  uint64_t allocated = 0;
  uint64_t sum = 0;
};

bool add_header_string(header_chars* h, const char* str) {
  for (; *str != '\0'; ++str) {
    if (h->count >= h->allocated) {
      auto* n = static_cast<char*>(obx_realloc(h->chars, h->allocated + header_chars_step));
      if (n == nullptr) return false;
      h->chars = n;
      h->allocated += header_chars_step;
    }
    h->chars[h->count++] = *str;
    h->sum += static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*str)));
    if (*str == '(') {
      while (std::isdigit(static_cast<unsigned char>(str[1]))) ++str;
    }
  }
  return true;
}

// The walk over the entries of one .stab section.
struct stab_walk {
  obx* input;
  stab_link_state* sinfo;
  obx_section* stabsec;
  stab_section_record* rec;
  const uint8_t* stabbuf;
  const uint8_t* symend;
  const uint8_t* strbuf;
  obx_size_type strsize;
  obx_size_type skip;
};

// The header that the N_BINCL at sym opens, with base the start of its
// strings: recorded for the writer, and its entries removed when the same
// contents came before under the same name.
bool link_header(stab_walk* w, const uint8_t* sym, const char* name, obx_size_type base) {
  obx* input = w->input;
  header_chars h;
  uint32_t nest = 0;
  for (const uint8_t* incl = sym + stab_entry_size; incl < w->symend; incl += stab_entry_size) {
    const uint8_t type = incl[stab_type_offset];
    if (type == 0) break;
    if (type == N_EXCL) continue;
    if (type == N_EINCL) {
      if (nest == 0) break;
      --nest;
    } else if (type == N_BINCL) {
      ++nest;
    } else if (nest == 0) {
      const char* str =
          entry_string(input, w->stabsec, w->stabbuf, incl, w->strbuf, w->strsize, base);
      if (str == nullptr || !add_header_string(&h, str)) {
        std::free(h.chars);
        return false;
      }
    }
  }

  auto* entry =
      reinterpret_cast<stab_include_entry*>(obx_hash_lookup(&w->sinfo->includes, name, true, true));
  auto* marker = static_cast<stab_header_marker*>(obx_alloc(input, sizeof(stab_header_marker)));
  if (entry == nullptr || marker == nullptr) {
    std::free(h.chars);
    return false;
  }
  marker->offset = static_cast<obx_size_type>(sym - w->stabbuf);
  marker->value = h.sum;
  marker->type = N_BINCL;
  marker->next = w->rec->markers;
  w->rec->markers = marker;

  stab_include_contents* t = entry->contents;
  while (t != nullptr && (t->sum_chars != h.sum || t->num_chars != h.count ||
                          (h.count != 0 && std::memcmp(t->chars, h.chars, h.count) != 0)))
    t = t->next;

  if (t != nullptr) {
    // Seen before: the debugger takes the entries from the first copy.
    marker->type = N_EXCL;
    std::free(h.chars);
    nest = 0;
    uint64_t* pstridx = w->rec->stridxs + (sym - w->stabbuf) / stab_entry_size + 1;
    for (const uint8_t* incl = sym + stab_entry_size; incl < w->symend;
         incl += stab_entry_size, ++pstridx) {
      const uint8_t type = incl[stab_type_offset];
      if (type == N_EINCL) {
        if (nest == 0) {
          mark_removed(pstridx, &w->skip);
          break;
        }
        --nest;
      } else if (type == N_BINCL) {
        ++nest;
      } else if (type == N_EXCL) {
        continue;
      } else if (nest == 0) {
        mark_removed(pstridx, &w->skip);
      }
    }
    return true;
  }

  t = static_cast<stab_include_contents*>(
      obx_hash_allocate(&w->sinfo->includes, sizeof(stab_include_contents)));
  if (t == nullptr) {
    std::free(h.chars);
    return false;
  }
  t->sum_chars = h.sum;
  t->num_chars = h.count;
  t->chars = h.chars;
  if (h.count != 0) {
    // Trimmed to their length; the larger block serves when that fails.
    if (auto* trimmed = static_cast<char*>(std::realloc(h.chars, h.count))) t->chars = trimmed;
  }
  t->next = entry->contents;
  entry->contents = t;
  return true;
}

}  // namespace

obx_hash_entry* stab_link_includes_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                           const char* string) {
  if (entry == nullptr) {
    entry = static_cast<obx_hash_entry*>(obx_hash_allocate(table, sizeof(stab_include_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = obx_hash_newfunc(entry, table, string);
  if (entry != nullptr) reinterpret_cast<stab_include_entry*>(entry)->contents = nullptr;
  return entry;
}

bool _obx_link_section_stabs(obx* input, stab_link_state* sinfo, obx_section* stabsec,
                             obx_section* stabstrsec, void** psecinfo,
                             obx_size_type* string_offset_in_out) {
  if (stabsec->size == 0 || stabstrsec->size == 0 || stabsec->size % stab_entry_size != 0 ||
      (stabstrsec->flags & SEC_RELOC) != 0 || is_discarded(stabsec) || is_discarded(stabstrsec))
    return true;

  bool first = false;
  if (sinfo->stabstr == nullptr) {
    if (!start_stab_link(input, sinfo)) return false;
    first = true;
  }

  stabsec->raw_size = stabsec->size;
  const obx_size_type count = stabsec->size / stab_entry_size;
  const obx_size_type strsize = read_size(input, stabstrsec);
  uint8_t* stabbuf = read_terminated(input, stabsec, stabsec->size);
  uint8_t* strbuf = stabbuf != nullptr ? read_terminated(input, stabstrsec, strsize) : nullptr;
  auto* rec = static_cast<stab_section_record*>(obx_zalloc(input, sizeof(stab_section_record)));
  if (rec != nullptr)
    rec->stridxs = static_cast<uint64_t*>(obx_zalloc(input, count * sizeof(uint64_t)));
  if (strbuf == nullptr || rec == nullptr || rec->stridxs == nullptr) {
    std::free(stabbuf);
    std::free(strbuf);
    return false;
  }

  stab_walk w{.input = input,
              .sinfo = sinfo,
              .stabsec = stabsec,
              .rec = rec,
              .stabbuf = stabbuf,
              .symend = stabbuf + stabsec->size,
              .strbuf = strbuf,
              .strsize = strsize,
              .skip = 0};
  obx_size_type base = 0;
  obx_size_type next_base = string_offset_in_out != nullptr ? *string_offset_in_out : 0;
  bool ok = true;
  uint64_t* pstridx = rec->stridxs;
  for (const uint8_t* sym = stabbuf; ok && sym < w.symend; sym += stab_entry_size, ++pstridx) {
    // Removed by the scan of a repeated header.
    if (*pstridx != 0) continue;

    const uint8_t type = sym[stab_type_offset];
    if (type == 0) {
      // The header entry of the next object's stabs: its strings follow
      // those of the one before.
      base = next_base;
      next_base += input->target->data_get32(sym + stab_value_offset);
      if (string_offset_in_out != nullptr) *string_offset_in_out = next_base;
      // The output keeps one header entry, the link's first.
      if (!first) {
        *pstridx = removed_stab;
        ++w.skip;
        continue;
      }
      first = false;
    }

    const char* string = entry_string(input, stabsec, stabbuf, sym, strbuf, strsize, base);
    if (string == nullptr) {
      ok = false;
      break;
    }
    *pstridx = _obx_stringtab_add(sinfo->strings, string, true, true);
    if (*pstridx == removed_stab) {
      ok = false;
      break;
    }
    if (type == N_BINCL) ok = link_header(&w, sym, string, base);
  }
  std::free(stabbuf);
  std::free(strbuf);
  if (!ok) return false;

  stabsec->size = (count - w.skip) * stab_entry_size;
  if (stabsec->size == 0) stabsec->flags |= SEC_EXCLUDE | SEC_KEEP;
  stabstrsec->flags |= SEC_EXCLUDE | SEC_KEEP;
  sinfo->stabstr->size = _obx_stringtab_size(sinfo->strings);

  if (w.skip != 0 && !compute_skips(input, rec, count)) return false;
  *psecinfo = rec;
  return true;
}

bool _obx_discard_section_stabs(obx* input, obx_section* stabsec, void* psecinfo,
                                stab_symbol_deleted_fn symbol_deleted, void* cookie) {
  auto* rec = static_cast<stab_section_record*>(psecinfo);
  if (stabsec->size == 0 || stabsec->size % stab_entry_size != 0 || is_discarded(stabsec) ||
      rec == nullptr)
    return false;

  const obx_size_type original = read_size(input, stabsec);
  const obx_size_type count = original / stab_entry_size;
  uint8_t* stabbuf = read_terminated(input, stabsec, original);
  if (stabbuf == nullptr) return false;

  // -1 outside a function, 0 in a kept one, 1 in a discarded one.
  int deleting = -1;
  obx_size_type skip = 0;
  for (obx_size_type i = 0; i < count; ++i) {
    uint64_t* pstridx = &rec->stridxs[i];
    if (*pstridx == removed_stab) continue;
    const uint8_t* sym = stabbuf + i * stab_entry_size;
    const uint8_t type = sym[stab_type_offset];
    const obx_vma value_offset = i * stab_entry_size + stab_value_offset;
    if (type == N_FUN) {
      if (input->target->data_get32(sym + stab_string_offset) == 0) {
        // The end of a function: it goes with a removed function, and
        // when it stands outside any function.
        if (deleting != 0) mark_removed(pstridx, &skip);
        deleting = -1;
        continue;
      }
      deleting = symbol_deleted(value_offset, cookie) ? 1 : 0;
    }
    if (deleting == 1) {
      mark_removed(pstridx, &skip);
    } else if (deleting == -1 && (type == N_STSYM || type == N_LCSYM) &&
               symbol_deleted(value_offset, cookie)) {
      mark_removed(pstridx, &skip);
    }
  }
  std::free(stabbuf);

  if (skip == 0) return false;
  stabsec->size -= skip * stab_entry_size;
  if (stabsec->size == 0) stabsec->flags |= SEC_EXCLUDE | SEC_KEEP;
  if (!compute_skips(input, rec, count)) return false;
  return true;
}

bool _obx_write_section_stabs(obx* output, stab_link_state* sinfo, obx_section* stabsec,
                              void** psecinfo, uint8_t* contents) {
  auto* rec = static_cast<stab_section_record*>(*psecinfo);
  if (rec == nullptr)
    return obx_set_section_contents(output, stabsec->output_section, contents,
                                    static_cast<file_ptr>(stabsec->output_offset), stabsec->size);

  const obx_size_type original = stabsec->raw_size;
  for (const stab_header_marker* m = rec->markers; m != nullptr; m = m->next) {
    if (m->offset >= original) {
      OBX_FAIL();
      continue;
    }
    uint8_t* sym = contents + m->offset;
    output->target->data_put32(m->value, sym + stab_value_offset);
    sym[stab_type_offset] = m->type;
  }

  uint8_t* tosym = contents;
  const uint64_t* pstridx = rec->stridxs;
  for (uint8_t* sym = contents; sym < contents + original; sym += stab_entry_size, ++pstridx) {
    if (*pstridx == removed_stab) continue;
    if (tosym != sym) std::memmove(tosym, sym, stab_entry_size);
    output->target->data_put32(*pstridx, tosym + stab_string_offset);
    if (sym[stab_type_offset] == 0) {
      // The one header entry of the output: all the merged strings, and
      // the output's entry count less one.
      OBX_ASSERT(sym == contents);
      OBX_ASSERT(sinfo->strings != nullptr);
      const obx_size_type strings =
          sinfo->strings != nullptr ? _obx_stringtab_size(sinfo->strings) : 0;
      output->target->data_put32(strings, tosym + stab_value_offset);
      output->target->data_put16(stabsec->output_section->size / stab_entry_size - 1,
                                 tosym + stab_description_offset);
    }
    tosym += stab_entry_size;
  }
  OBX_ASSERT(static_cast<obx_size_type>(tosym - contents) == stabsec->size);

  return obx_set_section_contents(output, stabsec->output_section, contents,
                                  static_cast<file_ptr>(stabsec->output_offset), stabsec->size);
}

bool _obx_write_stab_strings(obx* output, stab_link_state* sinfo) {
  obx_section* stabstr = sinfo->stabstr;
  // Nothing was merged, or the strings are written already.
  if (stabstr == nullptr || sinfo->strings == nullptr) return true;
  if (stabstr->output_section == nullptr || obx_is_abs_section(stabstr->output_section))
    return true;

  // A table that grew after the layout would overwrite what follows the
  // section in the file.
  const obx_size_type size = _obx_stringtab_size(sinfo->strings);
  const obx_size_type room = stabstr->output_section->size;
  if (size > room || stabstr->output_offset > room - size) {
    OBX_FAIL();
    obx_set_error(obx_error_bad_value);
    return false;
  }
  const file_ptr place =
      stabstr->output_section->file_pos + static_cast<file_ptr>(stabstr->output_offset);
  if (obx_seek(output, place, SEEK_SET) != 0) return false;
  if (!_obx_stringtab_emit(output, sinfo->strings)) return false;

  _obx_stab_link_state_free(sinfo);
  return true;
}

obx_vma _obx_stab_section_offset(obx_section* stabsec, void* psecinfo, obx_vma offset) {
  const auto* rec = static_cast<const stab_section_record*>(psecinfo);
  if (rec == nullptr) return offset;
  if (offset >= stabsec->raw_size) return offset - stabsec->raw_size + stabsec->size;
  if (rec->cumulative_skips != nullptr) {
    const obx_size_type i = offset / stab_entry_size;
    if (rec->stridxs[i] == removed_stab) return removed_stab;
    return offset - rec->cumulative_skips[i];
  }
  return offset;
}

void _obx_stab_link_state_free(stab_link_state* sinfo) {
  if (sinfo->strings != nullptr) {
    _obx_stringtab_free(sinfo->strings);
    sinfo->strings = nullptr;
  }
  free_includes(sinfo);
}
