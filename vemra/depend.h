// The dependency file of --MD, the file-name map of --debug-prefix-map,
// and the empty ECOFF line-number hook.
#pragma once

#include <cstdio>

void start_dependencies(const char* filename);
void register_dependency(const char* filename);
// Writes the file; nothing without --MD. Called after a run without errors.
void print_dependencies();
// Writes src quoted for make when f is given; returns the quoted length.
int quote_string_for_make(FILE* file, const char* src);
// One item of a rule, wrapped before column 70; spacer is ':' or ' '.
void wrap_output(FILE* f, const char* string, int spacer);

void add_debug_prefix_map(const char* arg);
// A new copy (the caller frees it) of filename with its prefix remapped.
char* remap_debug_filename(const char* filename);

void ecoff_generate_asm_lineno();
