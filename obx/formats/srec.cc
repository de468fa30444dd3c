// Motorola S-records ("srec") and S-records behind a block of symbol
// definitions ("symbolsrec").
//
// A file is scanned once, at recognition: every run of data records at
// consecutive addresses becomes a ".secN" section that remembers where its
// first record starts, and its bytes are decoded from there again only when
// someone asks for them. The scan joins records across the record types it
// ignores (S4, S6 and types that are no digit), so the lazy read skips those
// too and checks that it finds exactly the bytes the scan counted: a file
// that changed in between gives an error, never a half-filled section.
//
// Writing collects the blocks handed over, in address order, and writes
// them when the file is closed, all as one record type: the narrowest whose
// address field holds every data address and the start address. An address
// that needs more than 32 bits fails the close instead of being cut.
#include "obx/formats/srec.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

// glibc declares basename itself; stop libiberty from declaring it again.
#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

#include "obx/core/archinfo.h"
#include "obx/formats/plain-target.h"

// Most data bytes to put into one record when writing. srec_write_section() brings it into the
// range the record type allows.
unsigned int Chunk = 16;
// Makes a block select S3 records whatever its address. It is read when the block is handed over,
// so it has to be set before the first srec_set_section_contents().
bool S3Forced = false;

namespace {

constexpr uint32_t srec_section_flags = SEC_HAS_CONTENTS | SEC_LOAD | SEC_ALLOC;
// A count byte allows 255 bytes of address, data and checksum.
constexpr unsigned max_record_chars = 2 * 255;

// Valid after srec_mkobject() has set private_data; the functions below use the result without a
// null check.
srec_data* srec_tdata(obx* aobx) { return static_cast<srec_data*>(aobx->private_data); }

// Octets of one address unit of the descriptor's architecture.
unsigned srec_octets(const obx* aobx) {
  const unsigned octets = obx_octets_per_byte(aobx);
  // The result is used as a divisor, so an architecture that gives 0 counts as one octet per
  // address unit.
  return octets != 0 ? octets : 1;
}

// A fixed set that does not depend on the locale. EOF is not in it, so loops that read up to a
// blank have to test for the end of the file themselves.
bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Address bytes of a data ('1'-'3') or terminator ('7'-'9') record.
unsigned data_address_bytes(int type) { return static_cast<unsigned>(type - '0') + 1; }
// Runs opposite to the data types: '7' gives 11 - 7 = 4, '8' gives 3 and '9' gives 2, while '1' to
// '3' give 2 to 4.
unsigned terminator_address_bytes(int type) { return 11 - static_cast<unsigned>(type - '0'); }

void srec_bad_byte(obx* aobx, unsigned lineno, int c, bool error) {
  if (c == EOF) {
    // After a failed read the error of that read stands. A plain end of file in the middle of
    // something is reported as truncation.
    if (!error) obx_set_error(obx_error_file_truncated);
    return;
  }
  // The longest form is a backslash with three octal digits, five bytes with the closing null.
  char buf[8];
  if (c >= 0x20 && c < 0x7f)
    snprintf(buf, sizeof buf, "%c", c);
  else
    snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(c));
  _obx_error_handler(_obx_msg("%B:%d: Unexpected character `%s' in S-record file\n"), aobx,
                     static_cast<int>(lineno), buf);
  obx_set_error(obx_error_bad_value);
}

// The message must take the descriptor and then the line number, in that order.
void srec_bad_value(obx* aobx, const char* message, unsigned lineno) {
  _obx_error_handler(message, aobx, static_cast<int>(lineno));
  obx_set_error(obx_error_bad_value);
}

// Appends at the tail, so symbols keep their file order. The name is stored without a copy and
// must live as long as the descriptor. The count has to grow with the list, because
// srec_canonicalize_symtab() sizes its array by it.
bool srec_new_symbol(obx* aobx, const char* name, obx_vma value) {
  auto* n = static_cast<srec_symbol*>(obx_alloc(aobx, sizeof(srec_symbol)));
  if (n == nullptr) return false;
  n->next = nullptr;
  n->name = name;
  n->value = value;
  srec_data* tdata = srec_tdata(aobx);
  if (tdata->symbol_tail == nullptr)
    tdata->symbol_head = n;
  else
    tdata->symbol_tail->next = n;
  tdata->symbol_tail = n;
  ++aobx->symbol_count;
  return true;
}

