// Complex relocation symbols and the self-describing complex relocation.
//
// The expression is the symbol's whole name, read left to right in prefix
// form: "." is the place, "#" a hexadecimal number, "s"/"S" a length, one
// separator and that many characters of a symbol or section name, and an
// operator is followed by an optional ':' and its operands, one separator
// character between two. Operators are tried in a fixed order so that the
// two-character ones win over their one-character prefixes, "0-" (negation)
// over "-" (difference) above all.
//
// Every value comes from the input, so the evaluation refuses what would
// otherwise be undefined: shift counts outside 0-63, division by zero, a
// name or a second operand that would run past the end of the text. The
// most negative value divided by -1 gives itself with remainder 0, as the
// assembler's expressions do.
#include "obx/link/complex-relocs.h"

#include <cstring>
#include <string>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

constexpr const char* complex_source = "/amiga/Morlane/tarvik/repo/obx/elflink";

// The longest expression text, and the longest name in one.
constexpr size_t max_expression = 4096;
constexpr size_t max_name = 4095;

enum class op_kind {
  neg,
  shl,
  shr,
  eq,
  ne,
  le,
  ge,
  logand,
  logor,
  complement,
  lognot,
  mul,
  div,
  mod,
  bitxor,
  bitor_,
  bitand_,
  add,
  sub,
  lt,
  gt,
};

struct operator_row {
  const char* text;
  op_kind kind;
  bool binary;
};

// In the order they are tried.
constexpr operator_row operators[] = {
    {"0-", op_kind::neg, false},      {"<<", op_kind::shl, true},
    {">>", op_kind::shr, true},       {"==", op_kind::eq, true},
    {"!=", op_kind::ne, true},        {"<=", op_kind::le, true},
    {">=", op_kind::ge, true},        {"&&", op_kind::logand, true},
    {"||", op_kind::logor, true},     {"~", op_kind::complement, false},
    {"!", op_kind::lognot, false},    {"*", op_kind::mul, true},
    {"/", op_kind::div, true},        {"%", op_kind::mod, true},
    {"^", op_kind::bitxor, true},     {"|", op_kind::bitor_, true},
    {"&", op_kind::bitand_, true},    {"+", op_kind::add, true},
    {"-", op_kind::sub, true},        {"<", op_kind::lt, true},
    {">", op_kind::gt, true},
};
static_assert(sizeof operators / sizeof operators[0] == 21);

// What every level of one evaluation shares.
struct evaluation {
  obx* input;
  final_link_context* flinfo;
  obx_vma dot;
  elf_internal_symbol* isymbuf;
  size_t locsymcount;
  bool signed_p;
  // The whole text, for reports.
  const char* text;
};

bool malformed() {
  obx_set_error(obx_error_invalid_operation);
  return false;
}

