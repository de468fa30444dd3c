// Tektronix extended hex ("tekhex"): '%' records of data bytes (type '6')
// and of section ranges and symbols (type '3'), each with a length, a type
// and a checksum over a character-value table, ended by a fixed terminator.
//
// Reading makes one pass at recognition: data bytes go into a sparse image
// of 8 KiB chunks that remembers which bytes the file gave, and sections and
// symbols come from the type '3' records; section contents are read out of
// the image, with zeros where the file gave nothing. A payload field that
// runs past its record, or data that are not pairs of hexadecimal digits,
// makes the whole file unrecognised.
//
// Writing fills the same image, storing only bytes that are not zero as
// present, and at close writes every 32-byte block that holds one, then a
// record per section and per symbol. Numbers are written with all their
// significant digits, so no address is ever cut; a write failure is an
// error of the close, never the end of the process.
#include "obx/formats/tekhex.h"

#include <cstdio>
#include <cstring>

// glibc declares basename itself; stop libiberty from declaring it again.
#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

#include "obx/formats/plain-io.h"
#include "obx/formats/plain-target.h"

namespace {

constexpr uint32_t tekhex_section_flags = SEC_HAS_CONTENTS | SEC_LOAD | SEC_ALLOC;
static_assert(tekhex_section_flags == 0x103);
// The length field is two hexadecimal digits and counts the five
// characters of length, type and checksum.
constexpr size_t max_payload = 0xff - 5;
constexpr obx_vma block_size = 32;

// Values of the characters in a checksum.
uint8_t sum_block[256];

tekhex_data* tekhex_tdata(obx* aobx) { return static_cast<tekhex_data*>(aobx->private_data); }

unsigned count_digit(char c) {
  const unsigned n = hex_value(c);
  return n == 0 ? 16 : n;
}

bool is_hex(char c) { return hex_p(c); }

bool invalid_record() {
  obx_set_error(obx_error_wrong_format);
  return false;
}

bool insert_byte(obx* aobx, unsigned value, obx_vma addr) {
  tekhex_chunk* d = tekhex::find_chunk(aobx, addr, true);
  if (d == nullptr) return false;
  d->chunk_data[addr & tekhex_chunk_mask] = static_cast<uint8_t>(value);
  d->chunk_init[addr & tekhex_chunk_mask] = 1;
  return true;
}

// The section a type '3' record names. The standard sections keep their
// own records: an absolute symbol names "*ABS*", and no file may move it.
obx_section* record_section(obx* aobx, const char* name, unsigned len, bool* standard) {
  char key[17];
  memcpy(key, name, len);
  key[len] = '\0';
  for (obx_section& shared : std_section) {
    if (strcmp(shared.name, key) == 0) {
      *standard = true;
      return &shared;
    }
  }
  *standard = false;
  if (obx_section* found = obx_get_section_by_name(aobx, key)) return found;
  auto* copy = static_cast<char*>(obx_alloc(aobx, len + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, key, len + 1);
  return obx_make_section(aobx, copy);
}

bool read_symbol(obx* aobx, obx_section* section, int kind, const char** srcp, const char* end) {
  const char* name;
  unsigned len;
  obx_vma value;
  if (!tekhex::getsym(srcp, end, &name, &len) || !tekhex::getvalue(srcp, end, &value))
    return invalid_record();
  auto* n = static_cast<tekhex_symbol*>(obx_zalloc(aobx, sizeof(tekhex_symbol)));
  auto* copy = static_cast<char*>(obx_alloc(aobx, len + 1));
  if (n == nullptr || copy == nullptr) return false;
  memcpy(copy, name, len);
  copy[len] = '\0';
  tekhex_data* tdata = tekhex_tdata(aobx);
  n->prev = tdata->symbols;
  tdata->symbols = n;
  ++aobx->symbol_count;
  aobx->flags |= OBX_HAS_SYMBOLS;
  n->symbol.owner = aobx;
  n->symbol.name = copy;
  n->symbol.section = section;
  n->symbol.flags = kind <= '4' ? SYM_GLOBAL : SYM_LOCAL;
  n->symbol.value = value - section->vma;
  return true;
}

bool read_section_record(obx* aobx, const char* src, const char* end) {
  const char* name;
  unsigned len;
  if (!tekhex::getsym(&src, end, &name, &len)) return invalid_record();
  bool standard;
  obx_section* section = record_section(aobx, name, len, &standard);
  if (section == nullptr) return false;
  while (src < end) {
    const char kind = *src++;
    switch (kind) {
      case '1': {
        obx_vma low, high;
        if (standard || !tekhex::getvalue(&src, end, &low) || !tekhex::getvalue(&src, end, &high) ||
            high < low)
          return invalid_record();
        // The image has one address per byte: it loads where it sits.
        section->vma = low;
        section->lma = low;
        section->size = high - low;
        section->flags = tekhex_section_flags;
        break;
      }
      case '0':
      case '2':
      case '3':
      case '4':
      case '6':
      case '7':
      case '8':
        if (!read_symbol(aobx, section, kind, &src, end)) return false;
        break;
      default:
        return invalid_record();
    }
  }
  return true;
}

bool read_data_record(obx* aobx, const char* src, const char* end) {
  obx_vma addr;
  if (!tekhex::getvalue(&src, end, &addr) || (end - src) % 2 != 0) return invalid_record();
  for (; src < end; src += 2, ++addr) {
    if (!is_hex(src[0]) || !is_hex(src[1])) return invalid_record();
    if (!insert_byte(aobx, _obx_plain_hex_byte(reinterpret_cast<const uint8_t*>(src)), addr))
      return false;
  }
  return true;
}

// The bytes of [vma, vma + count), 0 where the image holds none.
void get_image(obx* aobx, obx_vma vma, uint8_t* location, obx_size_type count) {
  while (count > 0) {
    const obx_vma low = vma & tekhex_chunk_mask;
    const obx_size_type span = count < tekhex_chunk_size - low ? count : tekhex_chunk_size - low;
    const tekhex_chunk* d = tekhex::find_chunk(aobx, vma, false);
    for (obx_size_type i = 0; i < span; ++i)
      location[i] = d != nullptr && d->chunk_init[low + i] ? d->chunk_data[low + i] : 0;
    location += span;
    vma += span;
    count -= span;
  }
}

// Stores [vma, vma + count); a byte is present when it is not zero.
bool set_image(obx* aobx, obx_vma vma, const uint8_t* location, obx_size_type count) {
  while (count > 0) {
    const obx_vma low = vma & tekhex_chunk_mask;
    const obx_size_type span = count < tekhex_chunk_size - low ? count : tekhex_chunk_size - low;
    tekhex_chunk* d = tekhex::find_chunk(aobx, vma, true);
    if (d == nullptr) return false;
    for (obx_size_type i = 0; i < span; ++i) {
      d->chunk_data[low + i] = location[i];
      d->chunk_init[low + i] = location[i] != 0;
    }
    location += span;
    vma += span;
    count -= span;
  }
  return true;
}

bool contents_range_ok(const obx_section* section, file_ptr offset, obx_size_type count) {
  const obx_size_type off = static_cast<obx_size_type>(offset);
  if (offset >= 0 && off <= section->size && count <= section->size - off) return true;
  obx_set_error(obx_error_invalid_operation);
  return false;
}

// Makes the chunks that hold a loaded section, before any byte is stored.
bool make_section_chunks(obx* aobx) {
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_LOAD) == 0 || s->size == 0) continue;
    const obx_vma first = s->vma & ~tekhex_chunk_mask;
    // A section that runs past the top of the address space stops there.
    const obx_vma top = s->size - 1 > ~obx_vma{0} - s->vma ? ~obx_vma{0} : s->vma + (s->size - 1);
    const obx_vma last = top & ~tekhex_chunk_mask;
    for (obx_vma base = first;; base += tekhex_chunk_size) {
      if (tekhex::find_chunk(aobx, base, true) == nullptr) return false;
      if (base == last) break;
    }
  }
  return true;
}