// "pos" is the position of the 'S' that starts the first record; srec_read_section() begins there.
obx_section* srec_new_section(obx* aobx, obx_vma address, obx_size_type size, file_ptr pos) {
  return _obx_plain_new_section(aobx, srec_section_flags, address, size, pos);
}

// A line of symbol definitions, from after its leading blank: name and
// value pairs separated by blanks, up to the end of the line.
bool srec_scan_symbols(obx* aobx, obx_plain_reader& in, unsigned& lineno,
                       obx_plain_buffer& namebuf) {
  // After the blank that srec_scan() consumed, a line such as " foo $1F bar $20" gives foo the
  // value 31 and bar the value 32. The loop handles one pair per round and is left at the end of
  // the line or on an error.
  for (;;) {
    int c;
    do c = in.get();
    while (c == ' ' || c == '\t');
    if (c == '\n') {
      ++lineno;
      return true;
    }
    // The line is not counted here, because the '\n' that usually follows goes back to
    // srec_scan(), which counts it.
    if (c == '\r') return true;

    size_t len = 0;
    while (c != EOF && !is_space(c)) {
      // The buffer belongs to the caller and is used again for the next name, so it grows to the
      // longest name and not once per symbol.
      if (!namebuf.reserve(len + 1)) return false;
      namebuf.data[len++] = static_cast<uint8_t>(c);
      c = in.get();
    }
    if (c == EOF) {
      srec_bad_byte(aobx, lineno, c, in.failed);
      return false;
    }
    // The buffer is overwritten by the next name, so the symbol gets a copy in the descriptor's
    // own memory.
    auto* name = static_cast<char*>(obx_alloc(aobx, len + 1));
    if (name == nullptr) return false;
    // A vertical tab or form feed at this point ends the name before its first character. Nothing
    // has been reserved for it then, so the copy is skipped.
    if (len > 0) memcpy(name, namebuf.data, len);
    name[len] = '\0';

    while (c == ' ' || c == '\t') c = in.get();
    // The dollar sign is optional, and so are the digits: a name directly before the line end gets
    // the value 0.
    if (c == '$') c = in.get();
    obx_vma value = 0;
    while (c != EOF && hex_p(c)) {
      value = value * 16 + hex_value(c);
      c = in.get();
    }
    if (!srec_new_symbol(aobx, name, value)) return false;

    if (c == ' ' || c == '\t') continue;
    if (c == '\n') {
      ++lineno;
      return true;
    }
    if (c == '\r') return true;
    // A value may be followed by a blank or a line end and nothing else. A file that stops right
    // after the digits also fails here, as truncated.
    srec_bad_byte(aobx, lineno, c, in.failed);
    return false;
  }
}

// The checksum byte, last of the count bytes, against the sum of the count
// and every byte before it.
bool srec_checksum_ok(const uint8_t* record, unsigned bytes) {
  // For "S1030000FC" the count is 3 and both address bytes are 0, so the sum is 3 and its
  // complement 0xFC matches. The count must be at least 1, or the position of the checksum would
  // lie before the record; the callers check the length first.
  unsigned sum = bytes;
  for (unsigned i = 0; i + 1 < bytes; ++i) sum += _obx_plain_hex_byte(record + 2 * i);
  return ((~sum) & 0xff) == _obx_plain_hex_byte(record + 2 * (bytes - 1));
}

// The high byte comes first: the digits "1234" with two address bytes give 0x1234.
obx_vma srec_address(const uint8_t* record, unsigned address_bytes) {
  obx_vma address = 0;
  for (unsigned i = 0; i < address_bytes; ++i)
    address = (address << 8) | _obx_plain_hex_byte(record + 2 * i);
  return address;
}

