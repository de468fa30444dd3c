// Intel hex ("ihex"): ':' records of at most 255 bytes at 16-bit addresses,
// placed higher by segment (type 2) and linear (type 4) base records.
//
// Reading scans the file once, at recognition, and makes a ".secN" section
// of every run of data at consecutive addresses; a base-address record
// always ends a run. The bytes are decoded from the section's first record
// only when asked for, and never more than the scan counted.
//
// Writing keeps the blocks in address order and writes them at close in
// records of 16 bytes, with segment records up to 1 MiB, linear records
// above, and no record that crosses a 64 KiB boundary.
#include "obx/formats/ihex.h"

#include <cstdio>
#include <cstring>

// glibc declares basename itself; stop libiberty from declaring it again.
#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

#include "obx/formats/plain-target.h"

namespace {

// The path and the two line numbers below are fixed values handed to obx_assert, so the text it
// reports does not move when this file is edited; the tests compare that text.
constexpr const char* ihex_source_name = "/amiga/Morlane/tarvik/repo/obx/ihex";
constexpr int read_section_colon_line = 567;
constexpr int segment_below_linear_line = 794;

// The writer skips a section that lacks SEC_ALLOC or SEC_LOAD, so both must be set here for a
// section that was read to be written again.
constexpr uint32_t ihex_section_flags = SEC_HAS_CONTENTS | SEC_LOAD | SEC_ALLOC;
// Every record the count byte allows: 255 data bytes and the checksum.
constexpr size_t max_body_chars = 2 * 255 + 2;
constexpr unsigned chunk = 16;

ihex_data* ihex_tdata(obx* aobx) { return static_cast<ihex_data*>(aobx->private_data); }

// Joins four digits into 16 bits, high byte first: "1234" gives 0x1234. It checks nothing, so
// callers first pass the digits through all_hex or ihex_check_digits.
unsigned hex4(const uint8_t* p) {
  return (_obx_plain_hex_byte(p) << 8) | _obx_plain_hex_byte(p + 2);
}

// The silent check: recognition uses it because a mismatch only means another format, and the
// section reader because it reports its own message.
bool all_hex(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!hex_p(p[i])) return false;
  return true;
}

// For EOF, error tells a failed read, whose code is kept, from a plain end of file, which becomes
// obx_error_file_truncated. Any other character is reported with its line, an unprintable one as
// three octal digits: 0x7f prints as \177.
void ihex_bad_byte(obx* aobx, unsigned lineno, int c, bool error) {
  if (c == EOF) {
    if (!error) obx_set_error(obx_error_file_truncated);
    return;
  }
  char buf[8];
  if (c >= 0x20 && c < 0x7f)
    snprintf(buf, sizeof buf, "%c", c);
  else
    snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(c));
  _obx_error_handler(_obx_msg("%B:%d: unexpected character `%s' in Intel Hex file"), aobx,
                     static_cast<int>(lineno), buf);
  obx_set_error(obx_error_bad_value);
}

// Reports the first character of p that is no hexadecimal digit; false
// when there is one.
bool ihex_check_digits(obx* aobx, unsigned lineno, const uint8_t* p, size_t n, bool error) {
  for (size_t i = 0; i < n; ++i) {
    if (!hex_p(p[i])) {
      ihex_bad_byte(aobx, lineno, p[i], error);
      return false;
    }
  }
  return true;
}

// The message must take the descriptor and then the line number. The result is false in every
// case, so that a caller can report and return in one statement.
bool ihex_bad_record(obx* aobx, const char* message, unsigned lineno) {
  _obx_error_handler(message, aobx, lineno);
  obx_set_error(obx_error_bad_value);
  return false;
}

bool ihex_read_failure(obx* aobx, const char* message) {
  _obx_error_handler(message, aobx);
  obx_set_error(obx_error_bad_value);
  return false;
}

// pos is the file offset of the ':' that opens the section's first data record; ihex_read_section
// starts there.
obx_section* ihex_new_section(obx* aobx, obx_vma address, obx_size_type size, file_ptr pos) {
  return _obx_plain_new_section(aobx, ihex_section_flags, address, size, pos);
}

}  // namespace