// The type code of a symbol of the given class; 0 for a class no record
// can hold.
char symbol_type_code(char symclass, const obx_symbol* sym) {
  switch (symclass) {
    case 'A':
      return '2';
    case 'a':
      return '6';
    case 'D':
    case 'B':
    case 'O':
      return '4';
    case 'd':
    case 'b':
    case 'o':
      return '8';
    case 'T':
      return '3';
    case 't':
      return '7';
    case 'C':
    case 'U':
    case 'w':
    case 'v':
      return 0;
    default:
      // Read-only and small data, weak, indirect and unique symbols have
      // no code of their own: their binding's code reads them back as
      // symbols of their section.
      return (sym->flags & SYM_LOCAL) != 0 ? '8' : '4';
  }
}

bool write_symbols(obx* aobx) {
  char buffer[max_payload + 1];
  for (uint32_t i = 0; i < aobx->symbol_count; ++i) {
    const obx_symbol* sym = aobx->output_symbols[i];
    if (sym == nullptr || sym->section == nullptr) continue;
    const char symclass = obx_decode_symclass(sym);
    if (symclass == '?') continue;
    const char code = symbol_type_code(symclass, sym);
    if (code == 0) {
      obx_set_error(obx_error_wrong_format);
      return false;
    }
    char* dst = buffer;
    tekhex::writesym(&dst, sym->section->name);
    *dst++ = code;
    tekhex::writesym(&dst, sym->name);
    tekhex::writevalue(&dst, sym->value + sym->section->vma);
    if (!tekhex::out(aobx, '3', buffer, dst)) return false;
  }
  return true;
}

}  // namespace

