// Object attributes: the bytes of the attributes section (checked against
// llvm-mc), reading them back, hostile sections, copying and merging.
#include "obx/elf/elf-attrs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

using bytes = std::vector<uint8_t>;

// An ELF descriptor with its per-file data, on a vector whose back-end
// record the tests may change.
struct AttrFile {
  // Builds the target from a copy of base and points it at this object's own backend, so a test
  // can change a hook after construction without touching the shared vector or another AttrFile.
  // The checks use EXPECT because the fatal ASSERT macros cannot be used in a constructor.
  explicit AttrFile(obx_direction direction = OBX_DIR_WRITE,
                    const obx_target& base = obx_elf32_amigaos_vec) {
    backend.private_data_id = 19;
    backend.class_info = &_obx_elf32_size_info;
    backend.attrs_section_type = SHT_GNU_ATTRIBUTES;
    vec = base;
    vec.backend_data = &backend;
    aobx = _obx_new_obx();
    aobx->target = &vec;
    aobx->direction = direction;
    aobx->format = OBX_FORMAT_OBJECT;
    EXPECT_TRUE(obx_elf_make_object(aobx));
  }
  // The stream is set only by a test that installs a memory image, and the image is then owned
  // here. It has to be reached through aobx, so it is released before the descriptor goes.
  ~AttrFile() {
    if (auto* image = static_cast<obx_memory_image*>(aobx->stream)) {
      free(image->buffer);
      free(image);
    }
    _obx_delete_obx(aobx);
  }
  // vec.backend_data points at the backend member of the same object, and aobx is deleted in the
  // destructor. A member-wise copy would point into the old object and delete the descriptor
  // twice.
  AttrFile(const AttrFile&) = delete;
  AttrFile& operator=(const AttrFile&) = delete;

  // Asks for the size first because the writer accepts only that exact size. A size of 0 means no
  // section, so the writer is not called and the result is empty.
  bytes written() {
    const obx_size_type size = obx_elf_obj_attr_size(aobx);
    bytes out(size);
    if (size != 0) obx_elf_set_obj_attr_contents(aobx, out.data(), size);
    return out;
  }

  // Reads the bytes as the contents of an attributes section of this file.
  void parse(const bytes& contents) {
    // SEC_IN_MEMORY goes with the contents pointer set below: the descriptor has no stream here,
    // so the bytes must come from the section itself.
    auto* sec = obx_make_section_anyway_with_flags(aobx, ".gnu.attributes",
                                                   SEC_HAS_CONTENTS | SEC_IN_MEMORY);
    ASSERT_NE(sec, nullptr);
    sec->size = contents.size();
    // One byte more than the contents, so that an empty section still asks for a nonzero size and
    // gets a pointer.
    sec->contents = static_cast<uint8_t*>(obx_alloc(aobx, contents.size() + 1));
    if (!contents.empty()) std::memcpy(sec->contents, contents.data(), contents.size());
    // The section size is given twice, in the section and in the ELF header, and the two have to
    // agree with the bytes copied above.
    elf_internal_section_header hdr{};
    hdr.sh_type = SHT_GNU_ATTRIBUTES;
    hdr.sh_size = contents.size();
    hdr.section = sec;
    _obx_elf_parse_attributes(aobx, &hdr);
  }

  // Every attribute that holds something, as "vendor:tag=int,'string'".
  std::vector<std::string> summary() const {
    std::vector<std::string> out;
    const elf_file_data* tdata = elf_file_data_of(aobx);
    auto describe = [&](int vendor, uint32_t tag, const obj_attribute& a) {
      // A fixed slot exists for each low tag whether used or not, so a record with no type, no
      // integer and no string is passed over. A record that was given a type is listed even if its
      // value is a default.
      if (a.type == 0 && a.int_value == 0 && a.string_value == nullptr) return;
      std::string s = std::to_string(vendor) + ":" + std::to_string(tag) + "=";
      if (a.type & ATTR_TYPE_FLAG_INT_VAL) s += std::to_string(a.int_value);
      if (a.type & ATTR_TYPE_FLAG_STR_VAL)
        s += std::string(",'") + (a.string_value != nullptr ? a.string_value : "(none)") + "'";
      out.push_back(s);
    };
    // The order of the result is part of what the tests compare: vendor 0 before vendor 1, and
    // within each the fixed slots by tag before the list in its own link order. A misplaced list
    // node therefore shows up as a mismatch.
    for (int v = 0; v < 2; ++v) {
      for (uint32_t t = 0; t < NUM_KNOWN_OBJ_ATTRIBUTES; ++t)
        describe(v, t, tdata->known_attributes[v][t]);
      for (const obj_attribute_node* n = tdata->other_attributes[v]; n != nullptr; n = n->next)
        describe(v, static_cast<uint32_t>(n->tag), n->attribute);
    }
    return out;
  }

  elf_backend_record backend{};
  obx_target vec{};
  // Owned: made in the constructor and deleted in the destructor.
  obx* aobx;
};

