// The scrubber: normalises raw assembly source before the statement reader
// sees it (comments removed, white space collapsed, character constants
// turned into numbers, line markers into .linefile statements).
//
// It is a resumable state machine: each call reads raw bytes from a source
// callback and writes at most `room` bytes; the state, and any input left
// unread when the output filled, carry over to the next call.
#pragma once

#include <cstddef>
#include <cstdint>

// Places up to size raw bytes in buf and returns how many; 0 is the end.
using scrub_source_fn = size_t (*)(char* buf, size_t size);

// Bytes the scrubber asks its source for at a time.
constexpr size_t scrub_input_block = 32768;

enum scrub_class : signed char {
  SCRUB_CLASS_NONE = 0,
  SCRUB_CLASS_SYMBOL = 1,
  SCRUB_CLASS_WHITESPACE = 2,
  SCRUB_CLASS_SEPARATOR = 3,
  SCRUB_CLASS_COMMENT = 4,
  SCRUB_CLASS_LINE_COMMENT = 5,
  SCRUB_CLASS_SLASH = 6,
  SCRUB_CLASS_STRING_QUOTE = 8,
  SCRUB_CLASS_COLON = 9,
  SCRUB_CLASS_NEWLINE = 10,
  SCRUB_CLASS_CHAR_QUOTE = 11,
};

enum scrub_state_value : int {
  SCRUB_EMIT_TEXT = -1,
  SCRUB_LINE_START = 0,
  SCRUB_AFTER_INDENT = 1,
  SCRUB_IN_OPCODE = 2,
  SCRUB_IN_OPERANDS = 3,
  SCRUB_LINE_MARKER = 4,
  SCRUB_IN_STRING = 5,
  SCRUB_STRING_ESCAPE = 6,
  SCRUB_OPERAND_SYMBOL = 9,
  SCRUB_AFTER_SYMBOL_SPACE = 10,
  SCRUB_FIRST_WORD = 11,
};

// The scrubber's saved state while a nested source is read.
struct scrub_state;

// Fills the class table; the target options must have been parsed.
void do_scrub_begin(int mri);
// The class of a byte, as do_scrub_begin set it.
scrub_class scrub_class_of(unsigned char c);
// Bytes written at out, at most room. room means more may follow; 0 means
// the input is exhausted.
int64_t do_scrub_chars(scrub_source_fn get, char* out, size_t room);
scrub_state* app_push();
void app_pop(scrub_state* saved);
int process_escape(int ch);