void tekhex_init() {
  static bool inited = false;
  if (inited) return;
  inited = true;
  hex_init();
  int val = 0;
  for (int i = 0; i < 10; ++i) sum_block[i + '0'] = static_cast<uint8_t>(val++);
  for (int i = 'A'; i <= 'Z'; ++i) sum_block[i] = static_cast<uint8_t>(val++);
  sum_block[uint8_t{'$'}] = static_cast<uint8_t>(val++);
  sum_block[uint8_t{'%'}] = static_cast<uint8_t>(val++);
  sum_block[uint8_t{'.'}] = static_cast<uint8_t>(val++);
  sum_block[uint8_t{'_'}] = static_cast<uint8_t>(val++);
  for (int i = 'a'; i <= 'z'; ++i) sum_block[i] = static_cast<uint8_t>(val++);
}

bool tekhex_mkobject(obx* aobx) {
  auto* tdata = static_cast<tekhex_data*>(obx_zalloc(aobx, sizeof(tekhex_data)));
  if (tdata == nullptr) return false;
  aobx->private_data = tdata;
  return true;
}

const obx_target* tekhex_object_p(obx* aobx) {
  tekhex_init();
  uint8_t b[4];
  if (obx_seek(aobx, 0, SEEK_SET) != 0 || obx_bread(b, 4, aobx) != 4) return nullptr;
  if (b[0] != '%' || !hex_p(b[1]) || !hex_p(b[2]) || !hex_p(b[3])) {
    obx_set_error(obx_error_wrong_format);
    return nullptr;
  }
  obx_plain_attempt attempt;
  if (!attempt.begin(aobx)) return nullptr;
  if (!tekhex_mkobject(aobx)) {
    attempt.fail();
    return nullptr;
  }
  attempt.mark(aobx->private_data);
  if (!tekhex::pass_over(aobx, tekhex::first_phase)) {
    attempt.fail();
    return nullptr;
  }
  attempt.succeed();
  return aobx->target;
}