// Takes byte pairs separated by white space, so adjacent string literals need a space at the seam.
// Empty text gives no bytes.
bytes hex(const std::string& text) {
  bytes out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

// The inverse of the function above, used on both sides of a comparison so that a failure prints
// readable bytes. The buffer holds two digits, a space and the NUL; the last space is dropped.
std::string hex(const bytes& b) {
  std::string out;
  char buf[4];
  for (uint8_t c : b) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Most significant byte first, which suits the big-endian default vector of AttrFile.
void append32(bytes& b, uint32_t v) {
  b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// The .gnu.attributes bytes that llvm-mc writes for a source text.
bytes llvm_mc_attributes(const std::string& source) {
  // mkdtemp replaces the X's in place, so this must be a writable array, and dir points into it.
  char dir_template[] = "/tmp/elf-attrs-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return {};
  const std::string d = dir;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the assembler opens the file.
  std::ofstream(d + "/a.s") << source;
  const std::string cmd = std::string(LLVM_BIN) +
                          "/llvm-mc -triple=powerpc-unknown-linux-gnu -filetype=obj " + d +
                          "/a.s -o " + d + "/a.o && " + LLVM_BIN +
                          "/llvm-objcopy --dump-section .gnu.attributes=" + d + "/a.bin " + d +
                          "/a.o " + d + "/b.o";
  bytes out;
  // If either tool fails the result stays empty, which callers see as a mismatch or check for
  // explicitly.
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(d + "/a.bin", std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Files that a failed step did not make are simply not there to unlink. The directory must be
  // empty before rmdir can remove it.
  for (const char* f : {"/a.s", "/a.o", "/b.o", "/a.bin"}) unlink((d + f).c_str());
  rmdir(dir);
  return out;
}

TEST(ElfAttrs, NothingToSayNoSection) {
  AttrFile f;
  EXPECT_EQ(obx_elf_obj_attr_size(f.aobx), 0u);
  // Defaults and tags 0 and 1 are never written.
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 4, 0);
  obx_elf_add_obj_attr_string(f.aobx, OBJ_ATTR_GNU, 5, "");
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 0, 7);
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 1, 7);
  // Tag 300 has no fixed slot, so this makes a list node. A node holding a default must add
  // nothing to the size, just as a slot does.
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 300, 0);
  EXPECT_EQ(obx_elf_obj_attr_size(f.aobx), 0u);
}

TEST(ElfAttrs, OneAttributeAsLlvmMcWritesIt) {
  AttrFile f;
  obj_attribute* a = obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 4, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, ATTR_TYPE_FLAG_INT_VAL);
  EXPECT_EQ(obx_elf_obj_attr_size(f.aobx), 16u);
  // Read as: 41 is 'A'; 0f is the subsection length, 15, counting its own four bytes; then "gnu"
  // and its NUL; 01 is Tag_File; 07 is the block length, counting the scope tag and itself (1 + 4
  // + 2); 04 01 is tag 4 with value 1.
  const bytes want = hex("41 00 00 00 0f 67 6e 75 00 01 00 00 00 07 04 01");
  EXPECT_EQ(hex(f.written()), hex(want));
  EXPECT_EQ(hex(llvm_mc_attributes(".gnu_attribute 4, 1\n")), hex(want));

  AttrFile in(OBX_DIR_READ);
  in.parse(llvm_mc_attributes(".gnu_attribute 4, 1\n"));
  EXPECT_EQ(in.summary(), std::vector<std::string>{"1:4=1"});
  EXPECT_EQ(obx_elf_get_obj_attr_int(in.aobx, OBJ_ATTR_GNU, 4), 1u);
}

TEST(ElfAttrs, SeveralAttributesAsLlvmMcWritesThem) {
  const std::string source =
      ".gnu_attribute 4, 1\n.gnu_attribute 8, 200\n.gnu_attribute 12, 2\n"
      ".gnu_attribute 200, 3\n";
  AttrFile f;
  // Added from the highest tag down, so the match shows that the output order comes from the tags
  // and not from the calls.
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 200, 3);
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 12, 2);
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 8, 200);
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 4, 1);
  const bytes llvm = llvm_mc_attributes(source);
  // An empty result means the tools did not run; going on would only compare against nothing.
  ASSERT_FALSE(llvm.empty());
  EXPECT_EQ(hex(f.written()), hex(llvm));

  AttrFile in(OBX_DIR_READ);
  in.parse(llvm);
  EXPECT_EQ(in.summary(), (std::vector<std::string>{"1:4=1", "1:8=200", "1:12=2", "1:200=3"}));
  // Reading and writing again must give the same bytes, including tag 200, which goes through the
  // list.
  EXPECT_EQ(hex(in.written()), hex(llvm));
}

