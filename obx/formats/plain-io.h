// What the readers and writers of the text image formats (S-records,
// Tektronix and Intel hex, Verilog) share.
//
// The readers look at a file one character at a time, so they read through
// a buffer of their own instead of asking the host for every byte; the end
// of the file is told from a failed read by what the read itself reported.
// A reader that does not accept a file must leave the descriptor as it found
// it, so recognition keeps everything it may change in one record. The
// writers keep the blocks they are given in address order, and refuse any
// address that their 32-bit records could only write cut.
#pragma once

#include <cstddef>
#include <cstdint>

#include "obx/core/format.h"
#include "obx/obx.h"

// Buffered reading from a position of a descriptor.
struct obx_plain_reader {
  static constexpr size_t buffer_size = 4096;

  obx* aobx = nullptr;
  file_ptr base = 0;  // file position of buf[0]
  size_t len = 0;
  size_t next = 0;
  bool ended = false;
  // The host read failed for a reason other than the end of the file.
  bool failed = false;
  uint8_t buf[buffer_size];

  // Seeks to position; false with the seek's error.
  bool start(obx* descriptor, file_ptr position);
  // The next byte, or EOF at the end of the file or after a failed read.
  int get();
  // Exactly n bytes. A short read gives false, with code 17 when the file
  // ended and the read's own code when it failed.
  bool read(void* out, size_t n);
  // File position of the next byte get() gives.
  file_ptr tell() const { return base + static_cast<file_ptr>(next); }

 private:
  bool refill();
};

// A host buffer that only grows; freed on every way out of its scope.
struct obx_plain_buffer {
  uint8_t* data = nullptr;
  size_t size = 0;

  obx_plain_buffer() = default;
  obx_plain_buffer(const obx_plain_buffer&) = delete;
  obx_plain_buffer& operator=(const obx_plain_buffer&) = delete;
  ~obx_plain_buffer();
  // Room for n bytes, keeping the old ones; false with code 6.
  bool reserve(size_t n);
};

// One recognition attempt. begin() saves the descriptor's state and leaves
// it empty (as obx_preserve_save does, plus the symbol count and the start
// address the scans set); fail() puts everything back and releases what
// the attempt allocated from the arena after mark(); succeed() keeps the new
// state. The error code in force is never changed.
class obx_plain_attempt {
 public:
  bool begin(obx* aobx);
  // The attempt's first arena block: it and all later ones go on failure.
  void mark(void* first_block) {
    if (preserve_.marker == nullptr) preserve_.marker = first_block;
  }
  void fail();
  void succeed();

 private:
  obx* aobx_ = nullptr;
  obx_preserve preserve_{};
  uint32_t symbol_count_ = 0;
  obx_vma start_address_ = 0;
};

// Data handed to a writer, kept until the file is written: a copy of the
// bytes (in the descriptor's arena) and the load address of the first.
struct obx_plain_block {
  obx_plain_block* next;
  uint8_t* bytes;
  obx_vma where;
  obx_size_type size;
};

// Puts block into the list at head/tail, sorted by address: after the tail
// when its address is not below the tail's, else before the first block
// whose address is not below its own.
void _obx_plain_queue_block(obx_plain_block** head, obx_plain_block** tail, obx_plain_block* block);

// The load address of the byte at offset of section, for count bytes. Bytes
// whose addresses would wrap around the 64-bit space have none: false with
// code 16.
bool _obx_plain_block_address(const obx_section* section, file_ptr offset, obx_size_type count,
                              obx_vma* where);

// Copies count bytes into the arena for block; false with code 6.
bool _obx_plain_copy_bytes(obx* aobx, obx_plain_block* block, const void* bytes,
                           obx_size_type count);

// Whether every address of [where, where + size) fits in 32 bits. If not,
// reports the first that does not with message_format ("%s: address 0x%s
// out of range for ... file": the file name and 16 hexadecimal digits) and
// sets code 16.
bool _obx_plain_check_range(obx* aobx, const char* message_format, obx_vma where,
                            obx_size_type size);

// Writes the whole text in one write; false with the write's error.
bool _obx_plain_write(obx* aobx, const char* text, size_t len);

// A new ".secN" section (N one above the count so far) of the given flags,
// placed at address in memory and at pos in the file.
obx_section* _obx_plain_new_section(obx* aobx, uint32_t flags, obx_vma address,
                                    obx_size_type size, file_ptr pos);

// The get-contents operation of a format whose sections are read whole on
// first use: read fills a section-sized buffer from the file, and the
// contents are kept only once filled, so a failed read is tried again rather
// than answered from an unfilled buffer.
bool _obx_plain_get_cached_contents(obx* aobx, obx_section* section, void* location,
                                    file_ptr offset, obx_size_type count,
                                    bool (*read)(obx*, obx_section*, uint8_t*));

// Upper-case hexadecimal digits of the written formats.
constexpr char obx_plain_digits[] = "0123456789ABCDEF";

// Two hexadecimal characters read as a byte. A character that is no digit
// counts libiberty's "bad" value, so callers that must refuse such text
// check the digits themselves; the result is always a byte.
unsigned _obx_plain_hex_byte(const uint8_t* two);