// Shared by both formats once their opening bytes have matched. The scan starts at the beginning
// of the file again, and both failures after begin() go through fail() before returning.
const obx_target* srec_recognise(obx* aobx) {
  obx_plain_attempt attempt;
  if (!attempt.begin(aobx)) return nullptr;
  if (!srec_mkobject(aobx)) {
    attempt.fail();
    return nullptr;
  }
  attempt.mark(aobx->private_data);
  if (!srec_scan(aobx)) {
    attempt.fail();
    return nullptr;
  }
  // The count is complete only after the whole scan, so the flag cannot be set any earlier.
  if (aobx->symbol_count > 0) aobx->flags |= OBX_HAS_SYMBOLS;
  attempt.succeed();
  return aobx->target;
}

// Reading a section stopped before it had all its bytes: the file is not
// what the scan saw.
bool srec_short_section() {
  obx_set_error(obx_error_bad_value);
  return false;
}

bool srec_write_header(obx* aobx) {
  const char* name = aobx->filename != nullptr ? aobx->filename : "";
  size_t len = strlen(name);
  // Keeps the header record short. With 40 characters its count is 1 + 2 + 40 = 43, well below
  // what a count byte holds.
  if (len > 40) len = 40;
  const auto* bytes = reinterpret_cast<const uint8_t*>(name);
  return srec_write_record(aobx, 0, 0, bytes, bytes + len);
}

bool srec_write_section(obx* aobx, srec_data* tdata, const srec_data_list* list) {
  // The count byte covers the address, the data and the checksum. Type 1 leaves 255 - 2 - 1 = 252
  // bytes for data and type 3 leaves 250, which is 253 minus the type. Zero would keep the loop
  // below from advancing, so it becomes 1.
  if (Chunk == 0)
    Chunk = 1;
  else if (Chunk > 253 - tdata->record_type)
    Chunk = 253 - tdata->record_type;
  const unsigned octets = srec_octets(aobx);
  obx_size_type written = 0;
  while (written < list->size) {
    // The last record takes what is left: 20 bytes with a chunk of 16 give records of 16 and 4.
    const obx_size_type n = list->size - written < Chunk ? list->size - written : Chunk;
    const uint8_t* location = list->bytes + written;
    // Addresses count units and not octets. With two octets per unit, 16 bytes move the address by
    // 8.
    if (!srec_write_record(aobx, tdata->record_type, list->where + written / octets, location,
                           location + n))
      return false;
    written += n;
  }
  return true;
}

// Data types 1, 2 and 3 pair with terminators 9, 8 and 7, which have the same address width. The
// record carries the start address and no data.
bool srec_write_terminator(obx* aobx, srec_data* tdata) {
  return srec_write_record(aobx, 10 - tdata->record_type, aobx->start_address, nullptr, nullptr);
}

bool srec_write_text(obx* aobx, const char* text) {
  return _obx_plain_write(aobx, text, strlen(text));
}

// Writes a "$$" line with the file name, one line for each symbol kept, and a closing "$$" line.
// When read back, srec_scan() skips the lines that start with '$' and takes the symbols from those
// that start with a blank.
bool srec_write_symbols(obx* aobx) {
  const char* name = aobx->filename != nullptr ? aobx->filename : "";
  if (!srec_write_text(aobx, "$$ ") || !srec_write_text(aobx, name) ||
      !srec_write_text(aobx, "\r\n"))
    return false;
  for (uint32_t i = 0; i < aobx->symbol_count; ++i) {
    obx_symbol* s = aobx->output_symbols[i];
    if (s == nullptr) continue;
    // Local labels and debugging symbols stay out of the file.
    if (obx_is_local_label(aobx, s) || (s->flags & SYM_DEBUGGING) != 0) continue;
    obx_vma value = s->value;
    if (const obx_section* sec = s->section) {
      // A section of the output itself has no output section of its own.
      const obx_section* out = sec->output_section != nullptr ? sec->output_section : sec;
      // Turns a value relative to its section into a load address: value 0x10 at output offset
      // 0x200 in a section loaded at 0x8000 is written as 8210.
      value += sec->output_offset + out->lma;
    }
    // A blank, the dollar sign, up to 16 digits, the line end and the closing null need 21 bytes.
    char text[24];
    snprintf(text, sizeof text, " $%" PRIx64 "\r\n", value);
    if (!srec_write_text(aobx, "  ") || !srec_write_text(aobx, s->name != nullptr ? s->name : "") ||
        !srec_write_text(aobx, text))
      return false;
  }
  return srec_write_text(aobx, "$$ \r\n");
}