TEST(ElfAttrs, ValueKindsByTagAndTheirBytes) {
  // Each case adds attributes to the gnu vendor and gives just the attribute bytes; the loop below
  // builds the headers around them. Tags and integers are ULEB128, seven bits a byte with the low
  // bits first: 128 is 80 01, and 0xffffffff takes four full groups and a last 0f for the
  // remaining four bits.
  const struct {
    const char* what;
    void (*add)(obx*);
    const char* attribute_bytes;  // after the 10-byte "gnu" subsection header
    bool reads_back = true;
  } cases[] = {
      {"odd tag takes a string",
       [](obx* o) { obx_elf_add_obj_attr_string(o, OBJ_ATTR_GNU, 5, "ab"); }, "05 61 62 00"},
      {"compatibility takes integer and string",
       [](obx* o) { obx_elf_add_obj_attr_int_string(o, OBJ_ATTR_GNU, 32, 1, "gnu"); },
       "20 01 67 6e 75 00"},
      {"integer 128 takes two bytes",
       [](obx* o) { obx_elf_add_obj_attr_int(o, OBJ_ATTR_GNU, 6, 128); }, "06 80 01"},
      {"large integer",
       [](obx* o) { obx_elf_add_obj_attr_int(o, OBJ_ATTR_GNU, 6, 0xffffffff); },
       "06 ff ff ff ff 0f"},
      {"high tag after every fixed one, two-byte tag",
       [](obx* o) {
         // Tag 70 (46) is the last fixed slot and 200 is in the list, so the order written is 2,
         // 70, 200. Tag 200 is 128 + 72, hence c8 01.
         obx_elf_add_obj_attr_int(o, OBJ_ATTR_GNU, 200, 1);
         obx_elf_add_obj_attr_int(o, OBJ_ATTR_GNU, 70, 2);
         obx_elf_add_obj_attr_int(o, OBJ_ATTR_GNU, 2, 3);
       },
       "02 03 46 02 c8 01 01"},
      {"a tag added twice keeps both list nodes in order",
       [](obx* o) {
         // A second node for an equal tag goes after the first, so 200 keeps its values in the
         // order 1, 2. Both stand before 300 (ac 02) although that was added first.
         obx_elf_add_obj_attr_int(o, OBJ_ATTR_GNU, 300, 9);
         obx_elf_add_obj_attr_int(o, OBJ_ATTR_GNU, 200, 1);
         obx_elf_add_obj_attr_int(o, OBJ_ATTR_GNU, 200, 2);
       },
       "c8 01 01 c8 01 02 ac 02 09"},
      {"a fixed slot added twice keeps the last value",
       [](obx* o) {
         // Unlike a list tag, a fixed tag has one record, so the second call overwrites the first.
         obx_elf_add_obj_attr_int(o, OBJ_ATTR_GNU, 4, 1);
         obx_elf_add_obj_attr_int(o, OBJ_ATTR_GNU, 4, 2);
       },
       "04 02"},
      {"the type follows the tag, not the adder",
       [](obx* o) { obx_elf_add_obj_attr_int_string(o, OBJ_ATTR_GNU, 7, 5, "x"); }, "07 78 00"},
      {"defaults are left out",
       [](obx* o) {
         obx_elf_add_obj_attr_int(o, OBJ_ATTR_GNU, 4, 0);
         obx_elf_add_obj_attr_string(o, OBJ_ATTR_GNU, 9, "");
         obx_elf_add_obj_attr_int(o, OBJ_ATTR_GNU, 10, 1);
       },
       "0a 01"},
      {"a default marked to be written",
       [](obx* o) {
         // The flag is added to the record that the call returns, since the adder sets the type
         // from the tag and takes no flags itself.
         obx_elf_add_obj_attr_int(o, OBJ_ATTR_GNU, 4, 0)->type |= ATTR_TYPE_FLAG_NO_DEFAULT;
       },
       "04 00",
       // The mark is not in the file: read back, the value is a default.
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AttrFile f;
    c.add(f.aobx);
    const bytes attrs = hex(c.attribute_bytes);
    // 13 is the fixed part of a gnu subsection: 4 for its length, 4 for the name with its NUL, 1
    // for the scope tag and 4 for the block length.
    const auto sub = static_cast<uint32_t>(13 + attrs.size());
    bytes want = {'A'};
    append32(want, sub);
    want.insert(want.end(), {'g', 'n', 'u', 0, Tag_File});
    // The block starts after the subsection length and the name, 8 bytes in. With two attribute
    // bytes the subsection is 15 and the block 7.
    append32(want, sub - 8);
    want.insert(want.end(), attrs.begin(), attrs.end());
    EXPECT_EQ(obx_elf_obj_attr_size(f.aobx), want.size());
    const bytes got = f.written();
    EXPECT_EQ(hex(got), hex(want));

    // What was written reads back as the same bytes.
    AttrFile in(OBX_DIR_READ);
    in.parse(got);
    if (c.reads_back) EXPECT_EQ(hex(in.written()), hex(want));
  }
}

// For the gnu vendor tag 32 takes both kinds (1 | 2), other odd tags a string and other even tags
// an integer, whether the tag has a fixed slot or not. Processor tags are decided by the back
// end's hook.
TEST(ElfAttrs, ArgumentTypes) {
  AttrFile f;
  EXPECT_EQ(_obx_elf_obj_attrs_arg_type(f.aobx, OBJ_ATTR_GNU, 32), 3);
  EXPECT_EQ(_obx_elf_obj_attrs_arg_type(f.aobx, OBJ_ATTR_GNU, 33), 2);
  EXPECT_EQ(_obx_elf_obj_attrs_arg_type(f.aobx, OBJ_ATTR_GNU, 4), 1);
  EXPECT_EQ(_obx_elf_obj_attrs_arg_type(f.aobx, OBJ_ATTR_GNU, 0), 1);
  EXPECT_EQ(_obx_elf_obj_attrs_arg_type(f.aobx, OBJ_ATTR_GNU, 201), 2);
  f.backend.attrs_arg_type = [](int tag) { return tag == 6 ? 2 : 1; };
  EXPECT_EQ(_obx_elf_obj_attrs_arg_type(f.aobx, OBJ_ATTR_PROC, 6), 2);
  EXPECT_EQ(_obx_elf_obj_attrs_arg_type(f.aobx, OBJ_ATTR_PROC, 5), 1);
}

TEST(ElfAttrs, ListLookupStopsAtTheFirstHigherTag) {
  AttrFile f;
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 200, 1);
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 200, 2);
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 400, 4);
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 9, 9);
  // With two nodes for tag 200 the lookup returns the first one, so the value is 1 and not the
  // later 2.
  EXPECT_EQ(obx_elf_get_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 200), 1u);
  EXPECT_EQ(obx_elf_get_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 400), 4u);
  // An absent tag reads as 0. The search passes both nodes of 200 and can stop at 400, because the
  // list is in ascending order.
  EXPECT_EQ(obx_elf_get_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 300), 0u);
  EXPECT_EQ(obx_elf_get_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 9), 9u);
  // Slots are kept per vendor, so the gnu value 9 of the same tag is not seen here.
  EXPECT_EQ(obx_elf_get_obj_attr_int(f.aobx, OBJ_ATTR_PROC, 9), 0u);
}