void ihex_init() {
  static bool inited = false;
  if (!inited) {
    inited = true;
    hex_init();
  }
}

bool ihex_mkobject(obx* aobx) {
  // The zeroed memory is what makes the list of blocks start out empty, with head and tail both
  // null.
  auto* tdata = static_cast<ihex_data*>(obx_zalloc(aobx, sizeof(ihex_data)));
  if (tdata == nullptr) return false;
  aobx->private_data = tdata;
  return true;
}

const obx_target* ihex_object_p(obx* aobx) {
  // hex_p looks characters up in a table that hex_init fills, so this has to come before the first
  // digit check.
  ihex_init();
  if (obx_seek(aobx, 0, SEEK_SET) != 0) return nullptr;
  uint8_t b[9];
  // Nine characters are the ':' and the eight header digits: length, address and type. A file too
  // short for them is another format, not a damaged one, hence the changed error code; other read
  // errors stay as they are.
  if (obx_bread(b, 9, aobx) != 9) {
    if (obx_get_error() == obx_error_file_truncated) obx_set_error(obx_error_wrong_format);
    return nullptr;
  }
  if (b[0] != ':' || !all_hex(b + 1, 8) || _obx_plain_hex_byte(b + 7) > 5) {
    obx_set_error(obx_error_wrong_format);
    return nullptr;
  }

  // From here on the descriptor is altered. A failure must go through attempt.fail(), which gives
  // back the private_data, sections and start address it had, so that another format can be tried
  // on it.
  obx_plain_attempt attempt;
  if (!attempt.begin(aobx)) return nullptr;
  if (!ihex_mkobject(aobx)) {
    attempt.fail();
    return nullptr;
  }
  attempt.mark(aobx->private_data);
  if (!ihex_scan(aobx)) {
    attempt.fail();
    return nullptr;
  }
  attempt.succeed();
  return aobx->target;
}