bool internal_srec_write_object_contents(obx* aobx, bool symbols) {
  srec_data* tdata = srec_tdata(aobx);
  const char* range_message = _obx_msg("%s: address 0x%s out of range for S-record file");
  const unsigned octets = srec_octets(aobx);
  // All blocks are checked before the first byte is written, so an address out of range does not
  // leave half a file from this function. The size is rounded up to whole address units: 5 octets
  // at two per unit count as 3.
  for (const srec_data_list* l = tdata->data_head; l != nullptr; l = l->next)
    if (!_obx_plain_check_range(aobx, range_message, l->where, (l->size + octets - 1) / octets))
      return false;
  if (!_obx_plain_check_range(aobx, range_message, aobx->start_address, 1)) return false;
  // The terminator takes the width of the data records: widen them until
  // the start address fits as well.
  if (aobx->start_address > 0xffffff)
    tdata->record_type = 3;
  else if (aobx->start_address > 0xffff && tdata->record_type < 2)
    tdata->record_type = 2;

  // The symbol block has to come before the header record, because symbolsrec_object_p() looks for
  // "$$" at the very start of the file.
  if (symbols && aobx->symbol_count > 0 && aobx->output_symbols != nullptr &&
      !srec_write_symbols(aobx))
    return false;
  if (!srec_write_header(aobx)) return false;
  for (const srec_data_list* l = tdata->data_head; l != nullptr; l = l->next)
    if (!srec_write_section(aobx, tdata, l)) return false;
  return srec_write_terminator(aobx, tdata);
}

}  // namespace

// Prepares the tables behind hex_p() and hex_value(), which must happen before a digit is
// examined. Both object_p functions and srec_mkobject() call it, and the flag makes repeated calls
// cheap.
void srec_init() {
  static bool inited = false;
  if (!inited) {
    inited = true;
    hex_init();
  }
}

bool srec_mkobject(obx* aobx) {
  srec_init();
  // The zeroed memory gives empty symbol and data lists and no canonical symbols yet.
  auto* tdata = static_cast<srec_data*>(obx_zalloc(aobx, sizeof(srec_data)));
  if (tdata == nullptr) return false;
  // Starts with the narrowest data record. Later code raises the type and does not lower it, so
  // one high address settles the width for the whole file.
  tdata->record_type = 1;
  aobx->private_data = tdata;
  return true;
}

const obx_target* srec_object_p(obx* aobx) {
  srec_init();
  uint8_t b[4];
  if (obx_seek(aobx, 0, SEEK_SET) != 0 || obx_bread(b, 4, aobx) != 4) return nullptr;
  // Checks the type and both count digits besides the 'S', so text that merely begins with that
  // letter is mostly turned away before the full scan.
  if (b[0] != 'S' || !hex_p(b[1]) || !hex_p(b[2]) || !hex_p(b[3])) {
    obx_set_error(obx_error_wrong_format);
    return nullptr;
  }
  return srec_recognise(aobx);
}

// Tells this format from plain S-records by its first two characters; the scan afterwards is the
// same.
const obx_target* symbolsrec_object_p(obx* aobx) {
  srec_init();
  uint8_t b[2];
  if (obx_seek(aobx, 0, SEEK_SET) != 0 || obx_bread(b, 2, aobx) != 2) return nullptr;
  if (b[0] != '$' || b[1] != '$') {
    obx_set_error(obx_error_wrong_format);
    return nullptr;
  }
  return srec_recognise(aobx);
}