TEST(ElfAttrs, ProcessorVendorNamedByTheBackEnd) {
  AttrFile f;
  f.backend.attrs_vendor_name = "proc";
  f.backend.attrs_arg_type = [](int tag) { return tag == 6 ? 2 : 1; };
  // A named processor vendor always has its subsection.
  EXPECT_EQ(obx_elf_obj_attr_size(f.aobx), 1u + 10 + 4);
  // The processor subsection grows by the three bytes 06 78 00, from 14 to 17 (11), and its block
  // from 5 to 8. It is written before the gnu one.
  obx_elf_add_obj_attr_string(f.aobx, OBJ_ATTR_PROC, 6, "x");
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 4, 1);
  const bytes want = hex(
      "41 00 00 00 11 70 72 6f 63 00 01 00 00 00 08 06 78 00"
      " 00 00 00 0f 67 6e 75 00 01 00 00 00 07 04 01");
  EXPECT_EQ(hex(f.written()), hex(want));

  AttrFile in(OBX_DIR_READ);
  // The reader needs the same name and hook as the writer: the name selects the subsection, and
  // the hook tells whether a string or an integer follows tag 6.
  in.backend.attrs_vendor_name = "proc";
  in.backend.attrs_arg_type = f.backend.attrs_arg_type;
  in.parse(want);
  EXPECT_EQ(in.summary(), (std::vector<std::string>{"0:6=,'x'", "1:4=1"}));

  // Without the name, its subsection is another vendor's and is skipped.
  AttrFile plain(OBX_DIR_READ);
  plain.parse(want);
  EXPECT_EQ(plain.summary(), std::vector<std::string>{"1:4=1"});
}

TEST(ElfAttrs, LengthsFollowTheDataByteOrder) {
  AttrFile f(OBX_DIR_WRITE, obx_elf32_powerpcle_vec);
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 4, 1);
  // Just the two four-byte lengths change with the byte order. Tags and values are read byte by
  // byte and look the same in both.
  const bytes want = hex("41 0f 00 00 00 67 6e 75 00 01 07 00 00 00 04 01");
  EXPECT_EQ(hex(f.written()), hex(want));
  AttrFile in(OBX_DIR_READ, obx_elf32_powerpcle_vec);
  in.parse(want);
  EXPECT_EQ(in.summary(), std::vector<std::string>{"1:4=1"});
}

TEST(ElfAttrs, ReaderSkipsOtherVendorsAndScopes) {
  AttrFile in(OBX_DIR_READ);
  // The skipped parts hold valid attributes, tag 8 for "xyz" and tag 6 in the section scope, so
  // reading either one by mistake would add an entry. The gnu length 20 is 32: 8 for the length
  // and name, 7 for the first block and 17 for the second.
  in.parse(hex(
      "41"
      // vendor "xyz", skipped whole
      " 00 00 00 0f 78 79 7a 00 01 00 00 00 07 08 02"
      // "gnu": a section-scope block, skipped, then a file block
      " 00 00 00 20 67 6e 75 00"
      " 02 00 00 00 07 06 07"
      " 01 00 00 00 11 04 01 05 68 69 00 20 01 67 6e 75 00"));
  EXPECT_EQ(in.summary(), (std::vector<std::string>{"1:4=1", "1:5=,'hi'", "1:32=1,'gnu'"}));
}

TEST(ElfAttrs, NothingIsReadFromOtherFormatVersions) {
  AttrFile in(OBX_DIR_READ);
  // The bytes are a good section except for the first, 42 in place of 41.
  in.parse(hex("42 00 00 00 0f 67 6e 75 00 01 00 00 00 07 04 01"));
  EXPECT_TRUE(in.summary().empty());
}