bool ihex_scan(obx* aobx) {
  obx_plain_reader in;
  if (!in.start(aobx, 0)) return false;
  // Type 3 records and short type 5 records add to the start address, so it has to begin at zero.
  aobx->start_address = 0;
  obx_vma segbase = 0;
  obx_vma extbase = 0;
  obx_section* sec = nullptr;
  unsigned lineno = 1;
  uint8_t hdr[8];
  uint8_t buf[max_body_chars];

  for (;;) {
    const int c = in.get();
    if (c == EOF) break;
    if (c == '\r') continue;
    if (c == '\n') {
      ++lineno;
      continue;
    }
    if (c != ':') {
      ihex_bad_byte(aobx, lineno, c, in.failed);
      return false;
    }
    // The ':' has been consumed already, so the record began one byte back.
    const file_ptr pos = in.tell() - 1;
    if (!in.read(hdr, 8) || !ihex_check_digits(aobx, lineno, hdr, 8, in.failed)) return false;
    const unsigned len = _obx_plain_hex_byte(hdr);
    const unsigned addr = hex4(hdr + 2);
    const unsigned type = _obx_plain_hex_byte(hdr + 6);
    // The data digits and two for the checksum. A length of 255 gives 512, exactly the size of
    // buf.
    const size_t chars = 2 * len + 2;
    if (!in.read(buf, chars) || !ihex_check_digits(aobx, lineno, buf, chars, in.failed))
      return false;

    // The checksum makes all bytes of a record add up to 0 modulo 256. Adding addr whole is
    // harmless, as the mask drops its high part. For ":020000006162" the sum is 0xc5, so 0x3b is
    // expected.
    unsigned sum = len + addr + (addr >> 8) + type;
    for (unsigned i = 0; i < len; ++i) sum += _obx_plain_hex_byte(buf + 2 * i);
    const unsigned expected = (0u - sum) & 0xff;
    const unsigned found = _obx_plain_hex_byte(buf + 2 * len);
    if (expected != found) {
      _obx_error_handler(_obx_msg("%B:%u: bad checksum in Intel Hex file (expected %u, found %u)"),
                         aobx, lineno, expected, found);
      obx_set_error(obx_error_bad_value);
      return false;
    }

    switch (type) {
      case 0: {
        // Both bases count at once: after a linear base of 0x0001 and a segment of 0x1000, address
        // 8 means 0x10000 + 0x10000 + 8 = 0x20008.
        const obx_vma where = extbase + segbase + addr;
        // A record that goes on where the section ends only makes it larger. An empty record at
        // another address neither starts a section nor ends the current one.
        if (sec != nullptr && sec->vma + sec->size == where) {
          sec->size += len;
        } else if (len > 0) {
          sec = ihex_new_section(aobx, where, len, pos);
          if (sec == nullptr) return false;
        }
        break;
      }
      case 1:
        // The end record's own address counts only while the start address is still zero. Nothing
        // after this record is looked at.
        if (aobx->start_address == 0) aobx->start_address = addr;
        return true;
      case 2:
        if (len != 2)
          return ihex_bad_record(
              aobx, _obx_msg("%B:%u: bad extended address record length in Intel Hex file"),
              lineno);
        // The segment counts units of 16 bytes: 0x1000 stands for 0x10000. Clearing sec makes the
        // next data open a new section even if its address follows on.
        segbase = obx_vma{hex4(buf)} << 4;
        sec = nullptr;
        break;
      case 3:
        if (len != 4)
          return ihex_bad_record(
              aobx, _obx_msg("%B:%u: bad extended start address length in Intel Hex file"), lineno);
        // Segment times 16 plus offset: 0x1000 and 0x2345 give 0x12345.
        aobx->start_address += (obx_vma{hex4(buf)} << 4) + hex4(buf + 4);
        sec = nullptr;
        break;
      case 4:
        if (len != 2)
          return ihex_bad_record(
              aobx, _obx_msg("%B:%u: bad extended linear address record length in Intel Hex file"),
              lineno);
        extbase = obx_vma{hex4(buf)} << 16;
        sec = nullptr;
        break;
      case 5:
        // Two bytes are an upper half that is added to what is there, four replace it: 0x12345678
        // followed by a two-byte 0x0001 gives 0x12355678.
        if (len == 2)
          aobx->start_address += obx_vma{hex4(buf)} << 16;
        else if (len == 4)
          aobx->start_address = (obx_vma{hex4(buf)} << 16) | hex4(buf + 4);
        else
          return ihex_bad_record(
              aobx, _obx_msg("%B:%u: bad extended linear start address length in Intel Hex file"),
              lineno);
        // Start records end a run too, so the records of a section stand in the file with no other
        // type between them. ihex_read_section relies on this.
        sec = nullptr;
        break;
      default:
        _obx_error_handler(_obx_msg("%B:%u: unrecognized ihex type %u in Intel Hex file"), aobx,
                           lineno, type);
        obx_set_error(obx_error_bad_value);
        return false;
    }
  }
  // A file that stops between records without an end record is accepted; only a read error fails
  // here.
  return !in.failed;
}

bool ihex_read_section(obx* aobx, obx_section* section, uint8_t* contents) {
  obx_plain_reader in;
  if (!in.start(aobx, section->file_pos)) return false;
  const char* const bad_length = _obx_msg("%B: bad section length in ihex_read_section");
  const char* const internal = _obx_msg("%B: internal error in ihex_read_section");
  const obx_size_type size = section->size;
  obx_size_type done = 0;
  uint8_t hdr[8];
  uint8_t buf[max_body_chars];

  for (;;) {
    const int c = in.get();
    if (c == '\r' || c == '\n') continue;
    if (c == EOF) break;
    // The failed assertion is reported and reading goes on as if the ':' had been there.
    if (c != ':') obx_assert(ihex_source_name, read_section_colon_line);
    if (!in.read(hdr, 8)) break;
    // The scan let only data records into a section, so another type, or a character that is no
    // digit, means the file has changed.
    if (!all_hex(hdr, 8) || _obx_plain_hex_byte(hdr + 6) != 0)
      return ihex_read_failure(aobx, internal);
    const unsigned len = _obx_plain_hex_byte(hdr);
    // The scan counted this section's bytes; a longer record means the file
    // is not the one it scanned.
    if (len > size - done) return ihex_read_failure(aobx, bad_length);
    if (!in.read(buf, 2 * len)) break;
    if (!all_hex(buf, 2 * len)) return ihex_read_failure(aobx, internal);
    for (unsigned i = 0; i < len; ++i)
      contents[done + i] = static_cast<uint8_t>(_obx_plain_hex_byte(buf + 2 * i));
    done += len;
    // The last record's checksum is left unread. Checksums were verified by the scan and are not
    // compared again.
    if (done == size) return true;
    // Steps over the checksum digits to reach the next record.
    if (!in.read(buf, 2)) break;
  }
  // A read error keeps the code it set; running out of file early is reported as a bad section
  // length.
  if (in.failed) return false;
  return ihex_read_failure(aobx, bad_length);
}