// Builds the sections and the symbol list in one pass. It succeeds at a terminator record or at
// the end of the file between records, so a file without a terminator is accepted and its start
// address is left alone.
bool srec_scan(obx* aobx) {
  obx_plain_reader in;
  if (!in.start(aobx, 0)) return false;
  obx_plain_buffer namebuf;
  uint8_t record[max_record_chars];
  unsigned lineno = 1;
  // The section the next data record may extend, or null when that record has to start a new one.
  obx_section* sec = nullptr;
  const char* const bad_checksum = _obx_msg("%B:%d: Bad checksum in S-record file\n");
  const char* const bad_length = _obx_msg("%B:%d: Bad record length in S-record file\n");

  for (;;) {
    int c = in.get();
    if (c == EOF) return !in.failed;
    // Symbol and dollar lines end a run even if the next address would continue it.
    // srec_read_section() accepts nothing but records and line ends inside a section, so joining
    // across such a line would make the section unreadable.
    if (c != 'S' && c != '\r' && c != '\n') sec = nullptr;

    switch (c) {
      case '\r':
        break;
      case '\n':
        ++lineno;
        break;
      case '$':
        do c = in.get();
        while (c != '\n' && c != EOF);
        // The line must end with a newline; a file that stops inside it counts as truncated.
        if (c == EOF) {
          srec_bad_byte(aobx, lineno, c, in.failed);
          return false;
        }
        ++lineno;
        break;
      case ' ':
        if (!srec_scan_symbols(aobx, in, lineno, namebuf)) return false;
        break;
      case 'S': {
        // The 'S' has been consumed already, and the lazy read expects to find it first.
        const file_ptr pos = in.tell() - 1;
        uint8_t hdr[3];
        if (!in.read(hdr, 3)) return false;
        // Starts at 1 because the type may be a character that is no digit; such records are
        // skipped further down.
        for (int i = 1; i < 3; ++i) {
          if (!hex_p(hdr[i])) {
            srec_bad_byte(aobx, lineno, hdr[i], in.failed);
            return false;
          }
        }
        const unsigned bytes = _obx_plain_hex_byte(hdr + 1);
        // A count byte is at most 255, so the digits fit the 510 characters of the buffer.
        if (!in.read(record, 2 * bytes)) return false;

        switch (hdr[0]) {
          case '0':
          case '5':
            // Header and count records close the current section. The lazy read matches this by
            // treating them as an error inside one.
            sec = nullptr;
            break;
          case '1':
          case '2':
          case '3': {
            const unsigned alen = data_address_bytes(hdr[0]);
            // There must be room for the address and the checksum, 3 bytes for type 1. Without the
            // test the subtraction for data_len would wrap around.
            if (bytes < alen + 1) {
              srec_bad_value(aobx, bad_length, lineno);
              return false;
            }
            const obx_vma address = srec_address(record, alen);
            const obx_size_type data_len = bytes - 1 - alen;
            // A record of 16 bytes at 0x100 followed by one at 0x110 gives a single section of 32
            // bytes. A gap, an overlap or a step backwards starts a new section.
            if (sec != nullptr && sec->vma + sec->size == address) {
              sec->size += data_len;
            } else {
              sec = srec_new_section(aobx, address, data_len, pos);
              if (sec == nullptr) return false;
            }
            if (!srec_checksum_ok(record, bytes)) {
              srec_bad_value(aobx, bad_checksum, lineno);
              return false;
            }
            break;
          }
          case '7':
          case '8':
          case '9': {
            const unsigned alen = terminator_address_bytes(hdr[0]);
            if (bytes < alen + 1) {
              srec_bad_value(aobx, bad_length, lineno);
              return false;
            }
            if (!srec_checksum_ok(record, bytes)) {
              srec_bad_value(aobx, bad_checksum, lineno);
              return false;
            }
            // The scan ends here, so whatever follows the terminator is not read.
            aobx->start_address = srec_address(record, alen);
            return true;
          }
          default:
            // Leaves the current section open, so the next data record can still continue it.
            break;
        }
        break;
      }
      default:
        srec_bad_byte(aobx, lineno, c, in.failed);
        return false;
    }
  }
}

