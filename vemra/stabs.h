// Stabs debugging entries: the .stabs, .stabn, .stabd and .xstabs
// directives, which put 12-byte entries into a stabs section and their
// strings into the section named like it plus "str", and the entries the
// assembler makes itself for its own source with --gstabs.
//
// The generated entries are written as statements and read back through
// the directive handler, so they go the one road that compiler-written
// stabs take. The ELF layer reserves each stabs section's first entry and
// fills in its counts once the sizes are known.
#pragma once

#include <cstdint>

// The stab types the assembler writes itself.
constexpr int N_FUN = 36;
constexpr int N_SLINE = 68;
constexpr int N_SO = 100;
constexpr int N_LSYM = 128;
constexpr int N_SOL = 132;

// One stab entry: string offset 4, type 1, other 1, description 2, value 4.
constexpr unsigned stab_entry_size = 12;

// kind: 's', 'n' or 'd', the letter of the directive.
void s_stab(int kind);
void s_xstab(int kind);
void s_stab_generic(int kind, const char* stab_secname, const char* stabstr_secname);

// Appends string to the named string section and returns its offset there;
// the empty string is offset 0 and adds nothing.
uint64_t get_stab_string_offset(const char* string, const char* stabstr_secname);

void stabs_generate_asm_file();
void stabs_generate_asm_lineno();
void stabs_generate_asm_func(const char* funcname, const char* startlabname);
void stabs_generate_asm_endfunc(const char* funcname, const char* startlabname);