// Reported, unlike the malformed texts, because the text itself is sound.
bool division_by_zero(const evaluation& ev) {
  _obx_error_handler("%B: division by zero in complex symbol: %s", ev.input, ev.text);
  return malformed();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int64_t as_signed(obx_vma v) { return static_cast<int64_t>(v); }

// One binary operation; false for an operand the operator cannot take.
bool apply_binary(const evaluation& ev, op_kind kind, obx_vma a, obx_vma b, obx_vma* result) {
  const bool s = ev.signed_p;
  switch (kind) {
    case op_kind::shl:
    case op_kind::shr:
      // Refused like the other malformed texts; a negative signed count is
      // outside the range too.
      if (b > 63) return malformed();
      if (kind == op_kind::shl)
        *result = a << b;
      else
        *result = s ? static_cast<obx_vma>(as_signed(a) >> b) : a >> b;
      return true;
    case op_kind::eq:
      *result = a == b;
      return true;
    case op_kind::ne:
      *result = a != b;
      return true;
    case op_kind::le:
      *result = s ? as_signed(a) <= as_signed(b) : a <= b;
      return true;
    case op_kind::ge:
      *result = s ? as_signed(a) >= as_signed(b) : a >= b;
      return true;
    case op_kind::lt:
      *result = s ? as_signed(a) < as_signed(b) : a < b;
      return true;
    case op_kind::gt:
      *result = s ? as_signed(a) > as_signed(b) : a > b;
      return true;
    case op_kind::logand:
      *result = a != 0 && b != 0;
      return true;
    case op_kind::logor:
      *result = a != 0 || b != 0;
      return true;
    case op_kind::mul:
      // The low 64 bits are the same either way.
      *result = a * b;
      return true;
    case op_kind::div:
    case op_kind::mod:
      if (b == 0) return division_by_zero(ev);
      if (!s) {
        *result = kind == op_kind::div ? a / b : a % b;
      } else if (as_signed(a) == INT64_MIN && as_signed(b) == -1) {
        *result = kind == op_kind::div ? a : 0;
      } else {
        *result = static_cast<obx_vma>(kind == op_kind::div ? as_signed(a) / as_signed(b)
                                                            : as_signed(a) % as_signed(b));
      }
      return true;
    case op_kind::bitxor:
      *result = a ^ b;
      return true;
    case op_kind::bitor_:
      *result = a | b;
      return true;
    case op_kind::bitand_:
      *result = a & b;
      return true;
    case op_kind::add:
      *result = a + b;
      return true;
    case op_kind::sub:
      *result = a - b;
      return true;
    case op_kind::neg:
    case op_kind::complement:
    case op_kind::lognot:
      break;
  }
  _obx_abort(complex_source, __LINE__, __func__);
}

bool evaluate(const evaluation& ev, const char** symp, obx_vma* result);

// "s" or "S": a decimal length, one separator, the name. Kept out of
// evaluate so that the name does not sit in every level of a deep
// expression.
[[gnu::noinline]] bool evaluate_name(const evaluation& ev, const char** symp, obx_vma* result) {
  const char* sym = *symp;
  const bool section_first = *sym == 'S';
  ++sym;
  size_t len = 0;
  for (; *sym >= '0' && *sym <= '9'; ++sym) {
    if (len <= max_name) len = len * 10 + static_cast<size_t>(*sym - '0');
  }
  // The separator must be there, and the name within the text.
  if (*sym == '\0') return malformed();
  ++sym;
  if (len > max_name || len > std::strlen(sym)) return malformed();
  const std::string name(sym, len);
  *symp = sym + len;

  obx* output = ev.flinfo->output;
  if (section_first) {
    if (resolve_section(name.c_str(), output->sections, result) ||
        resolve_symbol(name.c_str(), ev.input, ev.flinfo, result, ev.isymbuf, ev.locsymcount))
      return true;
    undefined_reference("section", name.c_str());
    return false;
  }
  if (resolve_symbol(name.c_str(), ev.input, ev.flinfo, result, ev.isymbuf, ev.locsymcount) ||
      resolve_section(name.c_str(), output->sections, result))
    return true;
  undefined_reference("symbol", name.c_str());
  return false;
}

bool evaluate(const evaluation& ev, const char** symp, obx_vma* result) {
  const char* sym = *symp;
  const size_t len = strnlen(sym, max_expression + 1);
  if (len < 1 || len > max_expression) return malformed();

  switch (*sym) {
    case '.':
      *result = ev.dot;
      *symp = sym + 1;
      return true;
    case '#': {
      obx_vma value = 0;
      ++sym;
      for (int d; (d = hex_digit(*sym)) >= 0; ++sym) value = (value << 4) | static_cast<obx_vma>(d);
      *result = value;
      *symp = sym;
      return true;
    }
    case 'S':
    case 's':
      return evaluate_name(ev, symp, result);
    default:
      break;
  }

  for (const operator_row& op : operators) {
    const size_t oplen = std::strlen(op.text);
    if (std::strncmp(sym, op.text, oplen) != 0) continue;
    sym += oplen;
    if (*sym == ':') ++sym;

    obx_vma a;
    if (!evaluate(ev, &sym, &a)) return false;
    if (!op.binary) {
      switch (op.kind) {
        case op_kind::neg:
          *result = 0 - a;
          break;
        case op_kind::complement:
          *result = ~a;
          break;
        default:
          *result = a == 0;
          break;
      }
      *symp = sym;
      return true;
    }
    // One separator, which must not be the end of the text.
    if (*sym == '\0') return malformed();
    ++sym;
    obx_vma b;
    if (!evaluate(ev, &sym, &b)) return false;
    *symp = sym;
    return apply_binary(ev, op.kind, a, b, result);
  }

  _obx_error_handler("unknown operator '%c' in complex symbol", *sym);
  return malformed();
}

// Where a section's contents go in the output, for a symbol at offset.
obx_vma output_address(const obx_section* sec, obx_vma offset) {
  return offset + sec->output_offset + _obx_output_section_vma(sec);
}

obx_link_hash_symbol* follow_links(obx_link_hash_symbol* h) {
  while (h != nullptr && (h->kind == obx_link_hash_indirect || h->kind == obx_link_hash_warning))
    h = h->link;
  return h;
}

}  // namespace