// Decodes a whole section into "contents", which must hold section->size bytes. At the top of the
// loop "done" bytes are filled in, and the next data record has to start at section->vma + done.
// An empty section succeeds without reading a record.
bool srec_read_section(obx* aobx, obx_section* section, uint8_t* contents) {
  obx_plain_reader in;
  if (!in.start(aobx, section->file_pos)) return false;
  uint8_t record[max_record_chars];
  const obx_size_type size = section->size;
  obx_size_type done = 0;

  while (done < size) {
    const int c = in.get();
    if (c == '\r' || c == '\n') continue;
    // Keeps the error of a failed read. A plain end of file falls through to the next test and is
    // reported as a short section.
    if (c == EOF && in.failed) return false;
    if (c != 'S') return srec_short_section();
    uint8_t hdr[3];
    if (!in.read(hdr, 3)) return in.failed ? false : srec_short_section();
    const unsigned bytes = _obx_plain_hex_byte(hdr + 1);
    if (!in.read(record, 2 * bytes)) return in.failed ? false : srec_short_section();

    switch (hdr[0]) {
      case '1':
      case '2':
      case '3': {
        const unsigned alen = data_address_bytes(hdr[0]);
        // The length is tested first, so the address is not taken from digits the record does not
        // have.
        if (bytes < alen + 1 || srec_address(record, alen) != section->vma + done)
          return srec_short_section();
        const obx_size_type n = bytes - 1 - alen;
        // A record longer than the scan counted would write past the end of the buffer. The
        // difference cannot wrap, because "done" does not exceed "size" inside the loop.
        if (n > size - done) return srec_short_section();
        // The data follows the address digits: with a two-byte address the first data byte is at
        // characters 4 and 5.
        for (obx_size_type i = 0; i < n; ++i)
          contents[done + i] = static_cast<uint8_t>(_obx_plain_hex_byte(record + 2 * (alen + i)));
        done += n;
        break;
      }
      case '0':
      case '5':
      case '7':
      case '8':
      case '9':
        return srec_short_section();
      default:
        // The records the scan ignores lie inside a section.
        break;
    }
  }
  return true;
}

bool srec_get_section_contents(obx* aobx, obx_section* section, void* location, file_ptr offset,
                               obx_size_type count) {
  // The callback takes no offset, so it decodes the complete section even when the caller wants
  // just a part of it.
  return _obx_plain_get_cached_contents(aobx, section, location, offset, count, srec_read_section);
}

// Queues a copy of the block and picks a record type wide enough for it; the records themselves
// are written when the file is closed.
bool srec_set_section_contents(obx* aobx, obx_section* section, const void* location,
                               file_ptr offset, obx_size_type count) {
  srec_data* tdata = srec_tdata(aobx);
  auto* entry = static_cast<srec_data_list*>(obx_alloc(aobx, sizeof(srec_data_list)));
  if (entry == nullptr) return false;
  // An empty block, or one of a section that is not both allocated and loaded, has no place in
  // this format. It is accepted and dropped, so callers can hand over their sections without
  // sorting them first.
  if (count == 0 || (section->flags & SEC_ALLOC) == 0 || (section->flags & SEC_LOAD) == 0)
    return true;
  obx_vma where;
  if (!_obx_plain_block_address(section, offset, count, &where)) return false;
  // The block waits until the close, and the caller may reuse its buffer before then.
  if (!_obx_plain_copy_bytes(aobx, entry, location, count)) return false;

  if (S3Forced) {
    tdata->record_type = 3;
  } else {
    // The last address decides the width: 16 bytes at 0xFFF8 end at 0x10007, which needs type 2.
    // The count is not 0 here, so the subtraction cannot wrap.
    const obx_vma highest = where + count - 1;
    if (highest > 0xffff) {
      // The test of the current type keeps a file that already needs S3 from falling back to S2.
      if (highest <= 0xffffff && tdata->record_type <= 2)
        tdata->record_type = 2;
      else
        tdata->record_type = 3;
    }
  }
  // The address has to be in place before the entry is queued, since the list is kept in address
  // order.
  entry->where = where;
  _obx_plain_queue_block(&tdata->data_head, &tdata->data_tail, entry);
  return true;
}

