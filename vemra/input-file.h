// The input-file layer: one source file or standard input, read in blocks
// of 32768 bytes, through the scrubber unless the file's first line says
// "#NO_APP" (or -f was given and the first line is not "#APP").
#pragma once

#include <cstddef>

struct input_file_state;

void input_file_begin();
void input_file_end();
int input_file_buffer_size();
// Saves the current file (and the scrubber, when it was in use) for a
// nested source, and starts with no file.
input_file_state* input_file_push();
void input_file_pop(input_file_state* saved);
// An empty name is standard input. A file that cannot be opened or read is
// reported and contributes no text.
void input_file_open(const char* filename, int pre);
void input_file_close();
// Raw bytes, at most length; 0 at the end of the file.
size_t input_file_get(char* buf, size_t length);
// The end of the block written at where, or null at the end of the source.
char* input_file_give_next_buffer(char* where);