bool eval_symbol(obx_vma* result, const char** symp, obx* input, final_link_context* flinfo,
                 obx_vma dot, elf_internal_symbol* isymbuf, size_t locsymcount, bool signed_p) {
  const evaluation ev{
      .input = input,
      .flinfo = flinfo,
      .dot = dot,
      .isymbuf = isymbuf,
      .locsymcount = locsymcount,
      .signed_p = signed_p,
      .text = *symp,
  };
  return evaluate(ev, symp, result);
}

bool resolve_symbol(const char* name, obx* input, final_link_context* flinfo, obx_vma* result,
                    elf_internal_symbol* isymbuf, size_t locsymcount) {
  const elf_file_data* tdata = elf_file_data_of(input);
  const auto strtab = static_cast<uint32_t>(tdata->symtab_header.sh_link);
  for (size_t i = 0; i < locsymcount; ++i) {
    elf_internal_symbol* sym = &isymbuf[i];
    if (elf_st_bind(sym->st_info) != STB_LOCAL || sym->st_name > UINT32_MAX) continue;
    const char* candidate =
        obx_elf_string_from_elf_section(input, strtab, static_cast<uint32_t>(sym->st_name));
    if (candidate == nullptr || std::strcmp(candidate, name) != 0) continue;
    obx_section* sec = flinfo->local_sections != nullptr ? flinfo->local_sections[i] : nullptr;
    // A local symbol the final link gave no section has no address.
    if (sec == nullptr) return false;
    const obx_vma offset = _obx_elf_rel_local_sym(input, sym, &sec, 0);
    *result = output_address(sec, offset);
    return true;
  }

  obx_link_hash_symbol* h = follow_links(
      obx_link_hash_lookup(flinfo->info->hash, name, false, false, true));
  if (h == nullptr || (h->kind != obx_link_hash_defined && h->kind != obx_link_hash_defweak))
    return false;
  *result = output_address(h->def_section, h->def_value);
  return true;
}

bool resolve_section(const char* name, obx_section* sections, obx_vma* result) {
  for (obx_section* s = sections; s != nullptr; s = s->next) {
    if (std::strcmp(s->name, name) == 0) {
      *result = s->vma;
      return true;
    }
  }
  // NAME.end is the end of NAME.
  for (obx_section* s = sections; s != nullptr; s = s->next) {
    const size_t len = std::strlen(s->name);
    if (std::strncmp(s->name, name, len) == 0 && std::strncmp(name + len, ".end", 4) == 0) {
      *result = s->vma + s->size;
      return true;
    }
  }
  return false;
}

void undefined_reference(const char* reftype, const char* name) {
  _obx_error_handler("undefined %s reference in complex symbol: %s", reftype, name);
}

void set_symbol_value(obx* input, elf_internal_symbol* isymbuf, size_t locsymcount,
                      size_t symidx, obx_vma val) {
  const elf_file_data* tdata = elf_file_data_of(input);
  size_t extsymoff = locsymcount;
  if (symidx < locsymcount) {
    elf_internal_symbol* sym = &isymbuf[symidx];
    // Below the first global of a table that keeps locals first, every
    // symbol is the local symbol the final link takes it for, whatever its
    // binding: it has no link symbol.
    if (elf_st_bind(sym->st_info) == STB_LOCAL || !tdata->bad_symtab) {
      sym->st_shndx = SHN_ABS;
      sym->st_value = val;
      return;
    }
    extsymoff = 0;
  }

  // The link symbols cover the globals of the symbol table.
  const uint64_t entsize = tdata->symtab_header.sh_entsize;
  const uint64_t symcount = entsize != 0 ? tdata->symtab_header.sh_size / entsize : 0;
  if (tdata->symbol_hashes == nullptr || symidx >= symcount) return;
  elf_link_hash_symbol* eh = tdata->symbol_hashes[symidx - extsymoff];
  obx_link_hash_symbol* h = eh != nullptr ? follow_links(&eh->root) : nullptr;
  if (h == nullptr) return;
  h->kind = obx_link_hash_defined;
  h->def_section = obx_abs_section_ptr;
  h->def_value = val;
}

