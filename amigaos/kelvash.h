// kelvash: a line-oriented shell that exercises physfs, one command per
// line from standard input, each mapped to one or a few library calls.
#pragma once

#include <physfs.h>

#include <cstddef>

using command_handler = int (*)(char* args);

struct command_info {
  const char* cmd;
  command_handler handler;
  int argcount;  // negative: any arguments, unchecked
  const char* usage;
};

// The 41 commands and the terminating row, searched in order.
extern const command_info commands[42];

constexpr int kelvash_version_major = 3;
constexpr int kelvash_version_minor = 0;
constexpr int kelvash_version_patch = 1;

// The buffer size that cat, cat2, append and write give their files; 0: none.
extern int do_buffer_size;

// Reads one line after the prompt into a new zeroed block of 512 bytes from
// malloc; end of input gives "quit". Null when no block can be had.
char* read_command_line();

// 0 to end the shell, 1 to go on.
int process_command(char* complete_cmd);
void trim_command(const char* orig, char* copy);
int count_args(const char* str);
void output_usage(const char* intro, const command_info* cmdinfo);

// The destructor the shell gives PHYSFS_mountMemory.
void freeBuf(void* buf);
// Frees the memory images the library has not released; for after
// PHYSFS_deinit, when it can no longer use them.
void free_unreleased_images();

// A date line for a file time, ending with a newline.
char* modTimeToStr(PHYSFS_sint64 modtime, char* modstr, size_t strsize);

// A library text as printed: the library gives null for "none".
const char* shown(const char* text);