// Each case ends the parse silently; what came before the bad point stays.
TEST(ElfAttrs, MalformedSectionsEndTheParse) {
  // The expected list shows what survives. Lengths that are too long are clipped, so their
  // attributes are still read; lengths too short for their own header end the parse. A block needs
  // at least 5 bytes, or 6 when its scope tag is written in two (81 00). Where a string runs on,
  // the block ends right after tag 05, and the 00 that follows may not serve as its terminator.
  const struct {
    const char* what;
    const char* section;
    std::vector<std::string> kept;
  } cases[] = {
      {"five bytes, subsection length 0", "41 00 00 00 00", {}},
      {"format byte alone", "41", {}},
      {"empty section", "", {}},
      {"length cut off", "41 00 00 00", {}},
      {"subsection length below its header", "41 00 00 00 04 67 6e 75 00", {}},
      {"name without NUL", "41 00 00 00 08 67 6e 75 75", {}},
      {"name NUL beyond the subsection", "41 00 00 00 07 67 6e 75 00 01 00 00 00 07 04 01", {}},
      {"block length 0", "41 00 00 00 0f 67 6e 75 00 01 00 00 00 00 04 01", {}},
      {"block length 4", "41 00 00 00 0f 67 6e 75 00 01 00 00 00 04 04 01", {}},
      {"block length shorter than a long scope tag",
       "41 00 00 00 10 67 6e 75 00 81 00 00 00 00 05 04 01", {}},
      {"block length missing", "41 00 00 00 0a 67 6e 75 00 01 00", {}},
      {"scope tag cut off", "41 00 00 00 09 67 6e 75 00 81", {}},
      {"block length clipped to the subsection",
       "41 00 00 00 0f 67 6e 75 00 01 ff ff ff ff 04 01", {"1:4=1"}},
      {"subsection length clipped to the section",
       "41 ff ff ff ff 67 6e 75 00 01 00 00 00 07 04 01", {"1:4=1"}},
      {"tag cut off", "41 00 00 00 10 67 6e 75 00 01 00 00 00 08 04 01 84", {"1:4=1"}},
      {"integer cut off", "41 00 00 00 11 67 6e 75 00 01 00 00 00 09 04 01 06 80",
       {"1:4=1"}},
      {"string without NUL", "41 00 00 00 11 67 6e 75 00 01 00 00 00 09 04 01 05 61",
       {"1:4=1"}},
      {"compatibility string without NUL",
       "41 00 00 00 12 67 6e 75 00 01 00 00 00 0a 04 01 20 01 61", {"1:4=1"}},
      {"string runs into the next block",
       "41 00 00 00 15 67 6e 75 00 01 00 00 00 07 04 01 01 00 00 00 06 05 00", {"1:4=1"}},
      {"tag beyond 32 bits",
       "41 00 00 00 16 67 6e 75 00 01 00 00 00 0e 04 01 80 80 80 80 80 01 01", {"1:4=1"}},
      {"bad subsection after a good one",
       "41 00 00 00 0f 67 6e 75 00 01 00 00 00 07 04 01 00 00 00 03 00", {"1:4=1"}},
      {"trailing bytes after a good subsection",
       "41 00 00 00 0f 67 6e 75 00 01 00 00 00 07 04 01 00 00", {"1:4=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AttrFile in(OBX_DIR_READ);
    in.parse(hex(c.section));
    EXPECT_EQ(in.summary(), c.kept);
  }
}

// Every cut and many damaged copies of a rich section, for the sanitizers.
TEST(ElfAttrs, DamagedSectionsNeverReadOutside) {
  AttrFile f;
  f.backend.attrs_vendor_name = "proc";
  // Odd processor tags take an integer and a string, so the damage also reaches the combined form.
  // The hook gives a kind for every tag, as a processor tag without one ends the process.
  f.backend.attrs_arg_type = [](int tag) { return (tag & 1) != 0 ? 3 : 1; };
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_PROC, 4, 300);
  obx_elf_add_obj_attr_int_string(f.aobx, OBJ_ATTR_PROC, 5, 2, "vendor");
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 4, 1);
  obx_elf_add_obj_attr_string(f.aobx, OBJ_ATTR_GNU, 5, "five");
  obx_elf_add_obj_attr_int_string(f.aobx, OBJ_ATTR_GNU, 32, 1, "gnu");
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 1000, 70000);
  const bytes good = f.written();

  auto parse = [&](const bytes& b) {
    AttrFile in(OBX_DIR_READ);
    in.backend.attrs_vendor_name = "proc";
    in.backend.attrs_arg_type = f.backend.attrs_arg_type;
    in.parse(b);
    return in.summary();
  };
  // Checks first that the undamaged section yields all six attributes; otherwise the loops below
  // would exercise little. Their own results are not compared.
  EXPECT_EQ(parse(good).size(), 6u);
  for (size_t n = 0; n <= good.size(); ++n) parse(bytes(good.begin(), good.begin() + n));
  // Starts at 1 to keep the format byte, without which nothing would be parsed. The values include
  // the largest one-byte ULEB128 (7f), a bare continuation byte (80) and ff, which makes lengths
  // huge.
  for (size_t i = 1; i < good.size(); ++i)
    for (uint8_t v : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
      bytes b = good;
      b[i] = v;
      parse(b);
    }
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int round = 0; round < 500; ++round) {
    // At least one byte, so that b[0] below exists; at most 48.
    bytes b(1 + rng() % 48);
    for (uint8_t& c : b) c = static_cast<uint8_t>(rng());
    b[0] = 'A';
    parse(b);
  }
}