namespace tekhex {

bool getvalue(const char** srcp, const char* end, obx_vma* valuep) {
  const char* src = *srcp;
  if (src >= end || !is_hex(*src)) return false;
  const unsigned len = count_digit(*src++);
  if (len > static_cast<size_t>(end - src)) return false;
  obx_vma value = 0;
  for (unsigned i = 0; i < len; ++i, ++src) {
    if (!is_hex(*src)) return false;
    value = (value << 4) | hex_value(*src);
  }
  *srcp = src;
  *valuep = value;
  return true;
}

bool getsym(const char** srcp, const char* end, const char** namep, unsigned* lenp) {
  const char* src = *srcp;
  if (src >= end || !is_hex(*src)) return false;
  const unsigned len = count_digit(*src++);
  if (len > static_cast<size_t>(end - src)) return false;
  *namep = src;
  *lenp = len;
  *srcp = src + len;
  return true;
}

tekhex_chunk* find_chunk(obx* aobx, obx_vma vma, bool create) {
  tekhex_data* tdata = tekhex_tdata(aobx);
  const obx_vma base = vma & ~tekhex_chunk_mask;
  // Data come mostly in address order: the chunk of the last byte is the
  // likeliest.
  if (tdata->last_used != nullptr && tdata->last_used->vma == base) return tdata->last_used;
  tekhex_chunk* d = tdata->data;
  while (d != nullptr && d->vma != base) d = d->next;
  if (d == nullptr && create) {
    d = static_cast<tekhex_chunk*>(obx_zalloc(aobx, sizeof(tekhex_chunk)));
    if (d == nullptr) return nullptr;
    d->vma = base;
    d->next = tdata->data;
    tdata->data = d;
  }
  if (d != nullptr) tdata->last_used = d;
  return d;
}

bool first_phase(obx* aobx, int type, const char* src, const char* end) {
  switch (type) {
    case '6':
      return read_data_record(aobx, src, end);
    case '3':
      return read_section_record(aobx, src, end);
    default:
      return true;
  }
}

bool pass_over(obx* aobx, bool (*func)(obx*, int, const char*, const char*)) {
  obx_plain_reader in;
  if (!in.start(aobx, 0)) return false;
  char src[max_payload + 1];
  for (;;) {
    int c;
    do c = in.get();
    while (c != '%' && c != EOF);
    if (c == EOF) return !in.failed;

    uint8_t hdr[5];
    if (!in.read(hdr, 5)) return false;
    if (!hex_p(hdr[0]) || !hex_p(hdr[1])) return true;
    const unsigned len = _obx_plain_hex_byte(hdr);
    if (len < 5) return invalid_record();
    const size_t payload = len - 5;
    if (!in.read(src, payload)) return false;
    src[payload] = '\0';
    if (!func(aobx, hdr[2], src, src + payload)) return false;
  }
}

void writevalue(char** dst, obx_vma value) {
  unsigned digits = 1;
  while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
  char* p = *dst;
  *p++ = obx_plain_digits[digits & 0xf];
  for (unsigned i = digits; i-- > 0;) *p++ = obx_plain_digits[(value >> (4 * i)) & 0xf];
  *dst = p;
}

void writesym(char** dst, const char* sym) {
  char* p = *dst;
  const size_t len = sym != nullptr ? strlen(sym) : 0;
  if (len >= 16) {
    *p++ = '0';
    memcpy(p, sym, 16);
    p += 16;
  } else if (len == 0) {
    *p++ = '1';
    *p++ = '$';
  } else {
    *p++ = obx_plain_digits[len];
    memcpy(p, sym, len);
    p += len;
  }
  *dst = p;
}

bool out(obx* aobx, int type, const char* start, const char* end) {
  const size_t payload = static_cast<size_t>(end - start);
  if (payload > max_payload) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  char line[6 + max_payload + 1];
  const unsigned len = static_cast<unsigned>(payload) + 5;
  line[0] = '%';
  line[1] = obx_plain_digits[(len >> 4) & 0xf];
  line[2] = obx_plain_digits[len & 0xf];
  line[3] = static_cast<char>(type);
  unsigned sum = sum_block[static_cast<uint8_t>(line[1])] +
                 sum_block[static_cast<uint8_t>(line[2])] + sum_block[static_cast<uint8_t>(type)];
  for (const char* s = start; s < end; ++s) sum += sum_block[static_cast<uint8_t>(*s)];
  line[4] = obx_plain_digits[(sum >> 4) & 0xf];
  line[5] = obx_plain_digits[sum & 0xf];
  memcpy(line + 6, start, payload);
  line[6 + payload] = '\n';
  return _obx_plain_write(aobx, line, 7 + payload);
}

}  // namespace tekhex

bool tekhex_get_section_contents(obx* aobx, obx_section* section, void* location, file_ptr offset,
                                 obx_size_type count) {
  if ((section->flags & (SEC_LOAD | SEC_ALLOC)) == 0) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  if (!contents_range_ok(section, offset, count)) return false;
  get_image(aobx, section->vma + static_cast<obx_vma>(offset), static_cast<uint8_t*>(location),
            count);
  return true;
}

