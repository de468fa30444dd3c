// Object attributes: sizing and writing the attributes section of an
// output, reading it from an input, copying and checking attributes between
// files.
//
// The section is 'A', then one subsection per vendor: a 4-byte length, the
// vendor name with its NUL, and blocks of a ULEB128 scope tag, a 4-byte
// length and the attributes (ULEB128 tag, then a ULEB128 integer, a string
// or both, as the tag's argument type says). Only whole-file blocks carry
// attributes we keep.
//
// The reader runs while a file is being recognised, so it treats every
// length as hostile: each one is clipped to what encloses it, a length
// that cannot even cover its own header ends the parse, and no number or
// string is read past the end of its block. Attributes read before the bad
// point stay.
#include "obx/elf/elf-attrs.h"

#include <libintl.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

constexpr const char* attrs_source_name = "/amiga/Morlane/tarvik/repo/obx/elf-attrs";
// The loops that size, write and copy the fixed slots start here, so what sits in slots 0 and 1 is
// neither counted nor copied.
constexpr unsigned first_written_tag = 2;

// Absent strings count as empty wherever attributes are compared or sized.
const char* text_of(const obj_attribute* attr) {
  return attr->string_value != nullptr ? attr->string_value : "";
}

// Unlike text_of, this keeps null and the empty string apart: null equals only null. Merging
// therefore takes an absent string and an empty one as a disagreement.
bool same_string(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// Looks at the values alone and ignores the type, so an attribute of type 0 can still have a
// value. An empty string counts as none.
bool has_value(const obj_attribute* attr) {
  return attr->int_value != 0 || (attr->string_value != nullptr && *attr->string_value != '\0');
}

// Must give exactly the number of bytes write_uleb128 produces, as buffers are sized from it. Zero
// still takes one byte; 127 takes one and 128 takes two.
unsigned uleb128_size(uint64_t value) {
  unsigned size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

// Low seven bits go first, and the top bit marks that more follow: 300 becomes 0xAC 0x02. The test
// comes after the byte is stored, so that zero is written as one byte.
uint8_t* write_uleb128(uint8_t* p, uint64_t value) {
  do {
    uint8_t c = value & 0x7f;
    value >>= 7;
    if (value != 0) c |= 0x80;
    *p++ = c;
  } while (value != 0);
  return p;
}

// A default attribute is left out of the section altogether. The no-default flag forces it out
// even when zero or empty, and a type with neither value bit counts as default whatever the fields
// hold.
bool is_default_attr(const obj_attribute* attr) {
  if ((attr->type & ATTR_TYPE_FLAG_NO_DEFAULT) != 0) return false;
  if ((attr->type & ATTR_TYPE_FLAG_INT_VAL) != 0 && attr->int_value != 0) return false;
  if ((attr->type & ATTR_TYPE_FLAG_STR_VAL) != 0 && *text_of(attr) != '\0') return false;
  return true;
}

// Mirrors write_obj_attribute step by step; a change to one needs the same change in the other, or
// the subsection length will not match its contents. An integer tag 4 with value 200 takes 1 + 2 =
// 3 bytes.
obx_size_type obj_attr_size(unsigned tag, const obj_attribute* attr) {
  if (is_default_attr(attr)) return 0;
  obx_size_type size = uleb128_size(tag);
  if ((attr->type & ATTR_TYPE_FLAG_INT_VAL) != 0) size += uleb128_size(attr->int_value);
  if ((attr->type & ATTR_TYPE_FLAG_STR_VAL) != 0) size += std::strlen(text_of(attr)) + 1;
  return size;
}

uint8_t* write_obj_attribute(uint8_t* p, unsigned tag, const obj_attribute* attr) {
  if (is_default_attr(attr)) return p;
  p = write_uleb128(p, tag);
  // The integer goes before the string because parse_file_block reads a two-part attribute in that
  // order.
  if ((attr->type & ATTR_TYPE_FLAG_INT_VAL) != 0) p = write_uleb128(p, attr->int_value);
  if ((attr->type & ATTR_TYPE_FLAG_STR_VAL) != 0) {
    const char* s = text_of(attr);
    const size_t len = std::strlen(s) + 1;
    std::memcpy(p, s, len);
    p += len;
  }
  return p;
}

// Null means the back end names no processor vendor. Such a vendor gets size 0 when writing, and
// the reader then matches only "gnu".
const char* vendor_name(obx* aobx, int vendor) {
  if (vendor == OBJ_ATTR_GNU) return "gnu";
  const elf_backend_record* bed = elf_backend_of(aobx);
  return bed != nullptr ? bed->attrs_vendor_name : nullptr;
}

obx_size_type vendor_obj_attr_size(obx* aobx, int vendor) {
  const char* name = vendor_name(aobx, vendor);
  if (name == nullptr) return 0;
  const elf_file_data* tdata = elf_file_data_of(aobx);
  obx_size_type size = 0;
  for (unsigned i = first_written_tag; i < NUM_KNOWN_OBJ_ATTRIBUTES; ++i)
    size += obj_attr_size(i, &tdata->known_attributes[vendor][i]);
  // List tags are kept as signed 32-bit numbers; the cast restores the unsigned value, which would
  // otherwise be sign-extended and sized wrongly.
  for (const obj_attribute_node* n = tdata->other_attributes[vendor]; n != nullptr; n = n->next)
    size += obj_attr_size(static_cast<uint32_t>(n->tag), &n->attribute);
  // Length, name and NUL, scope tag, block length. A named processor vendor
  // always has its subsection; "gnu" only when it has something to say.
  if (size == 0 && vendor != OBJ_ATTR_PROC) return 0;
  // The 10 is 4 + 1 + 1 + 4 bytes, in the order just given, with the name itself on top. For "gnu"
  // with one two-byte attribute the total is 2 + 10 + 3 = 15.
  return size + 10 + std::strlen(name);
}

// The size must be the nonzero result of vendor_obj_attr_size for the same vendor and unchanged
// attributes. Nonzero also guarantees a vendor name, which is used here without a test.
void vendor_set_obj_attr_contents(obx* aobx, uint8_t* contents, obx_size_type size,
                                  int vendor) {
  const char* name = vendor_name(aobx, vendor);
  const size_t name_size = std::strlen(name) + 1;
  const elf_backend_record* bed = elf_backend_of(aobx);
  const elf_file_data* tdata = elf_file_data_of(aobx);
  auto put32 = aobx->target->data_put32;

  uint8_t* p = contents;
  put32(size, p);
  p += 4;
  std::memcpy(p, name, name_size);
  p += name_size;
  *p++ = Tag_File;
  // The block length counts from the scope tag to the end, its own four bytes included. In a "gnu"
  // subsection of 15 bytes it is 15 - 4 - 4 = 7: tag, length and two bytes of attributes.
  put32(size - 4 - name_size, p);
  p += 4;

  for (unsigned i = first_written_tag; i < NUM_KNOWN_OBJ_ATTRIBUTES; ++i) {
    unsigned tag = i;
    // The back end may choose the order of the fixed tags by mapping a position to a tag. The size
    // was summed in plain order, so the map has to reach each tag from 2 up exactly once for the
    // bytes to add up.
    if (bed != nullptr && bed->attrs_order != nullptr) {
      tag = static_cast<unsigned>(bed->attrs_order(static_cast<int>(i)));
      // A negative answer turns into a huge unsigned number, so this test drops it along with tags
      // past the array.
      if (tag >= NUM_KNOWN_OBJ_ATTRIBUTES) continue;
    }
    p = write_obj_attribute(p, tag, &tdata->known_attributes[vendor][tag]);
  }
  for (const obj_attribute_node* n = tdata->other_attributes[vendor]; n != nullptr; n = n->next)
    p = write_obj_attribute(p, static_cast<uint32_t>(n->tag), &n->attribute);
}

// Apart from the compatibility tag, parity decides: tag 4 holds an integer, tag 5 a string. A
// reader can thus step over a tag it does not know.
int gnu_obj_attrs_arg_type(unsigned tag) {
  if (tag == Tag_compatibility) return ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL;
  return (tag & 1) != 0 ? ATTR_TYPE_FLAG_STR_VAL : ATTR_TYPE_FLAG_INT_VAL;
}

// Vendors index the per-file arrays; any other number is a caller's bug.
void check_vendor(int vendor, int line, const char* fn) {
  if (vendor < OBJ_ATTR_FIRST || vendor > OBJ_ATTR_LAST) _obx_abort(attrs_source_name, line, fn);
}

// The record of a tag: its fixed slot, or a new list node behind every node
// of an equal or lower tag.
obj_attribute* elf_new_obj_attr(obx* aobx, int vendor, unsigned tag) {
  check_vendor(vendor, __LINE__, __func__);
  elf_file_data* tdata = elf_file_data_of(aobx);
  if (tdata == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  // A fixed slot is handed out again on each call, so a second add to the same tag overwrites the
  // first.
  if (tag < NUM_KNOWN_OBJ_ATTRIBUTES) return &tdata->known_attributes[vendor][tag];

  auto* node = static_cast<obj_attribute_node*>(obx_zalloc(aobx, sizeof(obj_attribute_node)));
  if (node == nullptr) return nullptr;
  node->tag = static_cast<int32_t>(tag);
  // List tags are not made unique. Adding 300 to a list of 200, 300, 400 puts the new node between
  // the old 300 and 400, and a search that stops at the first match still finds the old one.
  obj_attribute_node** lastp = &tdata->other_attributes[vendor];
  while (*lastp != nullptr && static_cast<uint32_t>((*lastp)->tag) <= tag) lastp = &(*lastp)->next;
  node->next = *lastp;
  *lastp = node;
  return &node->attribute;
}

// A ULEB128 number that must end before end; false when it is cut off.
bool read_uleb(obx* aobx, const uint8_t*& p, const uint8_t* end, uint64_t* value) {
  if (p >= end) return false;
  unsigned n;
  *value = read_unsigned_leb128(aobx, p, &n, end);
  // If the last byte taken still has its continuation bit, the number ran into the end of the
  // block. The position moves only on success.
  if ((p[n - 1] & 0x80) != 0) return false;
  p += n;
  return true;
}

// A NUL-terminated string that must end before end.
bool read_string(const uint8_t*& p, const uint8_t* end, const char** s) {
  // The search is bounded by the block, and an empty range finds nothing. The string returned
  // points into the caller's buffer, so it must be copied to outlive it.
  const void* nul = std::memchr(p, '\0', static_cast<size_t>(end - p));
  if (nul == nullptr) return false;
  *s = reinterpret_cast<const char*>(p);
  p = static_cast<const uint8_t*>(nul) + 1;
  return true;
}

// The attributes of one whole-file block; false at a malformed one.
bool parse_file_block(obx* aobx, int vendor, const uint8_t* p, const uint8_t* end) {
  while (p < end) {
    uint64_t tag;
    // Tags are stored in 32 bits; a larger one would be cut down to some other tag, so it ends the
    // parse instead.
    if (!read_uleb(aobx, p, end, &tag) || tag > UINT32_MAX) return false;
    const unsigned t = static_cast<unsigned>(tag);
    const int type = _obx_elf_obj_attrs_arg_type(aobx, vendor, t);
    uint64_t value = 0;
    const char* s = nullptr;
    switch (type & (ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL)) {
      case ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL:
        if (!read_uleb(aobx, p, end, &value) || !read_string(p, end, &s)) return false;
        // Only the low 32 bits of the integer are kept. The add call copies the string, which
        // still lies in the section buffer.
        obx_elf_add_obj_attr_int_string(aobx, vendor, t, static_cast<uint32_t>(value), s);
        break;
      case ATTR_TYPE_FLAG_STR_VAL:
        if (!read_string(p, end, &s)) return false;
        obx_elf_add_obj_attr_string(aobx, vendor, t, s);
        break;
      case ATTR_TYPE_FLAG_INT_VAL:
        if (!read_uleb(aobx, p, end, &value)) return false;
        obx_elf_add_obj_attr_int(aobx, vendor, t, static_cast<uint32_t>(value));
        break;
      // A back end that names a vendor must give each tag it may meet an integer bit, a string bit
      // or both. Without a type the length of the value is unknown and the parse could not go on.
      default:
        _obx_abort(attrs_source_name, __LINE__, __func__);
    }
  }
  return true;
}

// One vendor subsection after its name; false at a malformed block.
bool parse_subsection(obx* aobx, int vendor, const uint8_t* p, const uint8_t* end) {
  auto get32 = aobx->target->data_get32;
  while (p < end) {
    // The start is remembered because the block length counts from the scope tag, not from the
    // byte after the length.
    const uint8_t* block = p;
    uint64_t scope;
    if (!read_uleb(aobx, p, end, &scope)) return false;
    if (end - p < 4) return false;
    uint64_t block_length = get32(p);
    p += 4;
    const auto available = static_cast<uint64_t>(end - block);
    if (block_length > available) block_length = available;
    // Shorter than its own scope tag and length would lead backwards.
    if (block_length < static_cast<uint64_t>(p - block)) return false;
    // A length of 7 with a one-byte scope tag leaves 7 - 5 = 2 bytes of attributes. The checks
    // above keep this end past the header, so each turn of the loop moves forward.
    const uint8_t* block_end = block + block_length;
    // Blocks with another scope are stepped over whole, their contents unread.
    if (scope == Tag_File && !parse_file_block(aobx, vendor, p, block_end)) return false;
    p = block_end;
  }
  return true;
}

// Returns nothing because a bad section is no error for the file: parsing just stops. A first byte
// other than 'A' means a format this reader does not know.
void parse_attributes(obx* aobx, const uint8_t* p, const uint8_t* end) {
  if (p == end || *p++ != 'A') return;
  auto get32 = aobx->target->data_get32;
  const char* proc_name = vendor_name(aobx, OBJ_ATTR_PROC);
  while (p < end) {
    if (end - p < 4) return;
    // The length includes its own four bytes, so the subsection's end is measured from here and
    // the name starts at offset 4.
    uint64_t length = get32(p);
    const auto available = static_cast<uint64_t>(end - p);
    if (length > available) length = available;
    const uint8_t* sub_end = p + length;
    // The name and its NUL must fit inside the subsection.
    if (length < 5) return;
    const uint8_t* q = p + 4;
    const char* name;
    if (!read_string(q, sub_end, &name)) return;

    // The processor name is tried first and so wins if it is also "gnu". A vendor matching neither
    // keeps -1, and its subsection is skipped by length.
    int vendor = -1;
    if (proc_name != nullptr && std::strcmp(name, proc_name) == 0)
      vendor = OBJ_ATTR_PROC;
    else if (std::strcmp(name, "gnu") == 0)
      vendor = OBJ_ATTR_GNU;
    if (vendor >= 0 && !parse_subsection(aobx, vendor, q, sub_end)) return;
    p = sub_end;
  }
}

}  // namespace

// Callers size the section with this and then pass the same number to
// obx_elf_set_obj_attr_contents. The extra byte is the leading 'A': a lone "gnu" subsection of 15
// bytes gives 16. Zero means no section is needed.
obx_size_type obx_elf_obj_attr_size(obx* aobx) {
  if (elf_file_data_of(aobx) == nullptr) return 0;
  const obx_size_type size =
      vendor_obj_attr_size(aobx, OBJ_ATTR_PROC) + vendor_obj_attr_size(aobx, OBJ_ATTR_GNU);
  return size != 0 ? size + 1 : 0;
}

bool obx_elf_set_obj_attr_contents(obx* aobx, uint8_t* contents, obx_size_type size) {
  // A wrong size is the caller's error, not the library's: refuse it before
  // anything is written, so the caller's buffer is never overrun.
  obx_size_type sizes[2] = {0, 0};
  // Sizes are worked out afresh, so an attribute changed since the caller asked for the size shows
  // up as a mismatch. With nothing to write the size expected here is 1, not the 0 that
  // obx_elf_obj_attr_size returns.
  if (elf_file_data_of(aobx) != nullptr) {
    sizes[OBJ_ATTR_PROC] = vendor_obj_attr_size(aobx, OBJ_ATTR_PROC);
    sizes[OBJ_ATTR_GNU] = vendor_obj_attr_size(aobx, OBJ_ATTR_GNU);
  }
  if (size != 1 + sizes[0] + sizes[1]) {
    obx_set_error(obx_error_bad_value);
    return false;
  }

  uint8_t* p = contents;
  *p++ = 'A';
  for (int vendor = OBJ_ATTR_FIRST; vendor <= OBJ_ATTR_LAST; ++vendor) {
    // Skipping an empty vendor also keeps vendor_set_obj_attr_contents from running without a
    // vendor name.
    if (sizes[vendor] == 0) continue;
    vendor_set_obj_attr_contents(aobx, p, sizes[vendor], vendor);
    p += sizes[vendor];
  }
  return true;
}

// The type comes from the vendor's rule for the tag, not from the function called. An integer
// added to the new "gnu" tag 5, a string tag, is stored but neither sized nor written. Null means
// no record could be had.
obj_attribute* obx_elf_add_obj_attr_int(obx* aobx, int vendor, unsigned tag, unsigned value) {
  obj_attribute* attr = elf_new_obj_attr(aobx, vendor, tag);
  if (attr != nullptr) {
    attr->type = _obx_elf_obj_attrs_arg_type(aobx, vendor, tag);
    attr->int_value = value;
  }
  return attr;
}

// The text is copied, so the caller may free its own; the section reader depends on this. A null
// string is stored as null.
obj_attribute* obx_elf_add_obj_attr_string(obx* aobx, int vendor, unsigned tag, const char* s) {
  obj_attribute* attr = elf_new_obj_attr(aobx, vendor, tag);
  if (attr != nullptr) {
    attr->type = _obx_elf_obj_attrs_arg_type(aobx, vendor, tag);
    attr->string_value = _obx_elf_attr_strdup(aobx, s);
  }
  return attr;
}

// Meant for tags whose type has both value bits; with any other tag, the part its type lacks is
// kept in memory but not written.
obj_attribute* obx_elf_add_obj_attr_int_string(obx* aobx, int vendor, unsigned tag,
                                               unsigned value, const char* s) {
  obj_attribute* attr = elf_new_obj_attr(aobx, vendor, tag);
  if (attr != nullptr) {
    attr->type = _obx_elf_obj_attrs_arg_type(aobx, vendor, tag);
    attr->int_value = value;
    attr->string_value = _obx_elf_attr_strdup(aobx, s);
  }
  return attr;
}

// Zero is returned for a missing tag as well as for a stored zero, so callers cannot tell the two
// apart.
unsigned obx_elf_get_obj_attr_int(obx* aobx, int vendor, unsigned tag) {
  check_vendor(vendor, __LINE__, __func__);
  const elf_file_data* tdata = elf_file_data_of(aobx);
  if (tdata == nullptr) return 0;
  if (tag < NUM_KNOWN_OBJ_ATTRIBUTES) return tdata->known_attributes[vendor][tag].int_value;
  for (const obj_attribute_node* n = tdata->other_attributes[vendor]; n != nullptr; n = n->next) {
    const auto node_tag = static_cast<uint32_t>(n->tag);
    if (node_tag == tag) return n->attribute.int_value;
    // elf_new_obj_attr keeps the list in ascending unsigned order, so a higher tag proves that the
    // wanted one is absent.
    if (node_tag > tag) break;
  }
  return 0;
}

// The copy is allocated on the file that will hold the attribute, not the one the text came from;
// copying between files therefore passes the output.
char* _obx_elf_attr_strdup(obx* aobx, const char* s) {
  if (s == nullptr) return nullptr;
  const size_t len = std::strlen(s) + 1;
  auto* p = static_cast<char*>(obx_alloc(aobx, len));
  if (p != nullptr) std::memcpy(p, s, len);
  return p;
}

int _obx_elf_obj_attrs_arg_type(obx* aobx, int vendor, unsigned tag) {
  switch (vendor) {
    case OBJ_ATTR_PROC: {
      const elf_backend_record* bed = elf_backend_of(aobx);
      // Type 0 marks a tag with no known value form. Such an attribute counts as default and is
      // not written, while the reader and the list copy abort on it.
      if (bed == nullptr || bed->attrs_arg_type == nullptr) return 0;
      return bed->attrs_arg_type(static_cast<int>(tag));
    }
    case OBJ_ATTR_GNU:
      return gnu_obj_attrs_arg_type(tag);
    default:
      _obx_abort(attrs_source_name, __LINE__, __func__);
  }
}

// Each failure returns quietly and leaves the file with the attributes it had, so a damaged
// section does not stop the file from being recognised.
void _obx_elf_parse_attributes(obx* aobx, elf_internal_section_header* hdr) {
  obx_section* sec = hdr->section;
  const uint64_t size = hdr->sh_size;
  if (sec == nullptr || size == 0) return;
  // A size the file cannot hold is refused before any memory is spent.
  const ufile_ptr limit = _obx_elf_readable_size(aobx);
  // A limit of 0 is taken as unknown and lets the size through; the read below then has to succeed
  // by itself.
  if (limit != 0 && size > limit) return;

  // The buffer is freed on every way out, which is possible because the attributes keep copies of
  // their strings and no pointers into it.
  std::unique_ptr<uint8_t, decltype(&free)> contents(static_cast<uint8_t*>(obx_malloc(size)),
                                                     free);
  if (contents == nullptr) return;
  if (!obx_get_section_contents(aobx, sec, contents.get(), 0, size)) return;
  parse_attributes(aobx, contents.get(), contents.get() + size);
}

void _obx_elf_copy_obj_attributes(obx* iobx, obx* oobx) {
  // The private data is read as ELF data below, so both files must be ELF before it is touched.
  if (iobx->target->flavour != obx_target_elf_flavour ||
      oobx->target->flavour != obx_target_elf_flavour)
    return;
  const elf_file_data* in = elf_file_data_of(iobx);
  elf_file_data* out = elf_file_data_of(oobx);
  if (in == nullptr || out == nullptr) return;

  for (int vendor = OBJ_ATTR_FIRST; vendor <= OBJ_ATTR_LAST; ++vendor) {
    for (unsigned i = first_written_tag; i < NUM_KNOWN_OBJ_ATTRIBUTES; ++i) {
      const obj_attribute& from = in->known_attributes[vendor][i];
      obj_attribute& to = out->known_attributes[vendor][i];
      // Type and integer are overwritten even by zero, but an empty input string leaves a string
      // already in the output as it is.
      to.type = from.type;
      to.int_value = from.int_value;
      if (from.string_value != nullptr && *from.string_value != '\0')
        to.string_value = _obx_elf_attr_strdup(oobx, from.string_value);
    }
    // List entries are added, not replaced: an output that already holds a tag ends up with two
    // nodes for it.
    for (const obj_attribute_node* n = in->other_attributes[vendor]; n != nullptr; n = n->next) {
      const auto tag = static_cast<uint32_t>(n->tag);
      const obj_attribute& a = n->attribute;
      // The input's type only picks the call; the type stored is worked out again by the output's
      // own back end.
      switch (a.type & (ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL)) {
        case ATTR_TYPE_FLAG_INT_VAL:
          obx_elf_add_obj_attr_int(oobx, vendor, tag, a.int_value);
          break;
        case ATTR_TYPE_FLAG_STR_VAL:
          obx_elf_add_obj_attr_string(oobx, vendor, tag, a.string_value);
          break;
        case ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL:
          obx_elf_add_obj_attr_int_string(oobx, vendor, tag, a.int_value, a.string_value);
          break;
        default:
          _obx_abort(attrs_source_name, __LINE__, __func__);
      }
    }
  }
}

// Only checks compatibility and changes neither file. It looks at the one compatibility tag of
// each vendor; other attributes are left to the caller. A file without ELF data passes.
bool _obx_elf_merge_object_attributes(obx* iobx, obx* oobx) {
  const elf_file_data* in = elf_file_data_of(iobx);
  const elf_file_data* out = elf_file_data_of(oobx);
  if (in == nullptr || out == nullptr) return true;

  for (int vendor = OBJ_ATTR_FIRST; vendor <= OBJ_ATTR_LAST; ++vendor) {
    const obj_attribute* in_attr = &in->known_attributes[vendor][Tag_compatibility];
    const obj_attribute* out_attr = &out->known_attributes[vendor][Tag_compatibility];

    // A nonzero flag with a toolchain name other than "gnu" is refused whatever the output says.
    if (in_attr->int_value != 0 && std::strcmp(text_of(in_attr), "gnu") != 0) {
      _obx_error_handler(_obx_msg("error: %B: Object has vendor-specific contents that must be "
                             "processed by the '%s' toolchain"),
                         iobx, text_of(in_attr));
      return false;
    }
    // The names matter only when the flags are equal and nonzero. An input with 1, "gnu" fails
    // against an output still at 0, while two zero flags pass even if their strings differ.
    if (in_attr->int_value != out_attr->int_value ||
        (in_attr->int_value != 0 && std::strcmp(text_of(in_attr), text_of(out_attr)) != 0)) {
      _obx_error_handler(_obx_msg("error: %B: Object tag '%d, %s' is incompatible with tag '%d, %s'"),
                         iobx, static_cast<int>(in_attr->int_value), text_of(in_attr),
                         static_cast<int>(out_attr->int_value), text_of(out_attr));
      return false;
    }
  }
  return true;
}

// Handles one processor tag in the fixed slots that the back end does not know how to merge. Both
// files must have ELF data. The result is the back end's verdict on the tag, not whether the
// values agreed.
bool _obx_elf_merge_unknown_attribute_low(obx* iobx, obx* oobx, unsigned tag) {
  if (tag >= NUM_KNOWN_OBJ_ATTRIBUTES) {
    obx_assert(attrs_source_name, __LINE__);
    return false;
  }
  obj_attribute* in_attr = &elf_file_data_of(iobx)->known_attributes[OBJ_ATTR_PROC][tag];
  obj_attribute* out_attr = &elf_file_data_of(oobx)->known_attributes[OBJ_ATTR_PROC][tag];

  // One file at most is asked, the output first if it has a value. With no value on either side,
  // or no hook, the tag is accepted.
  obx* asked = has_value(out_attr) ? oobx : has_value(in_attr) ? iobx : nullptr;
  bool result = true;
  if (asked != nullptr) {
    const elf_backend_record* bed = elf_backend_of(asked);
    if (bed != nullptr && bed->attrs_unlisted_tag != nullptr)
      result = bed->attrs_unlisted_tag(asked, static_cast<int>(tag));
  }

  // Only what both files agree on is passed on.
  if (in_attr->int_value != out_attr->int_value ||
      !same_string(in_attr->string_value, out_attr->string_value)) {
    // An input of 3 against an output of 5 leaves 0, and so does an absent input. The type stays,
    // so the cleared attribute drops out of the section unless it is flagged as having no default.
    // This happens even when the verdict is false.
    out_attr->int_value = 0;
    out_attr->string_value = nullptr;
  }
  return result;
}

// Walks both lists in step, relying on their ascending order, and keeps only nodes equal in both.
// With input 200, 300 and output 200, 400, where the 200s agree, 200 stays, 300 is ignored and 400
// is unlinked.
bool _obx_elf_merge_unknown_attribute_list(obx* iobx, obx* oobx) {
  const obj_attribute_node* in_list = elf_file_data_of(iobx)->other_attributes[OBJ_ATTR_PROC];
  obj_attribute_node** out_listp = &elf_file_data_of(oobx)->other_attributes[OBJ_ATTR_PROC];
  bool result = true;

  while (in_list != nullptr || *out_listp != nullptr) {
    obj_attribute_node* out_list = *out_listp;
    obx* asked;
    uint32_t asked_tag;
    // The 0 for a finished list is only a filler; the null tests below decide each case before the
    // tags are compared.
    const auto in_tag = in_list != nullptr ? static_cast<uint32_t>(in_list->tag) : 0;
    const auto out_tag = out_list != nullptr ? static_cast<uint32_t>(out_list->tag) : 0;

    if (out_list != nullptr && (in_list == nullptr || in_tag > out_tag)) {
      // Only in the output: nothing to merge it with, and its meaning is
      // unknown, so it goes.
      asked = oobx;
      asked_tag = out_tag;
      *out_listp = out_list->next;
    } else if (in_list != nullptr && (out_list == nullptr || in_tag < out_tag)) {
      // Only in the input: ignored.
      asked = iobx;
      asked_tag = in_tag;
      in_list = in_list->next;
    } else {
      // On a mismatch the output node goes but the input stays where it is. If the next output tag
      // is higher or there is none, the next turn takes that input node as found only in the
      // input, so its file is asked too.
      asked = oobx;
      asked_tag = out_tag;
      if (in_list->attribute.int_value != out_list->attribute.int_value ||
          !same_string(in_list->attribute.string_value, out_list->attribute.string_value)) {
        *out_listp = out_list->next;
      } else {
        // Moving the link pointer past the node is what keeps it; the dropping cases leave the
        // pointer in place and change what it points to.
        out_listp = &out_list->next;
        in_list = in_list->next;
      }
    }

    // After the first refusal no more questions are asked, but the walk goes on so that the output
    // list is fully pruned either way.
    if (result) {
      const elf_backend_record* bed = elf_backend_of(asked);
      if (bed != nullptr && bed->attrs_unlisted_tag != nullptr)
        result = bed->attrs_unlisted_tag(asked, static_cast<int>(asked_tag));
    }
  }
  return result;
}