TEST(ElfAttrs, SectionLargerThanTheFileIsNotRead) {
  AttrFile in(OBX_DIR_READ);
  // The destructor of AttrFile frees both the image and its buffer with free, so they have to come
  // from malloc-style allocation.
  auto* image = static_cast<obx_memory_image*>(obx_malloc(sizeof(obx_memory_image)));
  image->size = 64;
  image->buffer = static_cast<uint8_t*>(calloc(64, 1));
  in.aobx->stream = image;
  in.aobx->iovec = &_obx_memory_iovec;
  in.aobx->flags |= OBX_IN_MEMORY;
  obx_section* sec = obx_make_section_anyway_with_flags(in.aobx, ".gnu.attributes", SEC_HAS_CONTENTS);
  ASSERT_NE(sec, nullptr);
  elf_internal_section_header hdr{};
  // 2^41 bytes claimed against an image of 64. The section has no SEC_IN_MEMORY and no contents,
  // so the size has to be checked against the file before anything is allocated or read.
  hdr.sh_size = uint64_t{1} << 41;
  hdr.section = sec;
  sec->size = hdr.sh_size;
  _obx_elf_parse_attributes(in.aobx, &hdr);
  EXPECT_TRUE(in.summary().empty());
}

TEST(ElfAttrs, CopyToAnotherFile) {
  AttrFile in;
  AttrFile out;
  // The hook gives processor tag 300 both value kinds. Both files need it, each having its own
  // back-end record.
  in.backend.attrs_arg_type = [](int) { return 3; };
  out.backend.attrs_arg_type = in.backend.attrs_arg_type;
  obx_elf_add_obj_attr_int(in.aobx, OBJ_ATTR_GNU, 4, 1);
  obx_elf_add_obj_attr_string(in.aobx, OBJ_ATTR_GNU, 5, "five");
  obx_elf_add_obj_attr_int_string(in.aobx, OBJ_ATTR_GNU, 32, 1, "gnu");
  obx_elf_add_obj_attr_int(in.aobx, OBJ_ATTR_GNU, 200, 2);
  obx_elf_add_obj_attr_string(in.aobx, OBJ_ATTR_GNU, 201, "s");
  obx_elf_add_obj_attr_int_string(in.aobx, OBJ_ATTR_PROC, 300, 3, "t");
  obx_elf_add_obj_attr_string(in.aobx, OBJ_ATTR_GNU, 7, "");

  // The input has only an empty string for tag 7, which counts as a default, so the copy must
  // leave this value in place.
  obx_elf_add_obj_attr_string(out.aobx, OBJ_ATTR_GNU, 7, "kept");
  _obx_elf_copy_obj_attributes(in.aobx, out.aobx);
  EXPECT_EQ(out.summary(),
            (std::vector<std::string>{"0:300=3,'t'", "1:4=1", "1:5=,'five'", "1:7=,'kept'",
                                      "1:32=1,'gnu'", "1:200=2", "1:201=,'s'"}));
  const elf_file_data* from = elf_file_data_of(in.aobx);
  const elf_file_data* to = elf_file_data_of(out.aobx);
  // The strings must be separate copies in the output's own arena; a shared pointer would dangle
  // once the input is deleted.
  EXPECT_NE(to->known_attributes[1][5].string_value, from->known_attributes[1][5].string_value);

  // Files of another flavour are left alone.
  AttrFile srec_out(OBX_DIR_WRITE, srec_vec);
  _obx_elf_copy_obj_attributes(in.aobx, srec_out.aobx);
  EXPECT_TRUE(srec_out.summary().empty());
}

// Lines collected by record_report. It is a global because the handler is a plain function with no
// argument for user data.
std::vector<std::string> reports;

// Turns a report into its format and arguments joined by '|'. Arguments must be fetched in the
// order and with the types that the format implies: the descriptor for %B first, then either
// integer, string, integer, string or a single string. The word "incompatible" tells the two
// apart. Strings must not be null, since they are appended directly.
void record_report(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string line = fmt;
  obx* aobx = va_arg(ap, obx*);
  line += "|";
  line += aobx->filename != nullptr ? aobx->filename : "";
  if (std::strstr(fmt, "incompatible") != nullptr) {
    int a = va_arg(ap, int);
    const char* as = va_arg(ap, const char*);
    int b = va_arg(ap, int);
    const char* bs = va_arg(ap, const char*);
    line += "|" + std::to_string(a) + "|" + as + "|" + std::to_string(b) + "|" + bs;
  } else {
    line += std::string("|") + va_arg(ap, const char*);
  }
  va_end(ap);
  reports.push_back(line);
}