bool ihex_get_section_contents(obx* aobx, obx_section* section, void* location, file_ptr offset,
                               obx_size_type count) {
  return _obx_plain_get_cached_contents(aobx, section, location, offset, count, ihex_read_section);
}

bool ihex_set_section_contents(obx* aobx, obx_section* section, const void* location,
                               file_ptr offset, obx_size_type count) {
  // Nothing is stored for a section that is not both allocated and loaded, yet the call succeeds,
  // so copying an object with such sections does not fail.
  if (count == 0 || (section->flags & SEC_ALLOC) == 0 || (section->flags & SEC_LOAD) == 0)
    return true;
  auto* block = static_cast<obx_plain_block*>(obx_alloc(aobx, sizeof(obx_plain_block)));
  if (block == nullptr) return false;
  if (!_obx_plain_block_address(section, offset, count, &block->where) ||
      !_obx_plain_copy_bytes(aobx, block, location, count))
    return false;
  ihex_data* tdata = ihex_tdata(aobx);
  // Queued only once its address and bytes are set, so a failure above leaves the list as it was.
  // The queue keeps address order, which ihex_write_object_contents needs to choose its bases.
  _obx_plain_queue_block(&tdata->head, &tdata->tail, block);
  return true;
}

bool ihex_write_record(obx* aobx, unsigned count, unsigned address, unsigned type,
                       const uint8_t* data) {
  // Nine characters up to the type, 510 data digits, then two for the checksum and two for the
  // line end.
  char buf[9 + 2 * 255 + 4];
  if (count > 255) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  char* p = buf;
  unsigned sum = 0;
  // Only the low eight bits are written and summed, so callers can pass an address without masking
  // it.
  auto put_byte = [&p, &sum](unsigned byte) {
    byte &= 0xff;
    *p++ = obx_plain_digits[byte >> 4];
    *p++ = obx_plain_digits[byte & 0xf];
    sum += byte;
  };
  *p++ = ':';
  put_byte(count);
  put_byte(address >> 8);
  put_byte(address);
  put_byte(type);
  for (unsigned i = 0; i < count; ++i) put_byte(data[i]);
  // The negated sum is worked out before put_byte adds to it. For the end record, the bytes 0, 0,
  // 0, 1 sum to 1 and give FF.
  put_byte(0u - sum);
  *p++ = '\r';
  *p++ = '\n';
  return _obx_plain_write(aobx, buf, static_cast<size_t>(p - buf));
}