bool tekhex_set_section_contents(obx* aobx, obx_section* section, const void* location,
                                 file_ptr offset, obx_size_type count) {
  if (!aobx->output_begun && !make_section_chunks(aobx)) return false;
  if ((section->flags & (SEC_LOAD | SEC_ALLOC)) == 0) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  if (!contents_range_ok(section, offset, count)) return false;
  return set_image(aobx, section->vma + static_cast<obx_vma>(offset),
                   static_cast<const uint8_t*>(location), count);
}

bool tekhex_write_object_contents(obx* aobx) {
  tekhex_init();
  const tekhex_data* tdata = tekhex_tdata(aobx);
  char buffer[max_payload + 1];

  for (const tekhex_chunk* d = tdata->data; d != nullptr; d = d->next) {
    for (obx_vma addr = 0; addr < tekhex_chunk_size; addr += block_size) {
      const uint8_t* init = d->chunk_init + addr;
      bool present = false;
      for (obx_vma i = 0; i < block_size && !present; ++i) present = init[i] != 0;
      if (!present) continue;
      char* dst = buffer;
      tekhex::writevalue(&dst, d->vma + addr);
      for (obx_vma i = 0; i < block_size; ++i) {
        const uint8_t byte = d->chunk_data[addr + i];
        *dst++ = obx_plain_digits[byte >> 4];
        *dst++ = obx_plain_digits[byte & 0xf];
      }
      if (!tekhex::out(aobx, '6', buffer, dst)) return false;
    }
  }

  for (const obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    char* dst = buffer;
    tekhex::writesym(&dst, s->name);
    *dst++ = '1';
    tekhex::writevalue(&dst, s->vma);
    tekhex::writevalue(&dst, s->vma + s->size);
    if (!tekhex::out(aobx, '3', buffer, dst)) return false;
  }

  if (aobx->output_symbols != nullptr && !write_symbols(aobx)) return false;

  static constexpr char terminator[] = "%0781010\n";
  return _obx_plain_write(aobx, terminator, sizeof terminator - 1);
}

int64_t tekhex_get_symtab_upper_bound(obx* aobx) {
  return (static_cast<int64_t>(aobx->symbol_count) + 1) * static_cast<int64_t>(sizeof(obx_symbol*));
}

int64_t tekhex_canonicalize_symtab(obx* aobx, obx_symbol** table) {
  uint32_t c = aobx->symbol_count;
  table[c] = nullptr;
  for (tekhex_symbol* p = tekhex_tdata(aobx)->symbols; p != nullptr && c > 0; p = p->prev)
    table[--c] = &p->symbol;
  // Fewer symbols read than counted: the slots left get none.
  while (c > 0) table[--c] = nullptr;
  return aobx->symbol_count;
}

obx_symbol* tekhex_make_empty_symbol(obx* aobx) {
  auto* n = static_cast<tekhex_symbol*>(obx_zalloc(aobx, sizeof(tekhex_symbol)));
  if (n == nullptr) return nullptr;
  n->symbol.owner = aobx;
  return &n->symbol;
}

void tekhex_print_symbol(obx* aobx, void* afile, obx_symbol* symbol, obx_print_symbol_type how) {
  auto* file = static_cast<FILE*>(afile);
  switch (how) {
    case obx_print_symbol_name:
      fprintf(file, "%s", symbol->name);
      break;
    case obx_print_symbol_more:
      break;
    case obx_print_symbol_all:
      obx_print_symbol_vandf(aobx, file, symbol);
      fprintf(file, " %-5s %s", symbol->section != nullptr ? symbol->section->name : "",
              symbol->name);
      break;
  }
}

constexpr obx_target tekhex_vec =
    obx_plain_vector("tekhex", obx_target_tekhex_flavour, 0x1bf, 0x177, 0, true,
                     {
                         .object_p = tekhex_object_p,
                         .mkobject = tekhex_mkobject,
                         .write_object_contents = tekhex_write_object_contents,
                         .get_section_contents = tekhex_get_section_contents,
                         .get_symtab_upper_bound = tekhex_get_symtab_upper_bound,
                         .canonicalize_symtab = tekhex_canonicalize_symtab,
                         .make_empty_symbol = tekhex_make_empty_symbol,
                         .print_symbol = tekhex_print_symbol,
                         .get_symbol_info = _obx_plain_get_symbol_info,
                         .set_section_contents = tekhex_set_section_contents,
                     });