TEST(ElfAttrs, CompatibilityCheck) {
  const std::string incompatible =
      "error: %B: Object tag '%d, %s' is incompatible with tag '%d, %s'|in.o";
  const std::string vendor_specific =
      "error: %B: Object has vendor-specific contents that must be processed by the '%s' "
      "toolchain|in.o";
  // A value of -1 means the tag is not added at all, which must compare like 0 with an empty
  // string. A nonzero flag passes only with the name "gnu", so two files that agree on "arm" are
  // still refused. With "gnu" against "xyz" the input's name is accepted and the mismatch is what
  // gets reported.
  const struct {
    const char* what;
    int in_value;
    const char* in_string;
    int out_value;
    const char* out_string;
    bool ok;
    std::string report;
  } cases[] = {
      {"both none", -1, nullptr, -1, nullptr, true, ""},
      {"both zero", 0, nullptr, 0, "", true, ""},
      {"both gnu", 1, "gnu", 1, "gnu", true, ""},
      {"input gnu, output none", 1, "gnu", -1, nullptr, false, incompatible + "|1|gnu|0|"},
      {"input none, output gnu", -1, nullptr, 1, "gnu", false, incompatible + "|0||1|gnu"},
      {"other toolchain", 1, "arm", 1, "arm", false, vendor_specific + "|arm"},
      {"flag without a name", 2, nullptr, 2, nullptr, false, vendor_specific + "|"},
      {"same flag, other names", 2, "gnu", 2, "xyz", false, incompatible + "|2|gnu|2|xyz"},
  };
  obx_error_handler_type old = obx_set_error_handler(record_report);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    AttrFile in, out;
    in.aobx->filename = "in.o";
    out.aobx->filename = "out.o";
    if (c.in_value >= 0)
      obx_elf_add_obj_attr_int_string(in.aobx, OBJ_ATTR_GNU, 32, c.in_value, c.in_string);
    if (c.out_value >= 0)
      obx_elf_add_obj_attr_int_string(out.aobx, OBJ_ATTR_GNU, 32, c.out_value, c.out_string);
    EXPECT_EQ(_obx_elf_merge_object_attributes(in.aobx, out.aobx), c.ok);
    if (c.report.empty()) {
      EXPECT_TRUE(reports.empty());
    } else {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0], c.report);
    }
  }
  // The processor vendor's tag is checked first.
  reports.clear();
  AttrFile in, out;
  in.aobx->filename = "in.o";
  // Neither file has the gnu tag, so the failure and its single report can come only from vendor
  // 0.
  obx_elf_add_obj_attr_int_string(in.aobx, OBJ_ATTR_PROC, 32, 1, "gnu");
  EXPECT_FALSE(_obx_elf_merge_object_attributes(in.aobx, out.aobx));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], incompatible + "|1|gnu|0|");
  obx_set_error_handler(old);
}

std::vector<std::pair<obx*, int>> asked;

// Hook for tags the back end does not know: notes which file was asked about which tag and refuses
// only 13.
bool unlisted_tag(obx* aobx, int tag) {
  asked.emplace_back(aobx, tag);
  return tag != 13;
}

TEST(ElfAttrs, UnknownProcessorTagsLow) {
  // The output is asked when it holds something, else the input, and nobody when both are empty.
  // The output's value stays only if integer and string both match; otherwise the record is
  // cleared, even though the hook accepted the tag.
  const struct {
    const char* what;
    unsigned in_value, out_value;
    const char *in_string, *out_string;
    int asked;  // 0 none, 1 input, 2 output
    bool kept;
  } cases[] = {
      {"both empty", 0, 0, nullptr, nullptr, 0, true},
      {"equal", 3, 3, "a", "a", 2, true},
      {"only input", 3, 0, nullptr, nullptr, 1, false},
      {"only output", 0, 3, nullptr, nullptr, 2, false},
      {"string only in one", 3, 3, "a", nullptr, 2, false},
      {"strings differ", 3, 3, "a", "b", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AttrFile in, out;
    in.backend.attrs_unlisted_tag = unlisted_tag;
    out.backend.attrs_unlisted_tag = unlisted_tag;
    // The slots are filled directly and not through the adders, so the string literals are stored
    // without a copy. The const_cast holds only while nothing writes through these pointers.
    obj_attribute* ia = &elf_file_data_of(in.aobx)->known_attributes[OBJ_ATTR_PROC][9];
    obj_attribute* oa = &elf_file_data_of(out.aobx)->known_attributes[OBJ_ATTR_PROC][9];
    ia->int_value = c.in_value;
    ia->string_value = const_cast<char*>(c.in_string);
    oa->int_value = c.out_value;
    oa->string_value = const_cast<char*>(c.out_string);
    asked.clear();
    EXPECT_TRUE(_obx_elf_merge_unknown_attribute_low(in.aobx, out.aobx, 9));
    if (c.asked == 0) {
      EXPECT_TRUE(asked.empty());
    } else {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].first, c.asked == 1 ? in.aobx : out.aobx);
      EXPECT_EQ(asked[0].second, 9);
    }
    EXPECT_EQ(oa->int_value, c.kept ? c.out_value : 0u);
    if (!c.kept) EXPECT_EQ(oa->string_value, nullptr);
  }
  // The hook's answer is the result.
  AttrFile in, out;
  // Only the output gets the hook, because it alone holds the tag and is the one asked.
  out.backend.attrs_unlisted_tag = unlisted_tag;
  elf_file_data_of(out.aobx)->known_attributes[OBJ_ATTR_PROC][13].int_value = 1;
  asked.clear();
  EXPECT_FALSE(_obx_elf_merge_unknown_attribute_low(in.aobx, out.aobx, 13));
}