bool ihex_write_object_contents(obx* aobx) {
  ihex_data* tdata = ihex_tdata(aobx);
  const char* const range_message = _obx_msg("%s: address 0x%s out of range for Intel Hex file");
  // Every address is checked before anything is written, so that a file
  // this fails on is not left half written.
  for (const obx_plain_block* l = tdata->head; l != nullptr; l = l->next)
    if (!_obx_plain_check_range(aobx, range_message, l->where, l->size)) return false;
  const obx_vma start = aobx->start_address;
  if (!_obx_plain_check_range(aobx, range_message, start, 1)) return false;

  // The bases last written to the file, as a reader would hold them. Since a reader adds the two,
  // at most one is nonzero when a data record goes out.
  obx_vma segbase = 0;
  obx_vma extbase = 0;
  for (const obx_plain_block* l = tdata->head; l != nullptr; l = l->next) {
    obx_vma where = l->where;
    const uint8_t* p = l->bytes;
    obx_size_type count = l->size;
    while (count > 0) {
      obx_size_type now = count < chunk ? count : chunk;
      // A base record is needed only when the address lies past the 64 KiB that the current base
      // reaches.
      if (where > segbase + extbase + 0xffff) {
        uint8_t addr[2];
        if (where <= 0xfffff) {
          // The blocks rise, so a linear base never comes before a segment.
          if (extbase != 0) obx_assert(ihex_source_name, segment_below_linear_line);
          // For 0x1fff8 the base is 0x10000, written as the segment 0x1000 in the bytes 0x10 and
          // 0x00; the data record then carries 0xfff8.
          segbase = where & 0xf0000;
          addr[0] = static_cast<uint8_t>(segbase >> 12);
          addr[1] = static_cast<uint8_t>(segbase >> 4);
          if (!ihex_write_record(aobx, 2, 0, 2, addr)) return false;
        } else {
          // A segment left in force would be added to the linear base on reading, so it is set
          // back to zero first.
          if (segbase != 0) {
            addr[0] = 0;
            addr[1] = 0;
            if (!ihex_write_record(aobx, 2, 0, 2, addr)) return false;
            segbase = 0;
          }
          // For 0x123456 the base is 0x120000, written as 0x0012, and the data record carries
          // 0x3456. The mask drops bits above 32, which the next check catches.
          extbase = where & 0xffff0000;
          if (where > extbase + 0xffff)
            return _obx_plain_check_range(aobx, range_message, where, 1);
          addr[0] = static_cast<uint8_t>(extbase >> 24);
          addr[1] = static_cast<uint8_t>(extbase >> 16);
          if (!ihex_write_record(aobx, 2, 0, 4, addr)) return false;
        }
      }
      const obx_vma rec_addr = where - (extbase + segbase);
      // Cuts the record at the boundary: 8 bytes at 0x1fffc become 4 here, and the next pass finds
      // 0x20000 out of reach and writes a new base.
      if (rec_addr + now > 0x10000) now = 0x10000 - rec_addr;
      if (!ihex_write_record(aobx, static_cast<unsigned>(now), static_cast<unsigned>(rec_addr), 0,
                             p))
        return false;
      where += now;
      p += now;
      count -= now;
    }
  }

  // Zero stands for no start address and gets no record; the scan reads its absence as zero again.
  if (start != 0) {
    uint8_t startbuf[4];
    unsigned type;
    // Up to 20 bits fit a segment and offset: 0x12345 becomes 0x1000 and 0x2345. Higher addresses
    // take a type 5 record with all 32 bits.
    if (start <= 0xfffff) {
      startbuf[0] = static_cast<uint8_t>((start & 0xf0000) >> 12);
      startbuf[1] = 0;
      startbuf[2] = static_cast<uint8_t>(start >> 8);
      startbuf[3] = static_cast<uint8_t>(start);
      type = 3;
    } else {
      startbuf[0] = static_cast<uint8_t>(start >> 24);
      startbuf[1] = static_cast<uint8_t>(start >> 16);
      startbuf[2] = static_cast<uint8_t>(start >> 8);
      startbuf[3] = static_cast<uint8_t>(start);
      type = 5;
    }
    if (!ihex_write_record(aobx, 4, 0, type, startbuf)) return false;
  }
  return ihex_write_record(aobx, 0, 0, 1, nullptr);
}

bool ihex_set_arch_mach(obx* aobx, uint32_t arch, uint64_t machine) {
  // An unknown architecture is accepted even where the default refuses it, since the records have
  // no place for one.
  return obx_default_set_arch_mach(aobx, arch, machine) || arch == obx_arch_unknown;
}

// The symbol entries are stubs that return 0, as the records carry no symbols.
constexpr obx_target ihex_vec =
    obx_plain_vector("ihex", obx_target_ihex_flavour, 0, 0x103, 0, true,
                     {
                         .object_p = ihex_object_p,
                         .mkobject = ihex_mkobject,
                         .write_object_contents = ihex_write_object_contents,
                         .get_section_contents = ihex_get_section_contents,
                         .get_symtab_upper_bound = obx_0l,
                         .canonicalize_symtab = obx_0l,
                         .set_arch_mach = ihex_set_arch_mach,
                         .set_section_contents = ihex_set_section_contents,
                     });