// S-records carry no architecture, so an unknown one is accepted and gets the default description;
// other values go through the general check.
bool srec_set_arch_mach(obx* aobx, uint32_t arch, uint64_t machine) {
  if (arch != obx_arch_unknown) return obx_default_set_arch_mach(aobx, arch, machine);
  aobx->arch_info = &obx_default_arch_struct;
  return true;
}

// Formats one complete line and writes it in a single call. Null data means a record without data
// bytes, and "end" is then ignored.
bool srec_write_record(obx* aobx, unsigned type, obx_vma address, const uint8_t* data,
                       const uint8_t* end) {
  // Indexed by record type. A zero marks types that this function refuses to write: 4, 5 and 6.
  static constexpr unsigned address_bytes[10] = {2, 2, 3, 4, 0, 0, 0, 4, 3, 2};
  if (type > 9 || address_bytes[type] == 0) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  const unsigned alen = address_bytes[type];
  const size_t len = data != nullptr ? static_cast<size_t>(end - data) : 0;
  // Address, data and checksum together must fit the count byte, so a two-byte address leaves at
  // most 252 data bytes.
  if (len > 255 - 1 - alen) {
    obx_set_error(obx_error_bad_value);
    return false;
  }

  // Four characters for the 'S', the type and the count, then up to 510 digits and the line end.
  char buffer[4 + max_record_chars + 2];
  char* dst = buffer;
  unsigned sum = 0;
  // Writes two digits at the cursor and adds the byte to the running sum, so address and data
  // enter the checksum as they are written.
  auto put_byte = [&dst, &sum](unsigned byte) {
    byte &= 0xff;
    *dst++ = obx_plain_digits[byte >> 4];
    *dst++ = obx_plain_digits[byte & 0xf];
    sum += byte;
  };
  *dst++ = 'S';
  *dst++ = static_cast<char>('0' + type);
  dst += 2;  // the count, known at the end
  // Writes the high byte first: for 0x1234 in two bytes, i = 1 gives 12 and i = 0 gives 34.
  for (unsigned i = alen; i-- > 0;) put_byte(static_cast<unsigned>(address >> (8 * i)));
  for (size_t i = 0; i < len; ++i) put_byte(data[i]);
  const unsigned count = 1 + alen + static_cast<unsigned>(len);
  char* const checksum = dst;
  // The complement of the low byte of the sum, as srec_checksum_ok() expects. One data byte 0x41
  // at address 0 has count 4 and sum 0x45, so the checksum is BA and the line reads S104000041BA.
  put_byte(255 - ((count + sum) & 0xff));
  dst = buffer + 2;
  // This also adds the count to "sum", which no longer matters because the checksum is already
  // written; that is why the count was added by hand above.
  put_byte(count);
  // Returns the cursor to the place behind the two checksum digits.
  dst = checksum + 2;
  *dst++ = '\r';
  *dst++ = '\n';
  return _obx_plain_write(aobx, buffer, static_cast<size_t>(dst - buffer));
}

bool srec_write_object_contents(obx* aobx) {
  return internal_srec_write_object_contents(aobx, false);
}

bool symbolsrec_write_object_contents(obx* aobx) {
  return internal_srec_write_object_contents(aobx, true);
}

// A size in bytes, with one extra slot for the closing null pointer: 3 symbols need 32 bytes where
// pointers take 8. The count is widened first, so adding 1 cannot wrap in 32 bits.
int64_t srec_get_symtab_upper_bound(obx* aobx) {
  return (static_cast<int64_t>(aobx->symbol_count) + 1) * static_cast<int64_t>(sizeof(obx_symbol*));
}