TEST(ElfAttrs, UnknownProcessorTagsList) {
  AttrFile in, out;
  in.backend.attrs_unlisted_tag = unlisted_tag;
  out.backend.attrs_unlisted_tag = unlisted_tag;
  for (auto [tag, value] : {std::pair{100, 1}, {110, 1}, {120, 5}, {130, 1}})
    obx_elf_add_obj_attr_int(in.aobx, OBJ_ATTR_PROC, tag, value)->type = ATTR_TYPE_FLAG_INT_VAL;
  for (auto [tag, value] : {std::pair{90, 1}, {110, 1}, {120, 6}, {130, 1}, {140, 1}})
    obx_elf_add_obj_attr_int(out.aobx, OBJ_ATTR_PROC, tag, value)->type = ATTR_TYPE_FLAG_INT_VAL;
  // Clears calls left by an earlier test, since the list is global and is compared as a whole.
  asked.clear();
  EXPECT_TRUE(_obx_elf_merge_unknown_attribute_list(in.aobx, out.aobx));
  // Kept: the tags both have with equal values.
  EXPECT_EQ(out.summary(), (std::vector<std::string>{"0:110=1", "0:130=1"}));
  // A tag whose values differ leaves the output; the input's node is then
  // one the output lacks.
  const std::vector<std::pair<obx*, int>> want = {
      {out.aobx, 90}, {in.aobx, 100}, {out.aobx, 110}, {out.aobx, 120},
      {in.aobx, 120}, {out.aobx, 130}, {out.aobx, 140}};
  // The two ascending lists are walked together and the lower tag is handled first: 90 is only in
  // the output and is dropped, 100 only in the input and is not copied, 110 matches and stays. At
  // 120 the values 5 and 6 differ, which costs two calls.
  EXPECT_EQ(asked, want);
}

bool refuse_tag(obx* aobx, int tag) {
  asked.emplace_back(aobx, tag);
  return false;
}

TEST(ElfAttrs, UnknownProcessorTagsListStopsAskingAfterARefusal) {
  AttrFile in, out;
  out.backend.attrs_unlisted_tag = refuse_tag;
  obx_elf_add_obj_attr_int(out.aobx, OBJ_ATTR_PROC, 99, 1);
  obx_elf_add_obj_attr_int(out.aobx, OBJ_ATTR_PROC, 500, 1);
  asked.clear();
  EXPECT_FALSE(_obx_elf_merge_unknown_attribute_list(in.aobx, out.aobx));
  // Tag 500 is not asked about once 99 is refused, but it is still removed: the output's list ends
  // up empty either way.
  EXPECT_EQ(asked, (std::vector<std::pair<obx*, int>>{{out.aobx, 99}}));
  EXPECT_EQ(elf_file_data_of(out.aobx)->other_attributes[OBJ_ATTR_PROC], nullptr);
}

TEST(ElfAttrs, WrongSizeIsRefusedWithoutWriting) {
  AttrFile f;
  obx_elf_add_obj_attr_int(f.aobx, OBJ_ATTR_GNU, 4, 1);
  uint8_t buf[64];
  // A fill value that shows whether the refused call wrote anything.
  memset(buf, 0xee, sizeof buf);
  // Cleared first, so that the bad_value seen below must come from this call and not from an
  // earlier one.
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_elf_set_obj_attr_contents(f.aobx, buf, 15));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  for (uint8_t b : buf) EXPECT_EQ(b, 0xee);
  EXPECT_TRUE(obx_elf_set_obj_attr_contents(f.aobx, buf, 16));
  EXPECT_EQ(buf[0], 'A');
}

TEST(ElfAttrsDeathTest, UnknownVendorAborts) {
  AttrFile f;
  // Vendors are 0 and 1, so 2 is out of range. The statement runs in a child process, which must
  // exit with status 1 and print a matching message; the test itself goes on.
  EXPECT_EXIT(_obx_elf_obj_attrs_arg_type(f.aobx, 2, 4), testing::ExitedWithCode(1),
              "internal error");
  EXPECT_EXIT(obx_elf_add_obj_attr_int(f.aobx, 2, 4, 1), testing::ExitedWithCode(1),
              "internal error");
}

TEST(ElfAttrsDeathTest, ProcessorTagWithoutValueKindAborts) {
  AttrFile in(OBX_DIR_READ);
  in.backend.attrs_vendor_name = "proc";
  // The vendor is named but there is no attrs_arg_type hook, so nothing says which value follows
  // tag 4. The section is well formed, and the missing kind ends the process where malformed bytes
  // would end the parse silently.
  EXPECT_EXIT(in.parse(hex("41 00 00 00 10 70 72 6f 63 00 01 00 00 00 07 04 01")),
              testing::ExitedWithCode(1), "internal error");
}

}  // namespace