void decode_complex_addend(complex_addend* out, uint64_t encoded) {
  out->bit_start = static_cast<uint32_t>(encoded & 0x3f);
  out->bit_length = static_cast<uint32_t>((encoded >> 6) & 0x3f);
  out->operand_length = static_cast<uint32_t>((encoded >> 12) & 0x3f);
  out->word_size = static_cast<uint32_t>((encoded >> 18) & 0xf);
  out->chunk_size = static_cast<uint32_t>((encoded >> 22) & 0xf);
  out->lsb_first = ((encoded >> 27) & 1) != 0;
  out->signed_check = ((encoded >> 28) & 1) != 0;
  out->no_check = ((encoded >> 29) & 1) != 0;
}

obx_vma get_value(obx_vma size, uint32_t chunksz, obx* input, const uint8_t* location) {
  const obx_target* t = input->target;
  obx_vma x = 0;
  for (obx_vma done = 0; done < size / chunksz; ++done, location += chunksz) {
    obx_vma unit;
    switch (chunksz) {
      case 1:
        unit = *location;
        break;
      case 2:
        unit = t->data_get16(location);
        break;
      case 4:
        unit = t->data_get32(location);
        break;
      case 8:
        unit = t->data_get64(location);
        break;
      default:
        _obx_abort(complex_source, __LINE__, __func__);
    }
    // An 8-byte unit is the whole value.
    x = chunksz == 8 ? unit : (x << (8 * chunksz)) | unit;
  }
  return x;
}

void put_value(obx_vma size, uint32_t chunksz, obx* input, obx_vma x, uint8_t* location) {
  const obx_target* t = input->target;
  if (chunksz != 1 && chunksz != 2 && chunksz != 4 && chunksz != 8)
    _obx_abort(complex_source, __LINE__, __func__);
  const obx_vma units = size / chunksz;
  location += units * chunksz;
  for (obx_vma done = 0; done < units; ++done) {
    location -= chunksz;
    switch (chunksz) {
      case 1:
        *location = static_cast<uint8_t>(x);
        break;
      case 2:
        t->data_put16(x & 0xffff, location);
        break;
      case 4:
        t->data_put32(x & 0xffffffff, location);
        break;
      default:
        t->data_put64(x, location);
        break;
    }
    x = chunksz == 8 ? 0 : x >> (8 * chunksz);
  }
}

obx_reloc_status obx_elf_perform_complex_relocation(obx* input, obx_section* input_section,
                                                    uint8_t* contents, elf_internal_reloc* rel,
                                                    obx_vma relocation) {
  complex_addend f;
  decode_complex_addend(&f, static_cast<uint64_t>(rel->r_addend));

  // The geometry comes from the input: refuse what does not describe a
  // field inside a word inside the section.
  if (f.word_size == 0 || f.word_size > 8) return obx_reloc_other;
  if (f.chunk_size != 1 && f.chunk_size != 2 && f.chunk_size != 4 && f.chunk_size != 8)
    return obx_reloc_other;
  if (f.word_size % f.chunk_size != 0) return obx_reloc_other;
  const obx_size_type limit = input_section->size;
  if (rel->r_offset > limit || f.word_size > limit - rel->r_offset) return obx_reloc_other;

  const int64_t word_bits = 8 * static_cast<int64_t>(f.word_size);
  const int64_t shift = f.lsb_first
                            ? static_cast<int64_t>(f.bit_start) + 1 - f.bit_length
                            : word_bits - (static_cast<int64_t>(f.bit_start) + f.bit_length);
  if (shift < 0 || shift + static_cast<int64_t>(f.bit_length) > word_bits) return obx_reloc_other;

  const uint64_t mask = f.bit_length == 0 ? ~uint64_t{0} : (uint64_t{1} << f.bit_length) - 1;
  // A field of no length at the top of the word moves nothing.
  auto shifted = [shift](uint64_t v) { return shift >= 64 ? 0 : v << shift; };

  uint8_t* location = contents + rel->r_offset;
  obx_vma x = get_value(f.word_size, f.chunk_size, input, location);

  obx_reloc_status status = obx_reloc_ok;
  if (!f.no_check)
    status = obx_check_overflow(f.signed_check ? obx_overflow_signed : obx_overflow_unsigned,
                                f.bit_length, 0, static_cast<uint32_t>(word_bits), relocation);

  x = (x & ~shifted(mask)) | shifted(relocation & mask);
  put_value(f.word_size, f.chunk_size, input, x, location);
  return status;
}