// Fills the caller's array, which needs one slot more than there are symbols, and returns the
// count, or -1 when memory runs out.
int64_t srec_canonicalize_symtab(obx* aobx, obx_symbol** alocation) {
  srec_data* tdata = srec_tdata(aobx);
  const uint32_t symcount = aobx->symbol_count;
  if (symcount > 0) {
    // The symbols are converted once and kept, so later calls hand out the same pointers.
    if (tdata->canonical_symbols == nullptr) {
      auto* csymbols = static_cast<obx_symbol*>(obx_alloc2(aobx, symcount, sizeof(obx_symbol)));
      if (csymbols == nullptr) return -1;
      uint32_t i = 0;
      // The file gives no section for a symbol, so they all become global symbols in the absolute
      // section, with the address as their value.
      for (const srec_symbol* s = tdata->symbol_head; s != nullptr && i < symcount; s = s->next)
        csymbols[i++] = obx_symbol{.owner = aobx,
                                   .name = s->name,
                                   .value = s->value,
                                   .flags = SYM_GLOBAL,
                                   .section = obx_abs_section_ptr,
                                   .target_data = {.p = nullptr}};
      // Entries without a list element become empty symbols, so none of the pointers handed out
      // leads to uninitialised memory.
      for (; i < symcount; ++i) csymbols[i] = obx_symbol{};
      tdata->canonical_symbols = csymbols;
    }
    for (uint32_t i = 0; i < symcount; ++i) alocation[i] = &tdata->canonical_symbols[i];
  }
  alocation[symcount] = nullptr;
  return symcount;
}

// "afile" must be a stdio stream. The name alone is printed on request; the other kinds add value,
// flags and section.
void srec_print_symbol(obx* aobx, void* afile, obx_symbol* symbol, obx_print_symbol_type how) {
  auto* file = static_cast<FILE*>(afile);
  if (how == obx_print_symbol_name) {
    fprintf(file, "%s", symbol->name);
    return;
  }
  obx_print_symbol_vandf(aobx, file, symbol);
  // The section name is padded to five columns, so names line up after short ones and after a
  // missing section.
  fprintf(file, " %-5s %s", symbol->section != nullptr ? symbol->section->name : "", symbol->name);
}

// Both vectors use the same private data and reading functions. They differ in their name, in
// object_p and in write_object_contents.
constexpr obx_target srec_vec =
    obx_plain_vector("srec", obx_target_srec_flavour, 0x1bf, 0x177, 0, true,
                     {
                         .object_p = srec_object_p,
                         .mkobject = srec_mkobject,
                         .write_object_contents = srec_write_object_contents,
                         .get_section_contents = srec_get_section_contents,
                         .get_symtab_upper_bound = srec_get_symtab_upper_bound,
                         .canonicalize_symtab = srec_canonicalize_symtab,
                         .print_symbol = srec_print_symbol,
                         .get_symbol_info = _obx_plain_get_symbol_info,
                         .set_arch_mach = srec_set_arch_mach,
                         .set_section_contents = srec_set_section_contents,
                     });

// Shares srec_mkobject() with the plain format, so srec_data must stay usable for both when it
// changes.
constexpr obx_target symbolsrec_vec =
    obx_plain_vector("symbolsrec", obx_target_srec_flavour, 0x1bf, 0x177, 0, true,
                     {
                         .object_p = symbolsrec_object_p,
                         .mkobject = srec_mkobject,
                         .write_object_contents = symbolsrec_write_object_contents,
                         .get_section_contents = srec_get_section_contents,
                         .get_symtab_upper_bound = srec_get_symtab_upper_bound,
                         .canonicalize_symtab = srec_canonicalize_symtab,
                         .print_symbol = srec_print_symbol,
                         .get_symbol_info = _obx_plain_get_symbol_info,
                         .set_arch_mach = srec_set_arch_mach,
                         .set_section_contents = srec_set_section_contents,
                     });
